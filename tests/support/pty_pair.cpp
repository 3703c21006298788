/*
 * Provides a pseudo-terminal pair that plays a serial device. It publishes the slave's path under
 * a port number through an environment variable, and restores the variable when the pair goes
 * away. Both descriptors are non-blocking. Write, Read and AwaitUnread loop until they finish or a
 * millisecond deadline from the steady clock passes, waiting in poll between attempts.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace gsm::test {
namespace {

constexpr const char* kMapVariable = "GSM_SERIAL_PORTS";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Clamping at 0 matters because a negative time-out would make poll wait forever.
int RemainingMs(int64_t deadline) {
  const int64_t left = deadline - NowMs();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyPair::PtyPair(uint32_t port) : port_(port) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before ptsname_r gives a slave that can be opened.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  slavePath_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave");

  const char* previous = ::getenv(kMapVariable);
  std::string map = std::to_string(port_) + "=" + slavePath_;
  if (previous != nullptr) {
    previousMap_ = previous;
    // Earlier mappings are kept ahead of this one. For example, "4=/dev/pts/5" plus port 3 on
    // /dev/pts/7 becomes "4=/dev/pts/5;3=/dev/pts/7".
    if (!previousMap_->empty()) map = *previousMap_ + ";" + map;
  }
  ::setenv(kMapVariable, map.c_str(), 1);
}

PtyPair::~PtyPair() {
  // An empty earlier value is put back as an empty value rather than removed.
  if (previousMap_) {
    ::setenv(kMapVariable, previousMap_->c_str(), 1);
  } else {
    ::unsetenv(kMapVariable);
  }
  HangUp();
}

void PtyPair::HangUp() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  // Resetting the descriptors to -1 makes a second HangUp, such as the one the destructor runs,
  // close nothing.
  slave_ = -1;
  master_ = -1;
}

bool PtyPair::Write(std::string_view bytes, uint32_t timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  while (!bytes.empty()) {
    const ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    // EAGAIN, EINTR and a zero-byte write wait in poll for room. Any other error ends the write at
    // once.
    if (written < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (RemainingMs(deadline) == 0) return false;
    pollfd fd{master_, POLLOUT, 0};
    ::poll(&fd, 1, RemainingMs(deadline));
  }
  return true;
}

size_t PtyPair::Unread() const {
  int count = 0;
  // TIOCINQ on the slave counts the bytes queued for the port's side to read. It gives 0 after a
  // hang-up or on error.
  return slave_ >= 0 && ::ioctl(slave_, TIOCINQ, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

bool PtyPair::AwaitUnread(size_t count, uint32_t timeoutMs) const {
  const int64_t deadline = NowMs() + timeoutMs;
  while (Unread() < count) {
    if (RemainingMs(deadline) == 0) return false;
    ::poll(nullptr, 0, 1);
  }
  return true;
}

std::string PtyPair::Read(size_t count, uint32_t timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    // Each read asks for no more than is still wanted, so the result never exceeds count.
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // An error other than EAGAIN or EINTR, such as the one seen once the slave is closed, ends the
    // read with what has arrived so far.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (RemainingMs(deadline) == 0) break;
    pollfd fd{master_, POLLIN, 0};
    ::poll(&fd, 1, RemainingMs(deadline));
  }
  return got;
}

std::string PtyPair::ReadFor(uint32_t ms) {
  // The largest size_t as the count means only the time limit or an error ends the read.
  return Read(static_cast<size_t>(-1), ms);
}

}  // namespace gsm::test
