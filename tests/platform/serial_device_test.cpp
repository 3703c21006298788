#include "gsm/platform/serial_device.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gsm/platform/comm_api.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/termios_speed.h"
#include "tests/support/manual_ticks.h"
#include "tests/support/pty_pair.h"

namespace gsm {
namespace {

using test::ManualTicks;
using test::PtyPair;

// Generous: a result that should come at once may still take this long under a sanitizer.
constexpr auto kLongWait = std::chrono::seconds(10);
// Far more than the modem side buffers without reading.
constexpr size_t kBigWrite = 1 << 20;

struct WaitResult {
  bool Ok = false;
  uint32_t Events = 0;
  int Error = 0;
};

// One WaitCommEvent on a thread of its own, as the port's wait thread runs it.
std::future<WaitResult> WaitAsync(THandle handle) {
  return std::async(std::launch::async, [handle] {
    WaitResult result;
    result.Ok = WaitCommEvent(handle, result.Events);
    result.Error = result.Ok ? 0 : GetLastError();
    return result;
  });
}

WaitResult WaitNow(THandle handle) {
  return WaitAsync(handle).get();
}

DCB Line(uint32_t baud, uint32_t flags = kDcbBinary) {
  DCB dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Flags = flags;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

class SerialDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = OpenSerialDevice(pty_.SlavePath());
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // Returns once a wait on the handle is running, so that what the test does next meets a pending wait.
  void AwaitPendingWait() {
    const std::shared_ptr<SerialDevice> device = LookupHandleAs<SerialDevice>(handle_);
    ASSERT_TRUE(device);
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!device->Waiting()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::yield();
    }
  }

  // Returns once the driver holds count received bytes, so that what the test does next finds them there.
  void AwaitInput(uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    COMSTAT stat;
    do {
      ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
      if (stat.cbInQue >= count) return;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "only " << stat.cbInQue << " of " << count << " bytes arrived";
  }

  // Returns once a write on another thread has queued bytes the driver did not take: it is under way.
  void AwaitQueuedOutput() {
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    COMSTAT stat;
    do {
      ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
      if (stat.cbOutQue > 0) return;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "nothing was queued";
  }

  // A waited write of far more than the modem side buffers without reading, on its own thread; the
  // future gives its result and, when it failed, the error. The writer gets the handle by value: the test
  // may close it and clear handle_ while the write runs.
  std::future<std::pair<bool, int>> WriteBigInBackground(char fill) {
    return std::async(std::launch::async, [handle = handle_, fill] {
      const std::string big(kBigWrite, fill);
      uint32_t written = 0;
      const bool ok = WriteComm(handle, big.data(), static_cast<uint32_t>(big.size()), written);
      return std::make_pair(ok, ok ? 0 : GetLastError());
    });
  }

  // A waited write of line while the modem side reads: what that side got, up to the line's end. The write
  // waits for room, so the reading runs beside it.
  std::string WriteWhileTheModemReads(const std::string& line) {
    std::future<std::string> modem = std::async(std::launch::async, [this, line] {
      std::string got;
      const auto deadline = std::chrono::steady_clock::now() + kLongWait;
      while (!got.ends_with(line) && std::chrono::steady_clock::now() < deadline)
        got += pty_.Read(1, 100);
      return got;
    });
    uint32_t written = 0;
    EXPECT_TRUE(WriteComm(handle_, line.data(), static_cast<uint32_t>(line.size()), written));
    return modem.get();
  }

  std::string ReadAll(uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t got = 0;
    EXPECT_TRUE(ReadComm(handle_, bytes.data(), count, got));
    bytes.resize(got);
    return bytes;
  }

  PtyPair pty_;
  THandle handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(SerialDeviceTest, OpensExclusivelyAndOnlyTtys) {
  EXPECT_EQ(OpenSerialDevice(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), EBUSY);
  EXPECT_EQ(OpenSerialDevice("/dev/null"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ENOTTY);
  EXPECT_EQ(OpenSerialDevice("/nonexistent/ttyUSB0"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ENOENT);

  // The refused opener left the first one's exclusivity alone; closing gives the port free again.
  EXPECT_EQ(OpenSerialDevice(pty_.SlavePath()), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(handle_));
  handle_ = OpenSerialDevice(pty_.SlavePath());
  EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
}

TEST_F(SerialDeviceTest, OpenLeavesTheLineRaw) {
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.SlaveFd(), &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(tio.c_cc[VMIN], 0);

  // Bytes pass untranslated both ways.
  ASSERT_TRUE(pty_.Write("AT\r\n\x03"));
  AwaitInput(5);
  EXPECT_EQ(ReadAll(5), "AT\r\n\x03");
  uint32_t written = 0;
  ASSERT_TRUE(WriteComm(handle_, "OK\r\n", 4, written));
  EXPECT_EQ(pty_.Read(4), "OK\r\n");
}

TEST_F(SerialDeviceTest, LineSettingsAreAllOrNothing) {
  DCB dcb = Line(115200, kDcbBinary | kDcbOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << kDcbRtsControlShift));
  dcb.XonLim = 2048;  // kept in the record, though termios has no place for it
  dcb.EvtChar = '\n';
  ASSERT_TRUE(SetCommState(handle_, dcb));
  DCB back;
  ASSERT_TRUE(GetCommState(handle_, back));
  EXPECT_EQ(std::memcmp(&back, &dcb, sizeof dcb), 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.SlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);

  DCB refused = Line(9600);
  refused.ByteSize = 4;
  EXPECT_FALSE(SetCommState(handle_, refused));
  EXPECT_EQ(GetLastError(), EINVAL);
  ASSERT_TRUE(GetCommState(handle_, back));
  EXPECT_EQ(back.BaudRate, 115200u);
  ASSERT_EQ(tcgetattr(pty_.SlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
}

TEST_F(SerialDeviceTest, SpeedsOutsideTheClassicSetGoThroughTermios2) {
  ASSERT_TRUE(SetCommState(handle_, Line(250000)));
  EXPECT_EQ(ReadArbitrarySpeed(pty_.SlaveFd()), 250000u);
  ASSERT_TRUE(SetCommState(handle_, Line(19200)));
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.SlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B19200);
}

TEST_F(SerialDeviceTest, RxCharFiresForNewBytesOnlyAndNeverForBytesLeftUnread) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  EXPECT_EQ(WaitNow(handle_).Events, 0u);  // the mask change itself ends one wait

  ASSERT_TRUE(pty_.Write("+CMTI: \"SM\",1\r\n"));
  WaitResult first = WaitNow(handle_);
  ASSERT_TRUE(first.Ok);
  EXPECT_EQ(first.Events, EV_RXCHAR);

  // The bytes stay unread: the next wait must block, not report them again.
  std::future<WaitResult> pending = WaitAsync(handle_);
  AwaitPendingWait();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(pty_.Write("RING\r\n"));
  ASSERT_EQ(pending.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(pending.get().Events, EV_RXCHAR);

  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_EQ(stat.cbInQue, 21u);
  EXPECT_EQ(ReadAll(21), "+CMTI: \"SM\",1\r\nRING\r\n");

  // After everything was read, new bytes are new again.
  ASSERT_TRUE(pty_.Write("OK\r\n"));
  EXPECT_EQ(WaitNow(handle_).Events, EV_RXCHAR);
}

TEST_F(SerialDeviceTest, BytesThatArriveBetweenWaitsAreReportedByTheNext) {
  ASSERT_TRUE(pty_.Write("early"));
  AwaitInput(5);
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR | EV_TXEMPTY));
  WaitResult result = WaitNow(handle_);
  if (result.Events == 0) result = WaitNow(handle_);  // the wake of the mask change
  EXPECT_EQ(result.Events, EV_RXCHAR);
}

TEST_F(SerialDeviceTest, AWakeOrMaskChangeEndsAPendingWaitWithAnEmptyMask) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  WaitNow(handle_);

  std::future<WaitResult> pending = WaitAsync(handle_);
  AwaitPendingWait();  // a wake before the wait would end it too, by another path
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(WakeCommEvent(handle_));
  ASSERT_EQ(pending.wait_for(kLongWait), std::future_status::ready);
  WaitResult woken = pending.get();
  EXPECT_TRUE(woken.Ok);
  EXPECT_EQ(woken.Events, 0u);

  pending = WaitAsync(handle_);
  AwaitPendingWait();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(SetCommMask(handle_, 0));
  ASSERT_EQ(pending.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(pending.get().Events, 0u);

  // A wake that comes before the wait is not lost: a stop request must reach a thread about to wait.
  ASSERT_TRUE(WakeCommEvent(handle_));
  EXPECT_EQ(WaitNow(handle_).Events, 0u);
}

TEST_F(SerialDeviceTest, OnlyOneWaitAtATime) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  WaitNow(handle_);
  // Whichever wait comes second is refused at once; the first stays until woken. Neither order is
  // assumed: a slow thread start must not leave the test blocked in a wait nobody wakes.
  std::future<WaitResult> a = WaitAsync(handle_);
  std::future<WaitResult> b = WaitAsync(handle_);
  auto ready = [](std::future<WaitResult>& f) {
    return f.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
  };
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (!ready(a) && !ready(b) && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_TRUE(WakeCommEvent(handle_));
  a.wait_for(kLongWait);
  b.wait_for(kLongWait);
  WakeCommEvent(handle_);  // had both got in, the second one must not keep the test waiting for ever
  const WaitResult first = a.get();
  const WaitResult second = b.get();
  EXPECT_NE(first.Ok, second.Ok);
  EXPECT_EQ(first.Ok ? second.Error : first.Error, EBUSY);
}

TEST_F(SerialDeviceTest, TxEmptyAfterWritesWhenTheMaskAsks) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR | EV_TXEMPTY));
  WaitNow(handle_);
  uint32_t written = 0;
  ASSERT_TRUE(WriteComm(handle_, "AT\r", 3, written));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(WaitNow(handle_).Events, EV_TXEMPTY);
  EXPECT_EQ(pty_.Read(3), "AT\r");

  // Reported once per emptying, not again while nothing is written.
  std::future<WaitResult> pending = WaitAsync(handle_);
  AwaitPendingWait();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  WakeCommEvent(handle_);
  EXPECT_EQ(pending.get().Events, 0u);

  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  WaitNow(handle_);
  ASSERT_TRUE(WriteCommNoWait(handle_, "AT\r", 3));
  pending = WaitAsync(handle_);
  AwaitPendingWait();
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  WakeCommEvent(handle_);
  EXPECT_EQ(pending.get().Events, 0u);
}

TEST_F(SerialDeviceTest, AHangUpFailsTheWaitAsADrop) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR | EV_TXEMPTY));
  WaitNow(handle_);
  std::future<WaitResult> pending = WaitAsync(handle_);
  AwaitPendingWait();
  pty_.HangUp();
  ASSERT_EQ(pending.wait_for(kLongWait), std::future_status::ready);
  WaitResult dropped = pending.get();
  EXPECT_FALSE(dropped.Ok);
  EXPECT_EQ(dropped.Error, EIO);

  // Transfers on the dead line fail too, rather than wait for a modem that is gone.
  uint32_t count = 0;
  EXPECT_FALSE(WriteComm(handle_, "AT\r", 3, count));
  EXPECT_EQ(GetLastError(), EIO);
  EXPECT_FALSE(WriteCommNoWait(handle_, "AT\r", 3));
  char buffer[4];
  EXPECT_FALSE(ReadComm(handle_, buffer, sizeof buffer, count));
}

TEST_F(SerialDeviceTest, ClosingTheHandleEndsAWaitAsAnInvalidHandle) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  WaitNow(handle_);
  std::future<WaitResult> pending = WaitAsync(handle_);
  AwaitPendingWait();
  ASSERT_TRUE(CloseHandle(handle_));
  ASSERT_EQ(pending.wait_for(kLongWait), std::future_status::ready);
  WaitResult closed = pending.get();
  EXPECT_FALSE(closed.Ok);
  EXPECT_EQ(closed.Error, EBADF);
  handle_ = INVALID_HANDLE_VALUE;
}

TEST_F(SerialDeviceTest, UnwaitedWritesQueueInOrderUntilTheModemReads) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    uint32_t events = 0;
    while (!stop.load() && WaitCommEvent(handle_, events)) {
    }
  });

  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    std::string block =
        "block " + std::to_string(i) + ":" + std::string(120, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(WriteCommNoWait(handle_, block.data(), static_cast<uint32_t>(block.size())));
    expected += block;
  }
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_GT(stat.cbOutQue, 0u) << "the modem has read nothing, so some of it must still be queued";

  EXPECT_EQ(pty_.Read(expected.size(), 30000), expected);
  stop.store(true);
  WakeCommEvent(handle_);
  waiter.join();
}

TEST_F(SerialDeviceTest, WritesFromSeveralThreadsNeverInterleave) {
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    uint32_t events = 0;
    while (!stop.load() && WaitCommEvent(handle_, events)) {
    }
  });
  constexpr int kThreads = 4;
  constexpr int kMessages = 150;
  auto message = [](int thread, int n) {
    return "<" + std::to_string(thread) + ":" + std::to_string(n) + ":" + std::string(200, 'x') + ">";
  };
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kMessages; ++n)
      total += message(t, n).size();
  }
  std::future<std::string> modem = std::async(std::launch::async, [&] { return pty_.Read(total, 30000); });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; n < kMessages; ++n) {
        const std::string m = message(t, n);
        uint32_t written = 0;
        if (n % 2 == 0) {
          WriteComm(handle_, m.data(), static_cast<uint32_t>(m.size()), written);
        } else {
          WriteCommNoWait(handle_, m.data(), static_cast<uint32_t>(m.size()));
        }
      }
    });
  }
  for (std::thread& w : writers)
    w.join();
  const std::string received = modem.get();
  stop.store(true);
  WakeCommEvent(handle_);
  waiter.join();

  ASSERT_EQ(received.size(), total);
  std::map<int, int> next;
  for (size_t pos = 0; pos < received.size();) {
    const size_t end = received.find('>', pos);
    ASSERT_NE(end, std::string::npos);
    const std::string m = received.substr(pos, end + 1 - pos);
    const int t = std::stoi(m.substr(1));
    const int n = std::stoi(m.substr(m.find(':') + 1));
    ASSERT_EQ(m, message(t, n)) << "a message was cut by another";
    EXPECT_EQ(n, next[t]++) << "thread " << t << " out of order";
    pos = end + 1;
  }
}

// The deadline counts in ticks: the write fails once the test has moved the clock past it.
TEST_F(SerialDeviceTest, AWaitedWriteThatMissesItsDeadlineFails) {
  ManualTicks ticks;
  COMMTIMEOUTS timeouts;
  timeouts.WriteTotalTimeoutConstant = 200;
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  const std::string big(1 << 20, 'z');  // far more than the modem side buffers without reading
  uint32_t written = 0;
  std::future<std::pair<bool, int>> writer = std::async(std::launch::async, [&] {
    const bool ok = WriteComm(handle_, big.data(), static_cast<uint32_t>(big.size()), written);
    return std::make_pair(ok, ok ? 0 : GetLastError());
  });
  AwaitQueuedOutput();
  ticks.Advance(200);
  ASSERT_EQ(writer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(writer.get(), std::make_pair(false, ETIMEDOUT));
  EXPECT_LT(written, big.size());

  // The rest was dropped, not left to go out later behind the next command.
  EXPECT_EQ(pty_.Read(written).size(), written);
  EXPECT_EQ(pty_.ReadFor(200), "");
  ASSERT_TRUE(WriteComm(handle_, "AT\r", 3, written));
  EXPECT_EQ(pty_.Read(3), "AT\r");
}

TEST_F(SerialDeviceTest, ClosingTheHandleEndsAWriteThatCannotFinish) {
  ASSERT_TRUE(SetCommTimeouts(handle_, COMMTIMEOUTS{}));  // no time-outs: only the close can end it
  std::future<std::pair<bool, int>> writer = WriteBigInBackground('w');
  AwaitQueuedOutput();  // the write is under way, or the close would meet none
  EXPECT_EQ(writer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(CloseHandle(handle_));
  handle_ = INVALID_HANDLE_VALUE;
  ASSERT_EQ(writer.wait_for(kLongWait), std::future_status::ready);
  EXPECT_EQ(writer.get(), std::make_pair(false, EBADF));
}

TEST_F(SerialDeviceTest, ReadsHonourTheReadTimeouts) {
  COMMTIMEOUTS timeouts;
  timeouts.ReadTotalTimeoutConstant = 100;
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  char buffer[16];
  uint32_t got = 99;
  ASSERT_TRUE(ReadComm(handle_, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);  // a time-out is no failure; the count says what came

  timeouts.ReadTotalTimeoutConstant = 5000;  // a read that gets its count returns long before
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  ASSERT_TRUE(pty_.Write("ABCDEF"));
  ASSERT_TRUE(ReadComm(handle_, buffer, 4, got));
  EXPECT_EQ(std::string(buffer, got), "ABCD");
  ASSERT_TRUE(ReadComm(handle_, buffer, 2, got));
  EXPECT_EQ(std::string(buffer, got), "EF");

  // Interval MAXDWORD with no totals: whatever is there, at once.
  timeouts = COMMTIMEOUTS{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  ASSERT_TRUE(ReadComm(handle_, buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
}

TEST_F(SerialDeviceTest, PurgeAbortsAReadAndClearsTheInput) {
  ASSERT_TRUE(SetCommTimeouts(handle_, COMMTIMEOUTS{}));  // no time-outs: the read waits for all it asked
  std::future<std::pair<bool, int>> reader = std::async(std::launch::async, [handle = handle_] {
    char buffer[8];
    uint32_t got = 0;
    const bool ok = ReadComm(handle, buffer, sizeof buffer, got);
    return std::make_pair(ok, ok ? 0 : GetLastError());
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
  // An abort ends the reads under way, and nothing shows when the reader's has begun: the purge goes again
  // until the read has ended.
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(PurgeComm(handle_, PURGE_RXABORT));
    ended = reader.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
  }
  if (!ended) {
    CloseHandle(handle_);  // a read the purges missed must not keep the test waiting for ever
    handle_ = INVALID_HANDLE_VALUE;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(reader.get(), std::make_pair(false, ECANCELED));

  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR));
  WaitNow(handle_);
  ASSERT_TRUE(pty_.Write("stale"));
  EXPECT_EQ(WaitNow(handle_).Events, EV_RXCHAR);
  ASSERT_TRUE(PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR));
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_EQ(stat.cbInQue, 0u);
  ASSERT_TRUE(pty_.Write("new"));
  EXPECT_EQ(WaitNow(handle_).Events, EV_RXCHAR);
}

TEST_F(SerialDeviceTest, PurgeDropsQueuedUnwaitedWrites) {
  const std::string big(1 << 20, 'q');
  ASSERT_TRUE(WriteCommNoWait(handle_, big.data(), static_cast<uint32_t>(big.size())));
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  ASSERT_GT(stat.cbOutQue, 0u);
  // What the driver has taken (a pseudo-terminal keeps no output queue of its own); the clear drops what
  // of it the modem side has not received yet.
  const size_t taken = big.size() - stat.cbOutQue;
  ASSERT_TRUE(PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_EQ(stat.cbOutQue, 0u);
  // Nothing of the dropped rest goes before the next line.
  const std::string seen = WriteWhileTheModemReads("AT\r");
  ASSERT_TRUE(seen.ends_with("AT\r")) << seen.size();
  EXPECT_EQ(seen.find_first_not_of('q'), seen.size() - 3);
  EXPECT_LE(seen.size() - 3, taken);
}

TEST_F(SerialDeviceTest, PurgeEndsAWaitedWriteThatCannotFinish) {
  ASSERT_TRUE(SetCommTimeouts(handle_, COMMTIMEOUTS{}));  // no time-outs: only the purge can end it
  std::future<std::pair<bool, int>> writer = WriteBigInBackground('p');
  AwaitQueuedOutput();  // or there would be nothing to abort
  ASSERT_TRUE(PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR));
  const bool ended = writer.wait_for(kLongWait) == std::future_status::ready;
  if (!ended) {
    CloseHandle(handle_);  // a write the purge missed must not keep the test waiting for ever
    handle_ = INVALID_HANDLE_VALUE;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(writer.get(), std::make_pair(false, ECANCELED));

  // What the driver had taken before the purge, and nothing of the cancelled rest, goes before the next line.
  const std::string seen = WriteWhileTheModemReads("AT\r");
  ASSERT_TRUE(seen.ends_with("AT\r")) << seen.size();
  EXPECT_EQ(seen.find_first_not_of('p'), seen.size() - 3);
  EXPECT_LT(seen.size() - 3, kBigWrite);
}

TEST_F(SerialDeviceTest, CancelDropsOnlyTheCallingThreadsUnwaitedWrites) {
  // The big write fills the driver and leaves its rest queued; the other thread's bytes queue behind it.
  const std::string big(1 << 20, 'c');
  ASSERT_TRUE(WriteCommNoWait(handle_, big.data(), static_cast<uint32_t>(big.size())));
  std::thread other([&] { WriteCommNoWait(handle_, "other", 5); });
  other.join();
  // Nothing drains without a waiting thread: what the driver has taken now (a pseudo-terminal keeps no
  // output queue of its own) is all of the big write that reaches the modem.
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  ASSERT_GT(stat.cbOutQue, 5u);
  const size_t taken = big.size() - (stat.cbOutQue - 5);
  ASSERT_TRUE(CancelCommIo(handle_));
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_EQ(stat.cbOutQue, 5u);

  // The next write sends what is still queued first: the other thread's bytes, not the cancelled rest.
  EXPECT_EQ(WriteWhileTheModemReads("AT\r"), std::string(taken, 'c') + "otherAT\r");
}

TEST_F(SerialDeviceTest, APseudoTerminalsMissingModemLinesFailNothing) {
  uint32_t status = 0xFFFF;
  ASSERT_TRUE(GetCommModemStatus(handle_, status));
  EXPECT_EQ(status, 0u);
  for (uint32_t function : {SETDTR, CLRDTR, SETRTS, CLRRTS, SETBREAK, CLRBREAK, SETXON}) {
    EXPECT_TRUE(EscapeCommFunction(handle_, function)) << function;
  }
  EXPECT_FALSE(EscapeCommFunction(handle_, 99));
  EXPECT_EQ(GetLastError(), EINVAL);

  uint32_t errors = 0xFF;
  ASSERT_TRUE(ClearCommError(handle_, &errors, nullptr));
  EXPECT_EQ(errors, 0u);

  // Line and error events cannot be watched here; the wait still serves the rest of its mask.
  ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_ERR | EV_BREAK));
  uint32_t mask = 0;
  ASSERT_TRUE(GetCommMask(handle_, mask));
  EXPECT_EQ(mask, EV_RXCHAR | EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_ERR | EV_BREAK);
  WaitNow(handle_);
  ASSERT_TRUE(pty_.Write("x"));
  EXPECT_EQ(WaitNow(handle_).Events, EV_RXCHAR);
}

TEST_F(SerialDeviceTest, QueueSizesAndTimeoutsAreKept) {
  EXPECT_TRUE(SetupComm(handle_, 8192, 8192));
  COMMTIMEOUTS timeouts{1, 2, 3, 4, 5};
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  COMMTIMEOUTS back;
  ASSERT_TRUE(GetCommTimeouts(handle_, back));
  EXPECT_EQ(std::memcmp(&back, &timeouts, sizeof back), 0);
}

TEST(SerialDeviceHandles, ACallOnAHandleThatIsNoOpenPortFailsAsAnInvalidHandle) {
  const THandle bogus = 0x7FFFFFF;
  DCB dcb;
  COMMTIMEOUTS timeouts;
  uint32_t value = 0;
  char buffer[4];
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"SetCommState", [&] { return SetCommState(bogus, dcb); }},
      {"GetCommState", [&] { return GetCommState(bogus, dcb); }},
      {"SetupComm", [&] { return SetupComm(bogus, 1, 1); }},
      {"SetCommTimeouts", [&] { return SetCommTimeouts(bogus, timeouts); }},
      {"GetCommTimeouts", [&] { return GetCommTimeouts(bogus, timeouts); }},
      {"ClearCommError", [&] { return ClearCommError(bogus, &value, nullptr); }},
      {"PurgeComm", [&] { return PurgeComm(bogus, PURGE_RXCLEAR); }},
      {"EscapeCommFunction", [&] { return EscapeCommFunction(bogus, SETDTR); }},
      {"GetCommModemStatus", [&] { return GetCommModemStatus(bogus, value); }},
      {"SetCommMask", [&] { return SetCommMask(bogus, EV_RXCHAR); }},
      {"GetCommMask", [&] { return GetCommMask(bogus, value); }},
      {"WaitCommEvent", [&] { return WaitCommEvent(bogus, value); }},
      {"WakeCommEvent", [&] { return WakeCommEvent(bogus); }},
      {"WriteComm", [&] { return WriteComm(bogus, "a", 1, value); }},
      {"WriteCommNoWait", [&] { return WriteCommNoWait(bogus, "a", 1); }},
      {"ReadComm", [&] { return ReadComm(bogus, buffer, 1, value); }},
      {"CancelCommIo", [&] { return CancelCommIo(bogus); }},
  };
  for (const auto& [name, call] : calls) {
    SetLastError(0);
    EXPECT_FALSE(call()) << name;
    EXPECT_EQ(GetLastError(), EBADF) << name;
  }
}

TEST(UartLines, ModemLinesAndTheirChanges) {
  EXPECT_EQ(ModemStatusBits(0), 0u);
  EXPECT_EQ(ModemStatusBits(TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR | TIOCM_DTR | TIOCM_RTS),
            MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);

  struct Change {
    int before;
    int now;
    uint32_t events;
  } changes[] = {
      {0, 0, 0},
      {0, TIOCM_CTS, EV_CTS},
      {TIOCM_CTS, 0, EV_CTS},
      {TIOCM_DSR, TIOCM_CAR, EV_DSR | EV_RLSD},
      {0, TIOCM_RNG, EV_RING},
      {TIOCM_RNG, 0, 0},          // the ring indicator going off is no ring
      {TIOCM_DTR, TIOCM_RTS, 0},  // our own outputs are no events
  };
  for (const Change& c : changes) {
    EXPECT_EQ(LineChangeEvents(c.before, c.now), c.events) << c.before << " -> " << c.now;
  }
}

TEST(UartLines, ErrorCountersThatMove) {
  serial_icounter_struct before{};
  before.frame = 5;
  before.brk = 1;
  before.rx = 100;
  serial_icounter_struct now = before;
  now.rx = 200;  // received bytes are no error
  EXPECT_EQ(CounterErrors(before, now), 0u);
  EXPECT_EQ(CounterEvents(before, now), 0u);

  now.frame = 6;
  now.overrun = 1;
  EXPECT_EQ(CounterErrors(before, now), CE_FRAME | CE_OVERRUN);
  EXPECT_EQ(CounterEvents(before, now), EV_ERR);

  now = before;
  now.brk = 2;
  now.buf_overrun = 3;
  now.parity = 1;
  EXPECT_EQ(CounterErrors(before, now), CE_BREAK | CE_RXOVER | CE_RXPARITY);
  EXPECT_EQ(CounterEvents(before, now), EV_ERR | EV_BREAK);

  before.frame = INT32_MAX;  // a counter that wraps still counts as moved
  now = before;
  now.frame = INT32_MIN;
  EXPECT_EQ(CounterErrors(before, now), CE_FRAME);
}

TEST(DefaultCommConfig, EveryComPortStartsFromTheSameRecord) {
  COMMCONFIG config;
  config.dwSize = 0;
  config.dcb.DCBlength = 0;
  uint32_t size = sizeof config;
  ASSERT_TRUE(GetDefaultCommConfig("COM1", &config, &size));
  EXPECT_EQ(size, 52u);
  EXPECT_EQ(config.dwSize, 52u);
  EXPECT_EQ(config.dcb.DCBlength, 28u);
  EXPECT_EQ(config.dcb.BaudRate, 9600u);
  EXPECT_EQ(config.dcb.ByteSize, 8);
  EXPECT_EQ(config.dcb.Flags & kDcbBinary, kDcbBinary);
  EXPECT_TRUE(GetDefaultCommConfig("com12", &config, &size));

  size = 10;
  EXPECT_FALSE(GetDefaultCommConfig("COM1", &config, &size));
  EXPECT_EQ(GetLastError(), ENOBUFS);
  EXPECT_EQ(size, 52u);
  for (const char* name : {"LPT1", "COM", "COM0", "COM1x"}) {
    size = sizeof config;
    EXPECT_FALSE(GetDefaultCommConfig(name, &config, &size)) << name;
  }
}

}  // namespace
}  // namespace gsm
