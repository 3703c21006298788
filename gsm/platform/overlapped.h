#pragma once

#include <cstdint>

namespace gsm {

class WaitableEvent;

// The transfer record of one kind of port transfer. The transfer functions clear its first four fields
// before each transfer and leave the event alone.
struct OVERLAPPED {
  uint32_t Internal = 0;
  uint32_t InternalHigh = 0;
  uint32_t Offset = 0;
  uint32_t OffsetHigh = 0;
  WaitableEvent* hEvent = nullptr;  // not owned
};

}  // namespace gsm
