#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gsm::test {

// A pseudo-terminal that plays the modem: the library opens the slave as COM<port>, mapped through
// GSM_SERIAL_PORTS for the pair's lifetime; the test talks on the master. The pair keeps a slave
// descriptor of its own open, so the line stays up between the library's opens and closes.
class PtyPair {
 public:
  explicit PtyPair(uint32_t port = 3);
  ~PtyPair();

  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  uint32_t Port() const { return port_; }
  const std::string& SlavePath() const { return slavePath_; }
  // The pair's own slave descriptor, to look at the line settings the library gave the tty.
  int SlaveFd() const { return slave_; }
  // The master descriptor, for a modem that polls it itself; -1 after HangUp.
  int MasterFd() const { return master_; }

  // Sends bytes to the port as the modem; false when they could not all go within timeoutMs.
  bool Write(std::string_view bytes, uint32_t timeoutMs = 5000);
  // Bytes the port's side holds unread. What Write sent reaches it a moment later, and on a busy machine
  // that moment may be longer than a time-out the port waits for an answer.
  size_t Unread() const;
  // Whether the port's side holds count unread bytes within timeoutMs.
  bool AwaitUnread(size_t count, uint32_t timeoutMs = 5000) const;
  // Reads what the port sent until count bytes arrived or timeoutMs passed.
  std::string Read(size_t count, uint32_t timeoutMs = 5000);
  // Everything the port sends within ms.
  std::string ReadFor(uint32_t ms);

  // The modem hangs up: the master and the pair's slave descriptor close, the port sees its line drop.
  void HangUp();

 private:
  uint32_t port_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::optional<std::string> previousMap_;
};

}  // namespace gsm::test
