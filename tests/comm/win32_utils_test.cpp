/*
 * Tests the POSIX forms of the Windows helpers: COM port names, the last-error text kept per
 * thread, resource lookup that ignores case, opening ports through the port map, and the
 * overlapped transfer wrappers. Errors are errno values read back through GetLastError and
 * LastErrorText. Pseudo-terminal pairs and a scoped environment variable stand in for real serial
 * devices and their map, so no hardware is needed.
 */
#include "gsm/comm/win32_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
  // The number is written as given, with no padding and no cap at small port numbers.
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
  // Sweeps codes 0 to 139 so the trim holds for every system text: never empty, no trailing space
  // or control byte, no final full stop.
  for (int error = 0; error < 140; ++error) {
    SetLastError(error);
    const std::string text = LastErrorText();
    ASSERT_FALSE(text.empty()) << error;
    // Cast to unsigned char so a byte above 127 compares as large instead of negative.
    EXPECT_GT(static_cast<unsigned char>(text.back()), 32) << error;
    EXPECT_NE(text.back(), '.') << error;
  }
}

TEST(LastErrorText, EachThreadKeepsItsOwn) {
  SetLastError(ENOENT);
  // The other thread's EIO must leave this thread's ENOENT untouched.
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
  // The name must match whole, so an added file extension makes it unknown.
  EXPECT_EQ(LoadResourceText("GSM_AT_RESPONSES.txt"), "");
}

TEST(OpenComPort, OpensTheTtyTheMapGivesTheNumber) {
  // The pair stands as port 12 for the map for as long as it lives.
  PtyPair pty(12);
  const THandle handle = OpenComPort(12);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << LastErrorText();

  // The port is not shared: a second open is refused with a text that can stand inside a message.
  EXPECT_EQ(OpenComPort(12), INVALID_HANDLE_VALUE);
  // A refused second open reports EBUSY, whose text is checked as it would appear in a message.
  EXPECT_EQ(GetLastError(), EBUSY);
  EXPECT_EQ(LastErrorText(), "Device or resource busy");
  CloseHandle(handle);
}

TEST(OpenComPort, NumbersTheMapLacksOrRefusesFail) {
  PtyPair pty(3);
  // Only number 3 is mapped here, so 4 fails with ENOENT.
  EXPECT_EQ(OpenComPort(4), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ENOENT);

  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("gsm-open-regular-file-" + std::to_string(::getpid()));
  std::ofstream(file) << "not a port";
  {
    // The map value is a list of number=path pairs separated by semicolons.
    ScopedEnv env(kSerialPortsVariable, "5=" + file.string() + ";6=/dev/null");
    EXPECT_EQ(OpenComPort(5), INVALID_HANDLE_VALUE);  // a regular file never makes it into the map
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_EQ(OpenComPort(6), INVALID_HANDLE_VALUE);  // a character device that is no tty
    EXPECT_EQ(GetLastError(), ENOTTY);
    // A value that does not parse leaves 6 unmapped; only the failure is checked here, not its
    // code.
    env.Set("garbage");
    EXPECT_EQ(OpenComPort(6), INVALID_HANDLE_VALUE);
  }
  std::filesystem::remove(file);
}

// The transfers themselves belong to the serial device; the wrappers only fill the caller's record: the
// result fields cleared, the count transferred in InternalHigh, the event left alone.
TEST(PortTransfers, TheWrappersFillTheTransferRecord) {
  PtyPair pty(7);
  const THandle handle = OpenComPort(pty.Port());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << LastErrorText();
  WaitableEvent event;
  // Each record starts with nonzero result and offset fields, so that the wrappers' clearing
  // shows, and with an event that must come back unchanged.
  auto record = [&event] {
    OVERLAPPED r;
    r.Internal = 1;
    r.InternalHigh = 2;
    r.Offset = 3;
    r.OffsetHigh = 4;
    r.hEvent = &event;
    return r;
  };

  OVERLAPPED waited = record();
  ASSERT_TRUE(WriteOverlappedWait(handle, "ATZ\r", 4, waited));
  EXPECT_EQ(waited.Internal, 0u);
  EXPECT_EQ(waited.InternalHigh, 4u);
  EXPECT_EQ(waited.Offset, 0u);
  EXPECT_EQ(waited.OffsetHigh, 0u);
  EXPECT_EQ(waited.hEvent, &event);
  EXPECT_EQ(pty.Read(4), "ATZ\r");

  OVERLAPPED unwaited = record();
  // InternalHigh is not checked for the write that does not wait; the cleared fields and the kept
  // event are.
  ASSERT_TRUE(WriteOverlappedNoWait(handle, "AT\r", 3, unwaited));
  EXPECT_EQ(unwaited.Internal, 0u);
  EXPECT_EQ(unwaited.Offset, 0u);
  EXPECT_EQ(unwaited.OffsetHigh, 0u);
  EXPECT_EQ(unwaited.hEvent, &event);
  EXPECT_EQ(pty.Read(3), "AT\r");

  COMMTIMEOUTS timeouts;
  timeouts.ReadTotalTimeoutMultiplier = 100;
  ASSERT_TRUE(SetCommTimeouts(handle, timeouts));
  // The reply is already waiting in the pseudo-terminal before the read, so a read of 4 bytes
  // finds all of it and reports the count in got.
  ASSERT_TRUE(pty.Write("OK\r\n"));
  char buffer[64];
  uint32_t got = 0;
  OVERLAPPED read = record();
  ASSERT_TRUE(ReadOverlappedWait(handle, buffer, 4, read, got));
  EXPECT_EQ(std::string(buffer, got), "OK\r\n");
  EXPECT_EQ(read.Internal, 0u);
  EXPECT_EQ(read.InternalHigh, 4u);
  EXPECT_EQ(read.Offset, 0u);
  EXPECT_EQ(read.hEvent, &event);
  CloseHandle(handle);
}

}  // namespace
}  // namespace gsm
