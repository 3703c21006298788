#pragma once

#include <cstdint>

namespace gsm {

// The Bnnn code of a speed the classic termios set knows, or 0 when it has none (B0 is never a line speed).
uint32_t StandardSpeedCode(uint32_t baud);

// The speed in bit/s that a Bnnn code stands for, 0 for an unknown code.
uint32_t BaudOfSpeedCode(uint32_t code);

// True when a c_cflag word says the line runs at a termios2 speed (BOTHER).
bool HasArbitrarySpeed(uint32_t cflag);

// Sets both directions of the line to any speed through termios2/BOTHER, the one way to reach speeds
// outside the Bnnn set. False with errno set when the driver refuses it.
bool SetArbitrarySpeed(int fd, uint32_t baud);

// The output speed the driver reports through termios2, or 0 (errno set) when it cannot be read.
uint32_t ReadArbitrarySpeed(int fd);

}  // namespace gsm
