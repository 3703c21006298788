#pragma once

#include <cstdint>
#include <string>

namespace gsm {

// The port's name, "COM%u".
std::string ComPortName(uint32_t portNumber);

// The current foreground window; there is none here.
uintptr_t ForegroundWindowHandle();

// The text of a resource compiled into the library, found without regard to case; "" for an unknown name.
std::string LoadResourceText(const std::string& name);

}  // namespace gsm
