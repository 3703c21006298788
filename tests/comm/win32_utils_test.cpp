#include "gsm/comm/win32_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gsm/platform/com_port_map.h"
#include "gsm/platform/comm_api.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/waitable_event.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::PtyPair;
using test::ScopedEnv;

TEST(ComPortName, IsComAndTheNumber) {
  EXPECT_EQ(ComPortName(1), "COM1");
  EXPECT_EQ(ComPortName(12), "COM12");
  EXPECT_EQ(ComPortName(65535), "COM65535");
}

TEST(ForegroundWindowHandle, ThereIsNone) {
  EXPECT_EQ(ForegroundWindowHandle(), 0u);
}

TEST(LastErrorText, IsTheSystemTextOfTheThreadsLastErrorTrimmed) {
  SetLastError(ETIMEDOUT);
  EXPECT_EQ(LastErrorText(), "Connection timed out");
  SetLastError(EBUSY);
  EXPECT_EQ(LastErrorText(), "Device or resource busy");
  for (int error = 0; error < 140; ++error) {
    SetLastError(error);
    const std::string text = LastErrorText();
    ASSERT_FALSE(text.empty()) << error;
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << error;
    EXPECT_NE(text.back(), '.') << error;
  }
}

TEST(LastErrorText, EachThreadKeepsItsOwn) {
  SetLastError(ENOENT);
  std::thread other([] { SetLastError(EIO); });
  other.join();
  EXPECT_EQ(LastErrorText(), "No such file or directory");
}

TEST(LoadResourceText, FindsANameWithoutRegardToCase) {
  const std::string text = LoadResourceText("GSM_AT_RESPONSES");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(LoadResourceText("gsm_at_responses"), text);
  EXPECT_EQ(LoadResourceText("Gsm_At_Responses"), text);
}

TEST(LoadResourceText, AnUnknownNameGivesNothing) {
  EXPECT_EQ(LoadResourceText("GSM_NO_SUCH_PROFILE"), "");
  EXPECT_EQ(LoadResourceText(""), "");
  EXPECT_EQ(LoadResourceText("GSM_AT_RESPONSES.txt"), "");
}

TEST(OpenComPort, OpensTheTtyTheMapGivesTheNumber) {
  PtyPair pty(12);
  const THandle handle = OpenComPort(12);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << LastErrorText();

  // The port is not shared: a second open is refused with a text that can stand inside a message.
  EXPECT_EQ(OpenComPort(12), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), EBUSY);
  EXPECT_EQ(LastErrorText(), "Device or resource busy");
  CloseHandle(handle);
}

TEST(OpenComPort, NumbersTheMapLacksOrRefusesFail) {
  PtyPair pty(3);
  EXPECT_EQ(OpenComPort(4), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ENOENT);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("gsm-open-regular-file-" + std::to_string(::getpid()));
  std::ofstream(file) << "not a port";
  {
    ScopedEnv env(kSerialPortsVariable, "5=" + file.string() + ";6=/dev/null");
    EXPECT_EQ(OpenComPort(5), INVALID_HANDLE_VALUE);  // a regular file never makes it into the map
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_EQ(OpenComPort(6), INVALID_HANDLE_VALUE);  // a character device that is no tty
    EXPECT_EQ(GetLastError(), ENOTTY);
    env.Set("garbage");
    EXPECT_EQ(OpenComPort(6), INVALID_HANDLE_VALUE);
  }
  std::filesystem::remove(file);
}

class PortTransfers : public testing::Test {
 protected:
  void SetUp() override {
    handle_ = OpenComPort(pty_.Port());
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << LastErrorText();
  }
  void TearDown() override {
    StopWaitThread();
    CloseHandle(handle_);
  }

  // The port's wait thread: it drains what the unwaited writes could not hand the driver at once.
  void StartWaitThread() {
    ASSERT_TRUE(SetCommMask(handle_, EV_RXCHAR | EV_TXEMPTY));
    waiter_ = std::thread([this] {
      uint32_t events = 0;
      while (!stop_.load() && WaitCommEvent(handle_, events)) {
      }
    });
  }
  void StopWaitThread() {
    stop_.store(true);
    WakeCommEvent(handle_);
    if (waiter_.joinable()) waiter_.join();
  }

  OVERLAPPED Record() {
    OVERLAPPED record;
    record.Internal = 1;
    record.InternalHigh = 2;
    record.Offset = 3;
    record.OffsetHigh = 4;
    record.hEvent = &event_;
    return record;
  }

  PtyPair pty_{7};
  THandle handle_ = INVALID_HANDLE_VALUE;
  WaitableEvent event_;
  std::atomic<bool> stop_{false};
  std::thread waiter_;
};

TEST_F(PortTransfers, AnUnwaitedWriteReturnsAtOnceAndTheBytesArriveInOrder) {
  StartWaitThread();
  OVERLAPPED record = Record();
  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    std::string command = "AT+CMGR=" + std::to_string(i) + std::string(100, '.') + "\r";
    ASSERT_TRUE(
        WriteOverlappedNoWait(handle_, command.data(), static_cast<uint32_t>(command.size()), record));
    expected += command;
    command.assign(command.size(), '#');  // the caller lets go of its bytes at once
  }
  EXPECT_EQ(record.Offset, 0u);
  EXPECT_EQ(record.hEvent, &event_);
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_GT(stat.cbOutQue, 0u) << "the modem read nothing yet, so the writes cannot all have gone out";

  EXPECT_EQ(pty_.Read(expected.size(), 30000), expected);
  StopWaitThread();
}

TEST_F(PortTransfers, AWaitedWriteReturnsWhenEveryByteWentOut) {
  OVERLAPPED record = Record();
  ASSERT_TRUE(WriteOverlappedWait(handle_, "ATZ\r", 4, record));
  EXPECT_EQ(record.Internal, 0u);
  EXPECT_EQ(record.InternalHigh, 4u);
  EXPECT_EQ(record.Offset, 0u);
  EXPECT_EQ(record.OffsetHigh, 0u);
  EXPECT_EQ(record.hEvent, &event_);
  EXPECT_EQ(pty_.Read(4), "ATZ\r");
}

TEST_F(PortTransfers, AWaitedWriteThatTimesOutFailsAndKeepsItsError) {
  COMMTIMEOUTS timeouts;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 150;
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  const std::string big(1 << 20, 'A');  // the modem reads nothing: as if it held CTS low
  OVERLAPPED record = Record();
  EXPECT_FALSE(WriteOverlappedWait(handle_, big.data(), static_cast<uint32_t>(big.size()), record));
  EXPECT_LT(record.InternalHigh, big.size());
  EXPECT_EQ(GetLastError(), ETIMEDOUT);

  // Later successful I/O leaves the reason in place for the caller's error report.
  DCB dcb;
  ASSERT_TRUE(GetCommState(handle_, dcb));
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_EQ(GetLastError(), ETIMEDOUT);
  EXPECT_EQ(LastErrorText(), "Connection timed out");
}

TEST_F(PortTransfers, AWaitedReadReportsWhatItGot) {
  COMMTIMEOUTS timeouts;
  timeouts.ReadTotalTimeoutMultiplier = 100;
  ASSERT_TRUE(SetCommTimeouts(handle_, timeouts));
  ASSERT_TRUE(pty_.Write("OK\r\n"));
  char buffer[64];
  uint32_t got = 0;
  OVERLAPPED record = Record();
  ASSERT_TRUE(ReadOverlappedWait(handle_, buffer, 4, record, got));
  EXPECT_EQ(std::string(buffer, got), "OK\r\n");
  EXPECT_EQ(record.InternalHigh, 4u);

  // Asked for more than comes: success with the short count once the time-outs pass.
  ASSERT_TRUE(pty_.Write("ERR"));
  ASSERT_TRUE(ReadOverlappedWait(handle_, buffer, 5, record, got));
  EXPECT_EQ(std::string(buffer, got), "ERR");
}

TEST_F(PortTransfers, CancelDropsTheCallersQueuedWrites) {
  const std::string big(1 << 20, 'B');
  OVERLAPPED record = Record();
  ASSERT_TRUE(WriteOverlappedNoWait(handle_, big.data(), static_cast<uint32_t>(big.size()), record));
  EXPECT_TRUE(CancelPortIo(handle_));
  COMSTAT stat;
  ASSERT_TRUE(ClearCommError(handle_, nullptr, &stat));
  EXPECT_LT(stat.cbOutQue, big.size());
  pty_.ReadFor(200);
  ASSERT_TRUE(WriteOverlappedWait(handle_, "AT\r", 3, record));
  EXPECT_EQ(pty_.Read(3), "AT\r");
}

TEST(PortTransfersOnAClosedHandle, FailAsAnInvalidHandle) {
  OVERLAPPED record;
  char buffer[4];
  uint32_t got = 0;
  EXPECT_FALSE(WriteOverlappedWait(INVALID_HANDLE_VALUE, "a", 1, record));
  EXPECT_EQ(GetLastError(), EBADF);
  EXPECT_FALSE(WriteOverlappedNoWait(INVALID_HANDLE_VALUE, "a", 1, record));
  EXPECT_FALSE(ReadOverlappedWait(INVALID_HANDLE_VALUE, buffer, 1, record, got));
  EXPECT_FALSE(CancelPortIo(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), EBADF);
}

}  // namespace
}  // namespace gsm
