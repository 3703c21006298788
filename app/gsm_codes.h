// Names of the library's result codes, for the log box.
#pragma once

#include <cstdint>
#include <string>

namespace kordan {

// The name of a result code, or "Unknown code: <unsigned decimal>($<eight hex digits>)".
std::string GsmCodeToStr(int32_t code);

}  // namespace kordan
