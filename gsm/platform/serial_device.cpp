/*
 * Gives a Linux tty the behaviour of a Windows COM port: Open locks the tty, sets it raw with 8N1
 * framing, and SetState maps DCBs to termios, undoing whatever the driver does not take in full.
 * Writes go into an ordered chunk queue that Drain empties on whichever thread calls it: Write,
 * WriteNoWait, or WaitEvent when poll reports room. Reads and waited writes honour COMMTIMEOUTS by
 * polling in short slices. WaitEvent polls an eventfd that Nudge writes, together with the tty,
 * and re-evaluates transmit, receive, line and counter state on every pass. Settings, the queue,
 * the read counts and the wait-only baselines each have their own lock or slot, and test seams
 * registered by path before Open replace the modem lines or hook each write.
 */
#include "gsm/platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "gsm/platform/dcb_termios.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/termios_speed.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

// How often a wait looks again at what the tty cannot signal through poll: modem lines and error counters,
// a driver queue that is still emptying, unread bytes that may grow, and whether the handle was closed.
constexpr int kLinePollMs = 50;
constexpr int kOutputDrainPollMs = 10;
constexpr int kUnreadPollMs = 50;
constexpr int kHandleCheckMs = 250;
// Longest single poll in Read and Write, so purges, stillOpen and deadlines are looked at again
// within this time.
constexpr int kTransferSliceMs = 100;
constexpr uint32_t kDefaultBaudRate = 9600;

// Events that need modem-line readings; the wait takes line baselines only when the mask holds one
// of them.
constexpr uint32_t kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
// Events that need the driver's error counters, tested against the mask in the same way.
constexpr uint32_t kErrorEvents = EV_ERR | EV_BREAK;

// Pseudo-terminals have no modem lines or error counters; such a tty answers these.
bool Unsupported(int error) {
  return error == ENOTTY || error == EINVAL;
}

// Returns false, so callers can end with return Failed(...) and leave the error as the thread's
// last error.
bool Failed(int error) {
  SetLastError(error);
  return false;
}

// Multiplier per byte plus a constant, widened so the product cannot overflow; for example 10 per
// byte, 500 constant and 100 bytes give 1500 ms. Callers treat 0 as no total limit.
uint64_t TotalTimeout(uint32_t multiplier, uint32_t constant, uint32_t count) {
  return static_cast<uint64_t>(multiplier) * count + constant;
}

// What tests put in place of a device's own behaviour, by path.
struct Seams {
  std::shared_ptr<ModemLineSource> LineSource;
  WriteHook BeforeWrite;
};

Mutex seamsMutex;
// Entries exist only while at least one seam is set, because SetSeam erases an entry once both
// seams are cleared.
std::map<std::string, Seams> seams GSM_GUARDED_BY(seamsMutex);

// Returns a copy, so Open can move the seams out without holding seamsMutex; an unknown path
// yields empty seams.
Seams SeamsFor(const std::string& path) {
  MutexLock lock(seamsMutex);
  const auto found = seams.find(path);
  return found != seams.end() ? found->second : Seams{};
}

void SetSeam(const std::string& path, const std::function<void(Seams&)>& change) {
  MutexLock lock(seamsMutex);
  Seams& set = seams[path];
  change(set);
  // Setting both seams back to null removes the path, so the map does not keep empty entries.
  if (!set.LineSource && !set.BeforeWrite) seams.erase(path);
}

// What a poll of the tty says about the line: a hang-up or error ends it.
bool LineLost(short revents) {
  // POLLNVAL is included, so a descriptor that is no longer valid also ends the line.
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void SetModemLineSource(const std::string& path, std::shared_ptr<ModemLineSource> source) {
  SetSeam(path, [&](Seams& set) { set.LineSource = std::move(source); });
}

void SetWriteHook(const std::string& path, WriteHook hook) {
  SetSeam(path, [&](Seams& set) { set.BeforeWrite = std::move(hook); });
}

// Carrier detect becomes RLSD; DTR and RTS are outputs and have no status bit.
uint32_t ModemStatusBits(int lines) {
  uint32_t status = 0;
  if ((lines & TIOCM_CTS) != 0) status |= MS_CTS_ON;
  if ((lines & TIOCM_DSR) != 0) status |= MS_DSR_ON;
  if ((lines & TIOCM_RNG) != 0) status |= MS_RING_ON;
  if ((lines & TIOCM_CAR) != 0) status |= MS_RLSD_ON;
  return status;
}

uint32_t LineChangeEvents(int before, int now) {
  const int changed = before ^ now;
  uint32_t events = 0;
  if ((changed & TIOCM_CTS) != 0) events |= EV_CTS;
  if ((changed & TIOCM_DSR) != 0) events |= EV_DSR;
  if ((changed & TIOCM_CAR) != 0) events |= EV_RLSD;
  // RING fires only on a rising edge: with RNG set before and clear now, changed has RNG but now
  // does not, so no event.
  if ((changed & now & TIOCM_RNG) != 0) events |= EV_RING;
  return events;
}

// The counters only grow, but they wrap: any change means new errors.
uint32_t CounterErrors(const serial_icounter_struct& before, const serial_icounter_struct& now) {
  uint32_t errors = 0;
  // buf_overrun maps to CE_RXOVER and overrun to CE_OVERRUN.
  if (now.buf_overrun != before.buf_overrun) errors |= CE_RXOVER;
  if (now.overrun != before.overrun) errors |= CE_OVERRUN;
  if (now.parity != before.parity) errors |= CE_RXPARITY;
  if (now.frame != before.frame) errors |= CE_FRAME;
  if (now.brk != before.brk) errors |= CE_BREAK;
  return errors;
}

uint32_t CounterEvents(const serial_icounter_struct& before, const serial_icounter_struct& now) {
  const uint32_t errors = CounterErrors(before, now);
  uint32_t events = 0;
  // The four kinds of receive error all collapse into EV_ERR.
  if ((errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME)) != 0) events |= EV_ERR;
  if ((errors & CE_BREAK) != 0) events |= EV_BREAK;
  return events;
}

// Shared between a waiting Write and its chunk; FinishChunk fills it once under txMutex_, and
// Write reads it under the same lock.
struct SerialDevice::WriteState {
  bool Finished = false;
  int Error = 0;
  size_t Written = 0;
};

// Result of one evaluation pass: the events fired, an error that ends the wait, the poll flags to
// watch on the tty, and the longest poll any part allows.
struct SerialDevice::Evaluation {
  uint32_t Fired = 0;
  int Error = 0;
  short TtyEvents = 0;
  // Even with nothing to watch, the wait wakes at least this often to call stillOpen.
  int TimeoutMs = kHandleCheckMs;

  // Each part can only shorten the poll, so the shortest requested slice wins.
  void PollWithin(int ms) { TimeoutMs = std::min(TimeoutMs, ms); }
};

std::shared_ptr<SerialDevice> SerialDevice::Open(const std::string& path) {
  // Non-blocking, so reads and writes never block and every time-out comes from poll; O_NOCTTY
  // keeps the tty from becoming a controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno);
    return nullptr;
  }
  auto fail = [fd](int error) -> std::shared_ptr<SerialDevice> {
    ::close(fd);
    SetLastError(error);
    return nullptr;
  };
  if (::isatty(fd) == 0) return fail(ENOTTY);
  // The lock comes first: a refused second opener must not touch the first one's TIOCEXCL.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  // Fails with the errno of TIOCEXCL; once this succeeds, every later failure path clears it again
  // with TIOCNXCL.
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return fail(errno);
  // A speed outside the standard table is read from the driver; 0 is passed otherwise.
  DCB dcb = TermiosToDcb(tio, HasArbitrarySpeed(tio.c_cflag) ? ReadArbitrarySpeed(fd) : 0);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // Forces 8N1 with no parity check, no CTS or XON/XOFF flow and RTS held on, and keeps the tty's
  // other flags.
  dcb.Flags &= ~(kDcbParity | kDcbOutxCtsFlow | kDcbOutX | kDcbInX | kDcbRtsControlMask);
  dcb.Flags |= RTS_CONTROL_ENABLE << kDcbRtsControlShift;
  if (dcb.BaudRate == 0) dcb.BaudRate = kDefaultBaudRate;  // a line left at B0 has no speed to keep
  const TermiosSettings raw = DcbToTermios(dcb, tio);
  // A conversion error wins over a tcsetattr failure, so tcsetattr is not called when the
  // conversion failed.
  const int rawError = raw.Error != 0 ? raw.Error : ::tcsetattr(fd, TCSANOW, &raw.Tio) != 0 ? errno : 0;
  if (rawError != 0) {
    ::ioctl(fd, TIOCNXCL);
    return fail(rawError);
  }
  // The wait polls this eventfd so Nudge can cut its poll short; non-blocking, so ConsumeWakeups
  // never blocks on an empty counter.
  const int eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd < 0) {
    const int error = errno;
    ::ioctl(fd, TIOCNXCL);
    return fail(error);
  }
  auto device = std::make_shared<SerialDevice>(OpenToken{}, fd, eventFd);
  {
    MutexLock lock(device->settingsMutex_);
    device->dcb_ = dcb;
  }
  // Seams are read once here, so SetModemLineSource or SetWriteHook called later leaves this
  // device as it is.
  Seams set = SeamsFor(path);
  device->lineSource_ = std::move(set.LineSource);
  device->writeHook_ = std::move(set.BeforeWrite);
  return device;
}

SerialDevice::SerialDevice(OpenToken, int fd, int eventFd) : fd_(fd), eventFd_(eventFd) {
  // Baseline for ClearError; a tty without counters, such as a pseudo-terminal, makes ClearError
  // report no errors from then on.
  if (::ioctl(fd_, TIOCGICOUNT, &errorCounts_) != 0) errorCountsReadable_ = false;
}

// Drops exclusivity before the close; closing fd_ also releases the flock.
SerialDevice::~SerialDevice() {
  ::ioctl(fd_, TIOCNXCL);
  ::close(eventFd_);
  ::close(fd_);
}

// Holds settingsMutex_ throughout, so concurrent SetState calls cannot interleave their check and
// rollback.
bool SerialDevice::SetState(const DCB& dcb) {
  MutexLock lock(settingsMutex_);
  termios before{};
  if (::tcgetattr(fd_, &before) != 0) return Failed(errno);
  // Saved so that restore can put back a speed that the termios copy alone does not hold.
  const uint32_t speedBefore = HasArbitrarySpeed(before.c_cflag) ? ReadArbitrarySpeed(fd_) : 0;
  const TermiosSettings wanted = DcbToTermios(dcb, before);
  if (wanted.Error != 0) return Failed(wanted.Error);

  // Failures inside the rollback are ignored; the error that caused it is returned.
  auto restore = [&](int error) {
    ::tcsetattr(fd_, TCSANOW, &before);
    if (speedBefore != 0) SetArbitrarySpeed(fd_, speedBefore);
    return Failed(error);
  };
  if (::tcsetattr(fd_, TCSANOW, &wanted.Tio) != 0) return restore(errno);
  if (wanted.ArbitrarySpeed != 0 && !SetArbitrarySpeed(fd_, wanted.ArbitrarySpeed)) return restore(errno);

  // tcsetattr succeeds when the driver took any part of the request; what it dropped counts as refused.
  termios now{};
  if (::tcgetattr(fd_, &now) != 0) return restore(errno);
  // Only these cflag bits are compared; other flags the driver changes do not count as a refusal.
  constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  const bool framingTaken = (now.c_cflag & kFraming) == (wanted.Tio.c_cflag & kFraming);
  const bool speedTaken = wanted.ArbitrarySpeed != 0 ? ReadArbitrarySpeed(fd_) == wanted.ArbitrarySpeed
                                                     : cfgetospeed(&now) == cfgetospeed(&wanted.Tio);
  // A frame mismatch is accepted only with a line source, which takes the frame from
  // SetLineSettings: asking for 7E1 on a pseudo-terminal reads back CS8, so framingTaken is false
  // and the call fails with EINVAL unless a source is set.
  if (!speedTaken || (!framingTaken && !lineSource_)) return restore(EINVAL);

  if (lineSource_) lineSource_->SetLineSettings(dcb);
  // A negative value leaves the line alone; the lines change only after the settings are accepted,
  // so a refusal never touches them.
  if (wanted.DtrLine >= 0) SetLine(TIOCM_DTR, wanted.DtrLine == 1);
  if (wanted.RtsLine >= 0) SetLine(TIOCM_RTS, wanted.RtsLine == 1);
  // Stores the caller's DCB, not one read back from the driver.
  dcb_ = dcb;
  return true;
}

DCB SerialDevice::State() const {
  MutexLock lock(settingsMutex_);
  return dcb_;
}

void SerialDevice::SetQueueSizes(uint32_t inQueue, uint32_t outQueue) {
  MutexLock lock(settingsMutex_);
  inQueueSize_ = inQueue;
  outQueueSize_ = outQueue;
}

void SerialDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  MutexLock lock(settingsMutex_);
  timeouts_ = timeouts;
}

COMMTIMEOUTS SerialDevice::Timeouts() const {
  MutexLock lock(settingsMutex_);
  return timeouts_;
}

// With a line source set, the line change goes only to the test device, never to the tty.
void SerialDevice::SetLine(int bit, bool on) {
  if (lineSource_) {
    lineSource_->SetLine(bit, on);
    return;
  }
  // A pseudo-terminal has no DTR or RTS; that is no failure of the line.
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

bool SerialDevice::ReadLines(int& lines) {
  if (lineSource_) {
    lines = lineSource_->Lines();
    return true;
  }
  // On failure errno stays as the ioctl left it; ModemStatus checks it with Unsupported.
  return ::ioctl(fd_, TIOCMGET, &lines) == 0;
}

// errors and stat are each optional; null skips that part.
bool SerialDevice::ClearError(uint32_t* errors, COMSTAT* stat) {
  if (errors != nullptr) {
    *errors = 0;
    MutexLock lock(errorMutex_);
    serial_icounter_struct counts{};
    // Once the counters fail they stay off, and errors reads 0 from then on.
    if (errorCountsReadable_ && ::ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
      *errors = CounterErrors(errorCounts_, counts);
      errorCounts_ = counts;
    } else {
      errorCountsReadable_ = false;
    }
  }
  if (stat == nullptr) return true;
  int input = 0;
  if (::ioctl(fd_, TIOCINQ, &input) != 0) return Failed(errno);
  int output = 0;
  // A failing output count counts as 0, whereas a failing input count fails the call.
  if (::ioctl(fd_, TIOCOUTQ, &output) != 0) output = 0;
  size_t queued = 0;
  {
    MutexLock lock(txMutex_);
    for (const Chunk& chunk : fifo_) {
      // Only the unsent part counts: a chunk of 10 bytes with 4 done adds 6, and with 3 bytes in
      // the driver cbOutQue is 9.
      if (!chunk.Cancelled) queued += chunk.Bytes.size() - chunk.Done;
    }
  }
  *stat = COMSTAT{};
  stat->cbInQue = static_cast<uint32_t>(input);
  stat->cbOutQue = static_cast<uint32_t>(queued + static_cast<size_t>(std::max(output, 0)));
  int lines = 0;
  const bool ctsFlow = (State().Flags & kDcbOutxCtsFlow) != 0;
  // CTS hold is reported only under CTS flow control, with bytes queued and CTS read low.
  if (ctsFlow && stat->cbOutQue > 0 && ReadLines(lines) && (lines & TIOCM_CTS) == 0) {
    stat->Flags |= kComStatCtsHold;
  }
  return true;
}

bool SerialDevice::Purge(uint32_t flags) {
  if ((flags & PURGE_TXABORT) != 0) {
    // Cancels every queued chunk and finishes its waiter with ECANCELED, then waits for a write
    // already in the driver, so the TXCLEAR flush below also takes that write's bytes.
    DropQueued([](const Chunk&) { return true; }, ECANCELED);
    AwaitWriteUnderWay();
  }
  if ((flags & PURGE_TXCLEAR) != 0 && ::tcflush(fd_, TCOFLUSH) != 0) return Failed(errno);
  // Read compares this against the value it took at its start, so only reads already running end
  // with ECANCELED.
  if ((flags & PURGE_RXABORT) != 0) rxAbortGeneration_.fetch_add(1);
  if ((flags & PURGE_RXCLEAR) != 0) {
    MutexLock lock(rxMutex_);
    // Flushing under rxMutex_ keeps EvaluateReceive from seeing the flush without the updated
    // rxReported_.
    if (::tcflush(fd_, TCIFLUSH) != 0) return Failed(errno);
    rxReported_ = rxConsumed_;  // what arrives next is new, whatever the flush threw away
  }
  // Lets a running wait evaluate again after the queues changed.
  Nudge();
  return true;
}

// A cancelled block may be inside a write on the drainer's thread; its bytes reach the driver only when
// that write returns, and the drainer writes no more of it after.
void SerialDevice::AwaitWriteUnderWay() {
  MutexLock lock(txMutex_);
  if (!writing_) return;
  // Waits for the counter to move past this value, not for writing_ to clear, so a next write
  // started meanwhile is not waited for.
  const uint64_t returned = writesReturned_;
  // PurgeWaiting reads this count, which lets a write hook see that a purge is blocked on the
  // write.
  ++purgesWaiting_;
  while (writesReturned_ == returned)
    txChanged_.Wait(txMutex_);
  --purgesWaiting_;
}

bool SerialDevice::PurgeWaiting() {
  MutexLock lock(txMutex_);
  return purgesWaiting_ > 0;
}

void SerialDevice::CancelThreadWrites() {
  const std::thread::id self = std::this_thread::get_id();
  // Only unwaited chunks of this thread; a waited chunk stays, since Write's own loop finishes it.
  DropQueued([self](const Chunk& chunk) { return !chunk.Waiter && chunk.Thread == self; }, ECANCELED);
}

bool SerialDevice::Escape(uint32_t function) {
  int result = 0;
  switch (function) {
    case SETXOFF:
      result = ::tcflow(fd_, TCOOFF);
      break;
    case SETXON:
      result = ::tcflow(fd_, TCOON);
      break;
    case SETRTS:
      SetLine(TIOCM_RTS, true);
      break;
    case CLRRTS:
      SetLine(TIOCM_RTS, false);
      break;
    case SETDTR:
      SetLine(TIOCM_DTR, true);
      break;
    case CLRDTR:
      SetLine(TIOCM_DTR, false);
      break;
    case SETBREAK:
      result = ::ioctl(fd_, TIOCSBRK);
      break;
    case CLRBREAK:
      result = ::ioctl(fd_, TIOCCBRK);
      break;
    default:
      return Failed(EINVAL);
  }
  // The SetLine cases leave result at 0; for the others a tty without the feature counts as
  // success.
  if (result != 0 && !Unsupported(errno)) return Failed(errno);
  return true;
}

bool SerialDevice::ModemStatus(uint32_t& status) {
  status = 0;
  int lines = 0;
  if (!ReadLines(lines)) {
    // A tty without modem lines reports status 0 and success.
    if (Unsupported(errno)) return true;
    return Failed(errno);
  }
  status = ModemStatusBits(lines);
  return true;
}

void SerialDevice::Nudge() {
  const uint64_t one = 1;
  // Adds to the eventfd counter and makes it readable; any number of pending nudges merge into one
  // wakeup.
  [[maybe_unused]] const ssize_t written = ::write(eventFd_, &one, sizeof one);
}

void SerialDevice::ConsumeWakeups() {
  uint64_t count = 0;
  // One read resets the counter to zero; on an empty counter it fails with EAGAIN, which is
  // ignored.
  [[maybe_unused]] const ssize_t got = ::read(eventFd_, &count, sizeof count);
}

// The wake makes a running wait return with no events, so it picks up the new mask on its next
// call.
void SerialDevice::SetMask(uint32_t mask) {
  mask_.store(mask);
  Wake();
}

void SerialDevice::Wake() {
  // The flag outlives the call when no wait is running, so the next WaitEvent returns at once.
  wakeRequested_.store(true);
  Nudge();
}

// Called only when the mask changes, so changes that came before the mask do not fire. A
// readability flag that turns false stays false for the device's life.
void SerialDevice::TakeLineBaselines(uint32_t mask) {
  if ((mask & kLineEvents) != 0 && linesReadable_ && !ReadLines(seenLines_)) {
    linesReadable_ = false;
  }
  if ((mask & kErrorEvents) != 0 && countsReadable_ && ::ioctl(fd_, TIOCGICOUNT, &seenCounts_) != 0) {
    countsReadable_ = false;
  }
}

bool SerialDevice::WaitEvent(uint32_t& events, const std::function<bool()>& stillOpen) {
  events = 0;
  // A second concurrent wait is refused at once, never queued.
  if (!waitSlot_.TryTake()) return Failed(EBUSY);
  const WaitSlotHeld held(waitSlot_);

  for (;;) {
    // A wake is checked first on each pass, so it ends the wait with events 0 even when other
    // events are due.
    if (wakeRequested_.exchange(false)) {
      ConsumeWakeups();
      return true;
    }
    if (!stillOpen()) return Failed(EBADF);
    const uint32_t mask = mask_.load();
    // seenMask_ starts at 0, so the first nonzero mask takes its baselines here.
    if (mask != seenMask_) {
      TakeLineBaselines(mask);
      seenMask_ = mask;
    }
    const Evaluation now = Evaluate(mask);
    if (now.Error != 0) return Failed(now.Error);
    if (now.Fired != 0) {
      events = now.Fired;
      return true;
    }
    // TtyEvents may be 0; poll still reports hang-up and error on the tty.
    pollfd fds[2] = {{eventFd_, POLLIN, 0}, {fd_, now.TtyEvents, 0}};
    const int ready = ::poll(fds, 2, now.TimeoutMs);
    if (ready < 0) {
      // A signal restarts the pass, which evaluates everything again.
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    if (LineLost(fds[1].revents)) return Failed(EIO);
    if ((fds[0].revents & POLLIN) != 0) ConsumeWakeups();
    // The wait itself sends the queued bytes when the tty has room, which is how WriteNoWait's
    // remainder goes out with no writer waiting.
    if ((fds[1].revents & POLLOUT) != 0) Drain();
  }
}

// Transmit first, so a broken transmit fails the wait; events from all three parts are collected
// in one pass.
SerialDevice::Evaluation SerialDevice::Evaluate(uint32_t mask) {
  Evaluation result;
  EvaluateTransmit(mask, result);
  if (result.Error != 0) return result;
  EvaluateReceive(mask, result);
  if (result.Error != 0) return result;
  EvaluateLines(mask, result);
  return result;
}

void SerialDevice::EvaluateReceive(uint32_t mask, Evaluation& result) {
  if ((mask & EV_RXCHAR) == 0) return;
  MutexLock lock(rxMutex_);
  int input = 0;
  if (::ioctl(fd_, TIOCINQ, &input) != 0) {
    result.Error = errno;
    return;
  }
  // Total bytes that have ever reached the driver. With 100 consumed and 5 queued this is 105:
  // above a reported 100 it fires, and a later pass with the same 5 unread finds 105 and stays
  // quiet.
  const uint64_t arrived = rxConsumed_ + static_cast<uint64_t>(std::max(input, 0));
  if (arrived > rxReported_) result.Fired |= EV_RXCHAR;
  rxReported_ = arrived;
  // With nothing queued any readable tty means new bytes; bytes left unread must not wake the wait again,
  // so then only a growing count does, looked at in slices.
  if (input == 0) {
    result.TtyEvents |= POLLIN;
  } else {
    result.PollWithin(kUnreadPollMs);
  }
}

void SerialDevice::EvaluateTransmit(uint32_t mask, Evaluation& result) {
  bool emptyCandidate = false;
  uint64_t generation = 0;
  {
    MutexLock lock(txMutex_);
    if (txBroken_ != 0) {
      result.Error = txBroken_;
      return;
    }
    // Asks poll for room only when bytes are queued and no other thread is draining them.
    if (!fifo_.empty() && !draining_) result.TtyEvents |= POLLOUT;
    emptyCandidate = txPending_ && fifo_.empty() && !draining_;
    // Enqueue bumps the generation, so a write that is queued while the lock is released below
    // cancels this emptiness check.
    generation = txGeneration_;
  }
  if (!emptyCandidate) return;
  int output = 0;
  if (::ioctl(fd_, TIOCOUTQ, &output) != 0) output = 0;
  // The driver still holds bytes, and the wait looks again in 10 ms because poll does not signal
  // an empty queue.
  if (output > 0) {
    result.PollWithin(kOutputDrainPollMs);
    return;
  }
  MutexLock lock(txMutex_);
  if (txGeneration_ == generation && fifo_.empty() && !draining_) {
    txPending_ = false;
    // txPending_ clears even when EV_TXEMPTY is not in the mask, so an earlier write is never
    // reported empty later.
    result.Fired |= mask & EV_TXEMPTY;
  }
}

void SerialDevice::EvaluateLines(uint32_t mask, Evaluation& result) {
  int lines = 0;
  if ((mask & kLineEvents) != 0 && linesReadable_) {
    if (ReadLines(lines)) {
      result.Fired |= LineChangeEvents(seenLines_, lines);
      seenLines_ = lines;
      // Modem lines cannot wake poll, so the wait reads them again within 50 ms.
      result.PollWithin(kLinePollMs);
    } else {
      linesReadable_ = false;
    }
  }
  serial_icounter_struct counts{};
  if ((mask & kErrorEvents) != 0 && countsReadable_) {
    if (::ioctl(fd_, TIOCGICOUNT, &counts) == 0) {
      result.Fired |= CounterEvents(seenCounts_, counts);
      seenCounts_ = counts;
      result.PollWithin(kLinePollMs);
    } else {
      countsReadable_ = false;
    }
  }
  // Events outside the mask are dropped, but the baselines above were still updated, so they do
  // not fire later.
  result.Fired &= mask;
}

bool SerialDevice::Enqueue(const void* buffer, uint32_t count, std::shared_ptr<WriteState> waiter) {
  {
    MutexLock lock(txMutex_);
    if (txBroken_ != 0) return Failed(txBroken_);
    // Copies the caller's bytes, so the buffer may be reused once this returns.
    fifo_.push_back(Chunk{std::string(static_cast<const char*>(buffer), count), 0, std::move(waiter),
                          std::this_thread::get_id(), false});
    txPending_ = true;
    ++txGeneration_;
  }
  // Lets a running wait add POLLOUT for the new bytes.
  Nudge();
  return true;
}

void SerialDevice::FinishChunk(Chunk& chunk, int error) {
  // The first result wins: after a timeout from DropQueued has finished a chunk, a later
  // completion by the drainer is ignored. Callers hold txMutex_.
  if (!chunk.Waiter || chunk.Waiter->Finished) return;
  chunk.Waiter->Finished = true;
  chunk.Waiter->Error = error;
  chunk.Waiter->Written = chunk.Done;
}

void SerialDevice::Drain() {
  MutexLock lock(txMutex_);
  // Only one thread drains at a time; a broken transmit writes nothing more.
  if (draining_ || txBroken_ != 0) return;
  draining_ = true;
  bool progressed = false;
  while (!fifo_.empty()) {
    Chunk& chunk = fifo_.front();  // stays put: only this drainer pops, others only append or mark
    // Cancelled chunks are popped here, because while a drainer runs DropQueued only marks them.
    if (chunk.Cancelled) {
      fifo_.pop_front();
      continue;
    }
    const char* bytes = chunk.Bytes.data() + chunk.Done;
    const size_t size = chunk.Bytes.size() - chunk.Done;
    writing_ = true;
    lock.Unlock();
    // The hook runs without the lock, so a test can hold the write while a purge runs.
    if (writeHook_) writeHook_([this] { return PurgeWaiting(); });
    const ssize_t written = ::write(fd_, bytes, size);
    // Saved before relocking, as the lock calls may change errno.
    const int error = errno;
    lock.Lock();
    writing_ = false;
    ++writesReturned_;
    // Wakes AwaitWriteUnderWay and any Write waiting on draining_.
    txChanged_.NotifyAll();
    if (written > 0) {
      progressed = true;
      chunk.Done += static_cast<size_t>(written);
      // A partial write keeps the chunk at the front with Done advanced; the loop writes the rest.
      if (chunk.Done == chunk.Bytes.size()) {
        FinishChunk(chunk, 0);
        fifo_.pop_front();
      }
      continue;
    }
    if (written < 0 && error == EINTR) continue;
    // The driver is full; the rest waits for POLLOUT in the wait or for the next Write pass.
    if (written == 0 || error == EAGAIN) break;
    // Any other error ends writing for good: every queued waiter gets the error, and later Enqueue
    // and Drain calls refuse.
    txBroken_ = error;
    for (Chunk& queued : fifo_)
      FinishChunk(queued, error);
    fifo_.clear();
    progressed = true;
  }
  draining_ = false;
  // A wait that looked while this thread drained did not watch for room; left-over bytes need it to.
  const bool leftOver = !fifo_.empty();
  lock.Unlock();
  txChanged_.NotifyAll();
  if (progressed || leftOver) Nudge();
}

void SerialDevice::DropQueued(const std::function<bool(const Chunk&)>& which, int error) {
  {
    MutexLock lock(txMutex_);
    for (Chunk& chunk : fifo_) {
      if (!which(chunk)) continue;
      FinishChunk(chunk, error);
      // While a drainer runs, marked chunks stay in the queue for it to pop, the front one after
      // its current write returns.
      chunk.Cancelled = true;
    }
    // Without a drainer nobody holds the front's bytes, so the dropped chunks can go now.
    if (!draining_) std::erase_if(fifo_, [](const Chunk& chunk) { return chunk.Cancelled; });
  }
  txChanged_.NotifyAll();
  Nudge();
}

bool SerialDevice::Write(const void* buffer, uint32_t count, uint32_t& written,
                         const std::function<bool()>& stillOpen) {
  written = 0;
  // Zero bytes succeed without queueing anything.
  if (count == 0) return true;
  const COMMTIMEOUTS timeouts = Timeouts();
  const uint64_t limit =
      TotalTimeout(timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant, count);
  const uint32_t start = GetTickCount();
  auto state = std::make_shared<WriteState>();
  if (!Enqueue(buffer, count, state)) return false;
  for (;;) {
    // Each pass drains on the caller's own thread, unless another thread already drains.
    Drain();
    MutexLock lock(txMutex_);
    if (state->Finished) {
      written = static_cast<uint32_t>(state->Written);
      if (state->Error != 0) return Failed(state->Error);
      return true;
    }
    const uint64_t elapsed = TicksSince(start, GetTickCount());
    const bool expired = limit != 0 && elapsed >= limit;
    if (expired || !stillOpen()) {
      lock.Unlock();
      // The lock is let go first, as DropQueued takes txMutex_ itself.
      DropQueued([&state](const Chunk& chunk) { return chunk.Waiter == state; }, expired ? ETIMEDOUT : EBADF);
      lock.Lock();
      written = static_cast<uint32_t>(state->Written);
      if (state->Error != 0) return Failed(state->Error);
      return true;  // the last bytes went out just before the deadline
    }
    // Poll no longer than what is left: a 1000 ms limit with 950 elapsed gives a 50 ms slice.
    const int slice = static_cast<int>(limit != 0 ? std::min<uint64_t>(limit - elapsed, kTransferSliceMs)
                                                  : kTransferSliceMs);
    // Another thread is writing, so this one waits for it to change the queue rather than polling
    // the tty.
    if (draining_) {
      txChanged_.WaitFor(txMutex_, static_cast<uint32_t>(slice));
      continue;
    }
    lock.Unlock();
    // The poll's result is ignored; the next pass's Drain finds out whether there is room.
    pollfd tty{fd_, POLLOUT, 0};
    ::poll(&tty, 1, slice);
  }
}

bool SerialDevice::WriteNoWait(const void* buffer, uint32_t count) {
  if (count == 0) return true;
  if (!Enqueue(buffer, count, nullptr)) return false;
  // Writes what the driver takes at once; what is left goes out with later drains.
  Drain();
  return true;
}

bool SerialDevice::Read(void* buffer, uint32_t count, uint32_t& got, const std::function<bool()>& stillOpen) {
  got = 0;
  if (count == 0) return true;
  const COMMTIMEOUTS timeouts = Timeouts();
  const uint32_t interval = timeouts.ReadIntervalTimeout;
  const uint64_t limit =
      TotalTimeout(timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant, count);
  // MAXDWORD interval with no total limit returns at once with whatever is buffered, even nothing.
  const bool immediate = interval == MAXDWORD && limit == 0;
  // Only a receive abort issued after this point cancels this read.
  const uint32_t abortGeneration = rxAbortGeneration_.load();
  const uint32_t start = GetTickCount();
  uint32_t lastByte = start;
  bool hungUp = false;
  auto* bytes = static_cast<char*>(buffer);
  auto finish = [&](bool ok) {
    // Reading may empty the driver's queue, after which the wait must watch POLLIN again.
    if (got > 0) Nudge();  // the event wait may watch for new bytes again
    return ok;
  };
  for (;;) {
    ssize_t n = 0;
    int error = 0;
    {
      MutexLock lock(rxMutex_);
      n = ::read(fd_, bytes + got, count - got);
      error = errno;
      // Counted under rxMutex_ together with the read, so EvaluateReceive never sees the bytes
      // gone without the count.
      if (n > 0) rxConsumed_ += static_cast<uint64_t>(n);
    }
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      lastByte = GetTickCount();
      if (got == count) return finish(true);
      continue;
    }
    if (n < 0 && error == EINTR) continue;
    // Errors other than EAGAIN end the read with the bytes already got left in got.
    if (n < 0 && error != EAGAIN) return finish(Failed(error));
    // A hung-up tty reads as empty for ever; once what it still held is read, the line is gone.
    if (hungUp) return finish(Failed(EIO));
    if (immediate) return finish(true);
    if (rxAbortGeneration_.load() != abortGeneration) return finish(Failed(ECANCELED));
    if (!stillOpen()) return finish(Failed(EBADF));

    const uint32_t now = GetTickCount();
    uint64_t wait = kTransferSliceMs;
    if (limit != 0) {
      const uint64_t elapsed = TicksSince(start, now);
      if (elapsed >= limit) return finish(true);
      wait = std::min(wait, limit - elapsed);
    }
    // The interval timer runs only after the first byte: with interval 20 and the last byte 15 ms
    // ago, the wait is at most 5 ms.
    if (interval != 0 && interval != MAXDWORD && got > 0) {
      const uint64_t quiet = TicksSince(lastByte, now);
      if (quiet >= interval) return finish(true);
      wait = std::min<uint64_t>(wait, interval - quiet);
    }
    pollfd tty{fd_, POLLIN, 0};
    // hungUp is set only from poll's result, so the next read still takes what the tty held before
    // ending with EIO.
    if (::poll(&tty, 1, static_cast<int>(wait)) > 0) hungUp = LineLost(tty.revents);
  }
}

}  // namespace gsm
