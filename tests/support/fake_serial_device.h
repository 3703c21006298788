#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_pair.h"

namespace gsm::test {

class FakeModemLines;

// A serial device on a pseudo-terminal with modem lines the test drives: DSR is up when the test says so,
// or follows DTR as on a device that loops it back; DTR and RTS are what the port set them to, and its
// speed and frame too (any frame, where the pseudo-terminal itself keeps 8 data bits). It can play a Plug
// and Play device: once DTR has gone down and up again, RTS coming up makes it send its answer, which is
// on the line by the time the port's RTS change returns.
// The port must open COM<port> while the object lives.
class FakeSerialDevice {
 public:
  explicit FakeSerialDevice(uint32_t port = 3);
  ~FakeSerialDevice();

  FakeSerialDevice(const FakeSerialDevice&) = delete;
  FakeSerialDevice& operator=(const FakeSerialDevice&) = delete;

  PtyPair& Pty() { return pty_; }

  void SetDsr(bool on);
  void SetDsrFollowsDtr(bool follows);
  // The bytes sent when the port has run the identification sequence; none means a silent device.
  void SetPnPAnswer(std::string bytes);

  bool Dtr() const;
  bool Rts() const;
  // Every change the port made, in order: "DTR on", "RTS off", ...
  std::vector<std::string> LineChanges() const;
  // Every time the port set DTR or RTS, changed or not, with the line settings the tty had then:
  // "DTR off at 1200 7N1", ...
  std::vector<std::string> LineCalls() const;

 private:
  PtyPair pty_;
  std::shared_ptr<FakeModemLines> lines_;
};

}  // namespace gsm::test
