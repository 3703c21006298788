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

// Test seam: a clock that a test drives. While one is set, GetTickCount reads it instead of the monotonic
// clock, and with it every time-out and timer of the library that counts in ticks; Sleep and the waits on
// events still take real time. Set it before the code under test starts and reset it (null) once nothing
// reads it any more.
class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t Now() const = 0;
};
void SetTickSource(const TickSource* source);

}  // namespace gsm
