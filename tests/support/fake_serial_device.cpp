#include "tests/support/fake_serial_device.h"

#include <sys/ioctl.h>

#include <iterator>

#include "gsm/platform/mutex.h"
#include "gsm/platform/serial_device.h"

namespace gsm::test {
namespace {

// The speed and frame as a modem manual writes them: "19200 8N1".
std::string LineSettingsText(const DCB& dcb) {
  static constexpr char kParity[] = "NOEMS";
  static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
  const char parity = dcb.Parity < sizeof kParity - 1 ? kParity[dcb.Parity] : '?';
  const char* stop = dcb.StopBits < std::size(kStopBits) ? kStopBits[dcb.StopBits] : "?";
  return std::to_string(dcb.BaudRate) + " " + std::to_string(dcb.ByteSize) + parity + stop;
}

}  // namespace

class FakeModemLines : public ModemLineSource {
 public:
  explicit FakeModemLines(PtyPair& pty) : pty_(pty) {}

  int Lines() override {
    MutexLock lock(mutex_);
    int lines = 0;
    if (dtr_) lines |= TIOCM_DTR;
    if (rts_) lines |= TIOCM_RTS;
    if (dsr_ || (dsrFollowsDtr_ && dtr_)) lines |= TIOCM_DSR;
    return lines;
  }

  void SetLine(int bit, bool on) override {
    const bool isDtr = bit == TIOCM_DTR;
    const std::string change = std::string(isDtr ? "DTR" : "RTS") + (on ? " on" : " off");
    std::string answer;
    {
      MutexLock lock(mutex_);
      calls_.push_back(change + " at " + settings_);
      bool& line = isDtr ? dtr_ : rts_;
      if (line == on) return;
      const bool rising = on;
      line = on;
      changes_.push_back(change);
      if (isDtr && !on) reset_ = true;
      if (!isDtr && rising && dtr_ && reset_) {
        reset_ = false;
        answer = answer_;
      }
    }
    // Sent outside the lock: the port's own threads look at the lines meanwhile. The answer is on the line,
    // unread, by the time the port's line change returns, as a device's answer would be by the time the port
    // looks for it: the port waits for it only a short while.
    if (!answer.empty()) {
      const size_t before = pty_.Unread();
      pty_.Write(answer);
      pty_.AwaitUnread(before + answer.size());
    }
  }

  void SetLineSettings(const DCB& dcb) override {
    MutexLock lock(mutex_);
    settings_ = LineSettingsText(dcb);
  }

  void SetDsr(bool on) {
    MutexLock lock(mutex_);
    dsr_ = on;
  }
  void SetDsrFollowsDtr(bool follows) {
    MutexLock lock(mutex_);
    dsrFollowsDtr_ = follows;
  }
  void SetAnswer(std::string bytes) {
    MutexLock lock(mutex_);
    answer_ = std::move(bytes);
  }
  bool Dtr() const {
    MutexLock lock(mutex_);
    return dtr_;
  }
  bool Rts() const {
    MutexLock lock(mutex_);
    return rts_;
  }
  std::vector<std::string> Changes() const {
    MutexLock lock(mutex_);
    return changes_;
  }
  std::vector<std::string> Calls() const {
    MutexLock lock(mutex_);
    return calls_;
  }

 private:
  PtyPair& pty_;
  mutable Mutex mutex_;
  bool dtr_ GSM_GUARDED_BY(mutex_) = false;
  bool rts_ GSM_GUARDED_BY(mutex_) = false;
  bool dsr_ GSM_GUARDED_BY(mutex_) = false;
  bool dsrFollowsDtr_ GSM_GUARDED_BY(mutex_) = false;
  bool reset_ GSM_GUARDED_BY(mutex_) = false;  // DTR went down since the last answer
  std::string answer_ GSM_GUARDED_BY(mutex_);
  std::string settings_ GSM_GUARDED_BY(mutex_) = "?";  // as LineSettingsText writes them
  std::vector<std::string> changes_ GSM_GUARDED_BY(mutex_);
  std::vector<std::string> calls_ GSM_GUARDED_BY(mutex_);
};

FakeSerialDevice::FakeSerialDevice(uint32_t port)
    : pty_(port), lines_(std::make_shared<FakeModemLines>(pty_)) {
  SetModemLineSource(pty_.SlavePath(), lines_);
}

FakeSerialDevice::~FakeSerialDevice() {
  SetModemLineSource(pty_.SlavePath(), nullptr);
}

void FakeSerialDevice::SetDsr(bool on) {
  lines_->SetDsr(on);
}

void FakeSerialDevice::SetDsrFollowsDtr(bool follows) {
  lines_->SetDsrFollowsDtr(follows);
}

void FakeSerialDevice::SetPnPAnswer(std::string bytes) {
  lines_->SetAnswer(std::move(bytes));
}

bool FakeSerialDevice::Dtr() const {
  return lines_->Dtr();
}

bool FakeSerialDevice::Rts() const {
  return lines_->Rts();
}

std::vector<std::string> FakeSerialDevice::LineChanges() const {
  return lines_->Changes();
}

std::vector<std::string> FakeSerialDevice::LineCalls() const {
  return lines_->Calls();
}

}  // namespace gsm::test
