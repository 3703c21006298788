#pragma once

#include <cstdint>

namespace gsm {

// Windows' INFINITE: a wait without a time-out.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start, from the monotonic clock; wraps after about 49.7 days.
uint32_t GetTickCount();

// Milliseconds from start to now, taken as an unsigned difference so the counter's wrap does not matter.
inline uint32_t TicksSince(uint32_t start, uint32_t now) {
  return now - start;
}

void Sleep(uint32_t ms);

}  // namespace gsm
