#pragma once

#include <cstdint>
#include <string_view>

namespace gsm {

inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// A process-wide message number for a name, the same for every caller that registers that name (letter case
// does not count), in the range 0xC000 to 0xFFFF; 0 when the range is used up or the name is empty.
uint32_t RegisterWindowMessage(std::string_view name);

}  // namespace gsm
