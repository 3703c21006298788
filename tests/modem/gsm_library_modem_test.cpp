// The exported functions of the loaded libgsmmodem.so against the scripted modem on a pseudo-terminal:
// the ready test, device queries, reading, inspecting, deleting, clearing and sending messages, the host
// callbacks, calls nested in a library wait, made from a callback or from another thread, a host that only
// polls, finalising with the port open and a modem that is unplugged.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gsm/modem/pdu_sms.h"
#include "gsm/platform/codepage_1251.h"
#include "tests/support/gsm_library.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

using test::GsmLibrary;
using test::Reaction;
using test::ScriptedModem;
using test::ServiceUntil;

constexpr int kPort = 3;
constexpr const char* kSender = "+79001234567";

const GsmLibrary& Lib() {
  return GsmLibrary::Get();
}

bool WaitReady() {
  return ServiceUntil([] { return Lib().Gsm_IsModemReady() == GSM_OK; });
}

// What the host callbacks received; they run on the library's threads.
struct Callbacks {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::pair<int32_t, int32_t>> Sms;
  std::vector<std::pair<std::string, int32_t>> Rings;
  int OtherRings = 0;

  void Clear() {
    std::lock_guard lock(Mutex);
    Sms.clear();
    Rings.clear();
    OtherRings = 0;
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(Mutex);
    return Changed.wait_for(lock, std::chrono::seconds(10), pred);
  }
} callbacks;

void GSM_CALL OnSms(int32_t memType, int32_t index) {
  std::lock_guard lock(callbacks.Mutex);
  callbacks.Sms.emplace_back(memType, index);
  callbacks.Changed.notify_all();
}

void GSM_CALL OnRing(const char* data, int32_t length) {
  std::lock_guard lock(callbacks.Mutex);
  callbacks.Rings.emplace_back(std::string(data), length);
  callbacks.Changed.notify_all();
}

void GSM_CALL OnOtherRing(const char*, int32_t) {
  std::lock_guard lock(callbacks.Mutex);
  ++callbacks.OtherRings;
  callbacks.Changed.notify_all();
}

// The answers of calls that a host timer makes inside a library wait.
struct Nested {
  int32_t Read = 0;
  int32_t Ready = 0;
  int32_t Final = 0;
  bool Ran = false;
};
struct NestedOpen {
  bool Closed = false;  // the port was seen closed first
  int32_t Answer = 0;
  bool Ran = false;
};

// The modem is up before the library initialises; each test opens the port (or not) itself.
class ModemLibrary : public testing::Test {
 protected:
  void SetUp() override {
    callbacks.Clear();
    ASSERT_EQ(Lib().Gsm_Initialization(OnSms, OnRing), GSM_OK);
  }
  void TearDown() override {
    StopHostTimer();
    Lib().Gsm_Finalization();
  }

  void OpenReady() {
    ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
    ASSERT_TRUE(WaitReady());
  }

  // A timer of the host on the owner context, which the library services while it waits: every ms it
  // runs tick until tick answers false. What tick writes lives in the fixture, and a timer still running
  // when the test ends is removed then.
  void StartHostTimer(guint ms, std::function<bool()> tick) {
    StopHostTimer();
    hostTick_ = std::move(tick);
    hostTimer_ = g_timeout_add(ms, &ModemLibrary::HostTimerFired, this);
  }
  void StopHostTimer() {
    if (hostTimer_ != 0) g_source_remove(hostTimer_);
    hostTimer_ = 0;
  }

  std::optional<ScriptedModem> modem{std::in_place, kPort};
  // What the host timers of the tests below saw.
  Nested nested;  // the calls a timer made inside a library wait
  NestedOpen nestedOpen;

 private:
  static gboolean HostTimerFired(gpointer data) {
    auto* self = static_cast<ModemLibrary*>(data);
    if (self->hostTick_()) return G_SOURCE_CONTINUE;
    self->hostTimer_ = 0;
    return G_SOURCE_REMOVE;
  }

  std::function<bool()> hostTick_;
  guint hostTimer_ = 0;
};

std::string Read(int32_t memType, int32_t index, int32_t* result) {
  char buf[1024];
  std::memset(buf, 'x', sizeof buf);
  *result = Lib().Gsm_ReadFromMemory(memType, index, buf, 1023);
  return *result == GSM_OK ? std::string(buf) : std::string();
}

TEST_F(ModemLibrary, ReadyTestIsBusyWhileTheInitialisationRunsAndReadyAfter) {
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_PORT_NOT_OPEN);
  // The initialisation lasts until the test has looked: one of its answers waits for it.
  modem->Override("AT+CGMI", Reaction::Ok("ScriptedModem").Stalling(), 1);
  ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_BUSY);
  EXPECT_EQ(Lib().Gsm_IsPortOpen(), GSM_ERR_BUSY);
  char buf[32] = "untouched";
  EXPECT_EQ(Lib().Gsm_DeviceIMEI(buf, 31), GSM_ERR_BUSY);
  int32_t port = 0;
  uint32_t baud = 0, size = 0, timeout = 0;
  EXPECT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &baud, &size, &timeout), GSM_OK) << "settings while busy";
  EXPECT_EQ(port, kPort);
  ASSERT_TRUE(ServiceUntil([this] { return modem->WaitForStall(0); }));
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_BUSY);
  modem->Resume();
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(Lib().Gsm_IsPortOpen(), GSM_OK);
}

TEST_F(ModemLibrary, DeviceTextsFollowTheBufferRule) {
  OpenReady();
  const test::ModemIdentity id;
  struct Case {
    int32_t (*Fn)(char*, uint32_t);
    std::string Text;
  };
  const Case cases[] = {{Lib().Gsm_DeviceManufacturer, id.Manufacturer},
                        {Lib().Gsm_DeviceName, id.Model},
                        {Lib().Gsm_DeviceVersion, id.Revision},
                        {Lib().Gsm_DeviceIMEI, id.Imei}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    char buf[64];
    const auto size = static_cast<uint32_t>(c.Text.size());
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.Fn(buf, size - 1), GSM_ERR_COMMON_BUF_TOOSMALL);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x')) << "the buffer stays untouched";
    EXPECT_EQ(c.Fn(buf, size), GSM_OK);
    EXPECT_EQ(std::string(buf), c.Text);
    EXPECT_EQ(c.Fn(nullptr, size), GSM_ERR_COMMON_BUF_NIL);
  }
}

TEST_F(ModemLibrary, AFailedDeviceQueryGivesTheEmptyTextWhichSizeZeroTakes) {
  modem->Override("AT+CGMI", Reaction::Error());
  OpenReady();
  char buf[4] = "xxx";
  EXPECT_EQ(Lib().Gsm_DeviceManufacturer(buf, 0), GSM_OK);
  EXPECT_STREQ(buf, "");
}

TEST_F(ModemLibrary, BatterySignalAndPinStatusAreQueried) {
  modem->SetBattery(1, 75);
  modem->SetSignal(20, 0);
  OpenReady();
  int32_t value = -1;
  EXPECT_EQ(Lib().Gsm_BatteryIsCharging(&value), GSM_OK);
  EXPECT_EQ(value, 1) << "the flag of the initialisation's query";
  modem->SetBattery(0, 40);
  EXPECT_EQ(Lib().Gsm_BatteryLevel(&value), GSM_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(Lib().Gsm_BatteryIsCharging(&value), GSM_OK);
  EXPECT_EQ(value, 0);
  modem->SetSignal(12, 0);
  EXPECT_EQ(Lib().Gsm_SignalQuality(&value), GSM_OK);
  EXPECT_EQ(value, 12);
  char status[16];
  EXPECT_EQ(Lib().Gsm_PINStatus(status, 15), GSM_OK);
  EXPECT_STREQ(status, "READY");
}

// Lines that modems put in front of a reply, or between its head line and its final result, on their own.
const char* const kStrayLines[] = {"+CREG: 1", "+CUSD: 0,\"Balance: 10.00\",15", "NO CARRIER",
                                   "UNDER-VOLTAGE WARNNING"};

TEST_F(ModemLibrary, DeviceTextsCarryNoLineOfTheModemsOwn) {
  const char* const commands[] = {"AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN"};
  for (size_t i = 0; i < std::size(commands); ++i)
    modem->Override(commands[i], Reaction::Normal().WithInjected(test::urc::Line(kStrayLines[i]), 0), 1);
  OpenReady();
  const test::ModemIdentity id;
  char buf[64];
  ASSERT_EQ(Lib().Gsm_DeviceManufacturer(buf, 63), GSM_OK);
  EXPECT_STREQ(buf, id.Manufacturer.c_str());
  ASSERT_EQ(Lib().Gsm_DeviceName(buf, 63), GSM_OK);
  EXPECT_STREQ(buf, id.Model.c_str());
  ASSERT_EQ(Lib().Gsm_DeviceVersion(buf, 63), GSM_OK);
  EXPECT_STREQ(buf, id.Revision.c_str());
  ASSERT_EQ(Lib().Gsm_DeviceIMEI(buf, 63), GSM_OK);
  EXPECT_STREQ(buf, id.Imei.c_str());
}

TEST_F(ModemLibrary, RepliesAreReadFromTheirHeadWhateverLineStandsBeforeIt) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "hello"));
  ASSERT_TRUE(modem->StoreDeliver("SM", 2, kSender, "world"));
  modem->SetBattery(0, 40);
  modem->SetSignal(17, 99);
  OpenReady();
  for (const char* stray : kStrayLines) {
    SCOPED_TRACE(stray);
    const Reaction inFront = Reaction::Normal().WithInjected(test::urc::Line(stray), 0);
    for (const char* command : {"AT+CPMS=*", "AT+CMGR=1", "AT+CSQ", "AT+CBC"})
      modem->Override(command, inFront, 1);
    // After the status line, before the final result.
    modem->Override("AT+CPIN?", Reaction::Normal().WithInjected(test::urc::Line(stray), 16), 1);

    int32_t used = -5, total = -5;
    EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total), GSM_OK);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(total, 20);
    int32_t result = 0;
    EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "hello");
    EXPECT_EQ(result, GSM_OK);
    int32_t value = -5;
    EXPECT_EQ(Lib().Gsm_SignalQuality(&value), GSM_OK);
    EXPECT_EQ(value, 17);
    EXPECT_EQ(Lib().Gsm_BatteryLevel(&value), GSM_OK);
    EXPECT_EQ(value, 40);
    char status[16];
    EXPECT_EQ(Lib().Gsm_PINStatus(status, 15), GSM_OK);
    EXPECT_STREQ(status, "READY");
  }
}

// A final error, a numbered one: each a failed query, whose outs keep what the function wrote before asking
// (Gsm_SignalQuality writes nothing, the others their 0). A reply to another command: see the step tests.
TEST_F(ModemLibrary, FailedQueriesAnswerAFailureAndLeaveTheOuts) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "hello"));
  modem->SetBattery(0, 40);
  modem->SetSignal(17, 99);
  OpenReady();
  const Reaction failures[] = {
      Reaction::Error(),
      Reaction::Raw("\r\n+CMS ERROR: 500\r\n"),
      Reaction::Raw("\r\n+CME ERROR: 100\r\n"),
  };
  for (size_t i = 0; i < std::size(failures); ++i) {
    SCOPED_TRACE(i);
    for (const char* command : {"AT+CPMS=*", "AT+CSQ", "AT+CBC", "AT+CPIN?"})
      modem->Override(command, failures[i], 1);
    int32_t used = -5, total = -5;
    EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total), GSM_ERR_PORT_NOT_OPEN);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(total, 0);
    int32_t value = -5;
    EXPECT_EQ(Lib().Gsm_SignalQuality(&value), GSM_ERR_PORT_NOT_OPEN);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(Lib().Gsm_BatteryLevel(&value), GSM_ERR_PORT_NOT_OPEN);
    EXPECT_EQ(value, 0);
    char status[16] = "untouched";
    EXPECT_EQ(Lib().Gsm_PINStatus(status, 15), GSM_ERR_PORT_NOT_OPEN);
    EXPECT_STREQ(status, "untouched");
  }
  // The next answers are good again, and so are the results.
  int32_t value = -5;
  EXPECT_EQ(Lib().Gsm_SignalQuality(&value), GSM_OK);
  EXPECT_EQ(value, 17);
}

TEST_F(ModemLibrary, OpenWithAPinEntersIt) {
  modem->RequirePin("1234");
  ASSERT_EQ(Lib().Gsm_Open(kPort, Lib().Gsm_PINEncode(1, 2, 3, 4)), GSM_OK);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(modem->GetPinState(), test::PinState::Ready);
  EXPECT_TRUE(modem->WaitForCommand("AT+CPIN=\"1234\"", 0).has_value());
}

TEST_F(ModemLibrary, OutsThatAreNilAreRefused) {
  OpenReady();
  int32_t n = 0;
  uint32_t u = 0;
  double d = 0;
  EXPECT_EQ(Lib().Gsm_SignalQuality(nullptr), GSM_ERR_COMMON_BUF_NIL);
  EXPECT_EQ(Lib().Gsm_GetCurrentPortSettings(&n, nullptr, &u, &u), GSM_ERR_COMMON_BUF_NIL);
  EXPECT_EQ(Lib().Gsm_PINStatus(nullptr, 10), GSM_ERR_COMMON_BUF_NIL);
  EXPECT_EQ(Lib().Gsm_GetMessageInfo(GSM_MEM_SIM, 1, nullptr, 0, nullptr, 0, nullptr, 0, &d, &n, &n, &n, &n,
                                     nullptr, &d, &n, &n),
            GSM_ERR_COMMON_BUF_NIL);
}

TEST_F(ModemLibrary, ReadsTheMessageOfTheRequestedMemoryAndIndex) {
  modem->SetFirstIndex(0);
  ASSERT_TRUE(modem->StoreDeliver("SM", 0, kSender, "Message zero"));
  ASSERT_TRUE(modem->StoreDeliver("ME", 4, kSender, "In the phone"));
  OpenReady();
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 0, &result), "Message zero");
  EXPECT_EQ(result, GSM_OK);
  const std::vector<std::string> commands = modem->Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[commands.size() - 2], "AT+CPMS=\"SM\",\"SM\"");
  EXPECT_EQ(commands.back(), "AT+CMGR=0") << "the index goes to the modem unchanged";

  EXPECT_EQ(Read(GSM_MEM_PHONE, 4, &result), "In the phone");
  EXPECT_EQ(Read(GSM_MEM_SIM, 5, &result), "");
  EXPECT_EQ(result, GSM_ERR_NO_MESSAGE) << "an empty slot";

  const size_t before = modem->CommandCount();
  EXPECT_EQ(Read(3, 0, &result), "");
  EXPECT_EQ(result, GSM_ERR_NO_MEM);
  EXPECT_EQ(modem->CommandCount(), before) << "a bad memory type sends nothing";

  modem->Override("AT+CMGR=0", Reaction::Error(), 1);
  EXPECT_EQ(Read(GSM_MEM_SIM, 0, &result), "");
  EXPECT_EQ(result, GSM_ERR_NO_MESSAGE) << "a refused read after a good one gives no old message";

  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 0, buf, 11), GSM_ERR_COMMON_BUF_TOOSMALL);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
  EXPECT_EQ(Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 0, buf, 12), GSM_OK);
  EXPECT_STREQ(buf, "Message zero");
  EXPECT_EQ(Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 0, nullptr, 12), GSM_ERR_COMMON_BUF_NIL);
}

struct Info {
  int32_t Result = 0;
  double TimeStamp = -1, DischargeTime = -1;
  int32_t PartsCount = -1, PartNumber = -1, Reference = -1, IsReport = -1, ReportStatus = -1, Incoming = -1,
          Empty = -1;
};

Info GetInfo(int32_t index, char* text, uint32_t textSize, char* address, uint32_t addressSize, char* smsc,
             uint32_t smscSize, int32_t memType = GSM_MEM_SIM) {
  Info i;
  i.Result = Lib().Gsm_GetMessageInfo(memType, index, text, textSize, address, addressSize, smsc, smscSize,
                                      &i.TimeStamp, &i.PartsCount, &i.PartNumber, &i.Reference, &i.IsReport,
                                      &i.ReportStatus, &i.DischargeTime, &i.Incoming, &i.Empty);
  return i;
}

int32_t ReadResult(int32_t memType) {
  int32_t result = 0;
  Read(memType, 1, &result);
  return result;
}

int32_t InfoResult(int32_t memType) {
  return GetInfo(1, nullptr, 0, nullptr, 0, nullptr, 0, memType).Result;
}

int32_t StatusResult(int32_t memType) {
  int32_t used = 0, total = 0;
  return Lib().Gsm_MemoryStatus(memType, &used, &total);
}

TEST_F(ModemLibrary, MessageInfoFillsTheNumbersAndTheTextsThatFit) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "Details"));
  OpenReady();

  Info info = GetInfo(1, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_EQ(info.Result, GSM_OK) << "nil text buffers are skipped";
  EXPECT_EQ(info.PartsCount, 1);
  EXPECT_EQ(info.PartNumber, 1);
  EXPECT_EQ(info.Incoming, 1);
  EXPECT_EQ(info.Empty, 0);
  EXPECT_EQ(info.IsReport, 0);
  EXPECT_GT(info.TimeStamp, 40000.0);
  EXPECT_EQ(info.DischargeTime, 0.0);

  char text[32], address[32], smsc[32];
  std::memset(text, 'x', sizeof text);
  std::memset(address, 'x', sizeof address);
  info = GetInfo(1, text, 31, address, 5, smsc, 31);
  EXPECT_EQ(info.Result, GSM_ERR_COMMON_BUF_TOOSMALL);
  EXPECT_EQ(info.PartsCount, 1) << "the numbers are written before the texts";
  EXPECT_EQ(std::string(address, sizeof address), std::string(sizeof address, 'x'));
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'))
      << "no text after the first that fails";

  info = GetInfo(1, text, 31, address, 31, smsc, 31);
  EXPECT_EQ(info.Result, GSM_OK);
  EXPECT_STREQ(address, "79001234567") << "the codec gives the digits of an international number";
  EXPECT_STREQ(text, "Details");

  info = GetInfo(7, text, 31, address, 31, smsc, 31);
  EXPECT_EQ(info.Result, GSM_OK);
  EXPECT_EQ(info.Empty, 1);
  EXPECT_EQ(info.PartsCount, 0);
}

// A host that scans the slots for free ones takes Empty 1 only from a modem that says the slot is empty.
TEST_F(ModemLibrary, MessageInfoTellsAnEmptySlotFromAFailedRead) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "stored"));
  OpenReady();
  const struct {
    const char* name;
    Reaction reply;
    int32_t result;
    int32_t empty;
  } cases[] = {
      {"OK alone", Reaction::Ok(), GSM_OK, 1},
      {"invalid index", Reaction::Raw("\r\n+CMS ERROR: 321\r\n"), GSM_OK, 1},
      {"ERROR", Reaction::Error(), GSM_ERR_NO_MESSAGE, 0},
      {"another SMS error", Reaction::Raw("\r\n+CMS ERROR: 500\r\n"), GSM_ERR_NO_MESSAGE, 0},
      {"an equipment error", Reaction::Raw("\r\n+CME ERROR: 100\r\n"), GSM_ERR_NO_MESSAGE, 0},
      {"a message", Reaction::Normal(), GSM_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modem->Override("AT+CMGR=1", c.reply, 2);
    const Info info = GetInfo(1, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(info.Result, c.result);
    EXPECT_EQ(info.Empty, c.empty);
    int32_t result = 0;
    Read(GSM_MEM_SIM, 1, &result);
    EXPECT_EQ(result, c.result == GSM_OK && c.empty == 0 ? GSM_OK : GSM_ERR_NO_MESSAGE)
        << "a read answers as before: no message for an empty slot and for a failure alike";
  }
}

TEST_F(ModemLibrary, DamagedMessagesAreRefusedAsNoMessage) {
  OpenReady();
  const std::string pdu = test::DeliverPdu(kSender, "hello");
  const int length = test::TpduLength(pdu);
  std::string notHex = pdu;
  notHex[8] = 'G';  // among the sender's digits
  const auto cmgr = [](int length, const std::string& line) {
    return Reaction::Ok("+CMGR: 0,," + std::to_string(length) + "\r\n" + line);
  };
  const std::string addressPastTheEnd = "0004FF91214365870921436587092143658709";
  const std::string userDataPastTheEnd = "000405912143F5000042106221500021FFE8329BFD06";
  const struct {
    const char* name;
    Reaction reply;
  } cases[] = {
      {"truncated", cmgr(length, pdu.substr(0, pdu.size() - 6))},
      {"not hexadecimal", cmgr(length, notHex)},
      {"odd digit count", cmgr(length, pdu + "0")},
      {"address length 255", cmgr(test::TpduLength(addressPastTheEnd), addressPastTheEnd)},
      {"user-data length 255", cmgr(test::TpduLength(userDataPastTheEnd), userDataPastTheEnd)},
      {"user-data length 255, padded",
       cmgr(test::TpduLength(userDataPastTheEnd), userDataPastTheEnd + "FFFF")},
      {"truncated, padded", cmgr(length, pdu.substr(0, pdu.size() - 6) + "FF")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modem->Override("AT+CMGR=1", c.reply, 2);
    int32_t result = 0;
    EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "");
    EXPECT_EQ(result, GSM_ERR_NO_MESSAGE);
    char address[32];
    std::memset(address, 'x', sizeof address);
    const Info info = GetInfo(1, nullptr, 0, address, 31, nullptr, 0);
    EXPECT_EQ(info.Result, GSM_ERR_NO_MESSAGE) << "a message it could not read is no free slot";
    EXPECT_EQ(info.Empty, 0);
    EXPECT_EQ(std::string(address, sizeof address), std::string(sizeof address, 'x')) << "nothing decoded";
  }
}

// Some phones pad the PDU line with "FF" octets past the length that "+CMGR:" gives.
TEST_F(ModemLibrary, APaddedMessageLineIsRead) {
  OpenReady();
  const std::string pdu = test::DeliverPdu(kSender, "padded");
  modem->Override("AT+CMGR=1", Reaction::Ok("+CMGR: 0,," + std::to_string(test::TpduLength(pdu)) + "\r\n" +
                                            pdu + "FFFFFF"));
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "padded");
  EXPECT_EQ(result, GSM_OK);
}

TEST_F(ModemLibrary, DeleteActsOnTheRequestedMemoryAndReportsARefusal) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "on the SIM"));
  ASSERT_TRUE(modem->StoreDeliver("ME", 1, kSender, "in the phone"));
  OpenReady();
  EXPECT_EQ(Lib().Gsm_DeleteMessage(GSM_MEM_PHONE, 1), GSM_OK);
  EXPECT_FALSE(modem->Stored("ME", 1).has_value());
  EXPECT_TRUE(modem->Stored("SM", 1).has_value()) << "the SIM's message 1 stays";

  modem->Override("AT+CMGD=1", Reaction::Error());
  EXPECT_EQ(Lib().Gsm_DeleteMessage(GSM_MEM_SIM, 1), GSM_ERR_NO_MESSAGE);
  EXPECT_TRUE(modem->Stored("SM", 1).has_value());
  EXPECT_EQ(Lib().Gsm_DeleteMessage(-1, 1), GSM_ERR_NO_MEM);
}

// Every message call on a memory whose selection the modem refuses answers GSM_ERR_NO_MEM, leaves its outs
// and sends no read, delete or clear line: with the selection refused, such a line would act on whichever
// memory the modem had selected before, the SIM.
void ExpectCallsRefused(const ScriptedModem& modem, int32_t memType, int32_t index) {
  const size_t before = modem.CommandCount();
  char buf[32];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(Lib().Gsm_ReadFromMemory(memType, index, buf, 31), GSM_ERR_NO_MEM);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x'));
  const Info info = GetInfo(index, nullptr, 0, nullptr, 0, nullptr, 0, memType);
  EXPECT_EQ(info.Result, GSM_ERR_NO_MEM);
  EXPECT_EQ(info.Empty, -1) << "the outs stay as they were";
  EXPECT_EQ(info.PartsCount, -1);
  EXPECT_EQ(Lib().Gsm_DeleteMessage(memType, index), GSM_ERR_NO_MEM);
  EXPECT_EQ(Lib().Gsm_ClearMemory(memType, nullptr), GSM_ERR_NO_MEM);
  const std::vector<std::string> commands = modem.Commands();
  EXPECT_EQ(commands.size(), before + 4) << "one selection per call";
  for (size_t i = before; i < commands.size(); ++i)
    EXPECT_TRUE(commands[i].starts_with("AT+CPMS=")) << commands[i];
}

void ExpectUnread(const ScriptedModem& modem, std::string_view memory, int index) {
  const std::optional<test::StoredSms> stored = modem.Stored(memory, index);
  ASSERT_TRUE(stored.has_value()) << memory << " " << index;
  EXPECT_EQ(stored->Stat, test::SmsStat::RecUnread) << memory << " " << index;
}

// A modem without a phone store, and the special store, which modems refuse.
TEST_F(ModemLibrary, CallsOnAMemoryTheModemLacksTouchNoOtherMemory) {
  modem->RemoveMemory("ME");
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "alarm one"));
  ASSERT_TRUE(modem->StoreDeliver("SM", 2, kSender, "alarm two"));
  OpenReady();
  for (const int32_t memType : {GSM_MEM_PHONE, GSM_MEM_SPECIAL}) {
    SCOPED_TRACE(memType);
    ExpectCallsRefused(*modem, memType, 1);
  }
  ExpectUnread(*modem, "SM", 1);
  ExpectUnread(*modem, "SM", 2);
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "alarm one") << "the SIM's own calls go on";
}

TEST_F(ModemLibrary, ASelectionRefusedInAnyFormStopsTheCall) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "alarm"));
  ASSERT_TRUE(modem->StoreDeliver("ME", 1, kSender, "phone"));
  OpenReady();
  const Reaction refusals[] = {Reaction::Error(), Reaction::Raw("\r\n+CMS ERROR: 302\r\n"),
                               Reaction::Raw("\r\n+CME ERROR: 3\r\n")};
  for (const Reaction& refusal : refusals) {
    SCOPED_TRACE(refusal.Text);
    modem->Override("AT+CPMS=\"ME\"*", refusal);
    ExpectCallsRefused(*modem, GSM_MEM_PHONE, 1);
  }
  ExpectUnread(*modem, "SM", 1);
  ExpectUnread(*modem, "ME", 1);
}

// The modem announces a message in "MT", which reaches the host as memory type 2: the calls that follow the
// callback select the special store, which the modem refuses, and leave the SIM's unread alarm alone.
TEST_F(ModemLibrary, FollowingAnAnnouncementInAnotherMemoryLeavesTheSimAlone) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 3, kSender, "$GPRMC alarm"));
  OpenReady();
  modem->Inject(test::urc::Cmti("MT", 3));
  ASSERT_TRUE(callbacks.WaitFor([] { return !callbacks.Sms.empty(); }));
  std::pair<int32_t, int32_t> announced;
  {
    std::lock_guard lock(callbacks.Mutex);
    announced = callbacks.Sms[0];
  }
  EXPECT_EQ(announced, std::make_pair(GSM_MEM_SPECIAL, 3));
  ASSERT_TRUE(WaitReady());
  ExpectCallsRefused(*modem, announced.first, announced.second);
  ExpectUnread(*modem, "SM", 3);
}

// The code each call answers when the modem makes its work fail, as gsm_api.h lists them. A modem that
// hangs up leaves a line unanswered; the next case opens a new one.
TEST_F(ModemLibrary, FailedWorkAnswersTheCodesTheHeaderLists) {
  const Reaction refused = Reaction::Error();
  const Reaction unanswered = Reaction::HangUpNow();
  const char* const phoneSelection = "AT+CPMS=\"ME\"*";
  const struct {
    const char* name;
    const char* line;
    Reaction reply;
    int32_t (*call)();
    int32_t expected;
  } cases[] = {
      {"read, selection refused", phoneSelection, refused, [] { return ReadResult(GSM_MEM_PHONE); },
       GSM_ERR_NO_MEM},
      {"read, the port closing during the selection", phoneSelection, unanswered,
       [] { return ReadResult(GSM_MEM_PHONE); }, GSM_ERR_PORT_NOT_OPEN},
      {"read, read refused", "AT+CMGR=1", refused, [] { return ReadResult(GSM_MEM_PHONE); },
       GSM_ERR_NO_MESSAGE},
      {"message info, selection refused", phoneSelection, refused, [] { return InfoResult(GSM_MEM_PHONE); },
       GSM_ERR_NO_MEM},
      {"message info, read refused", "AT+CMGR=1", refused, [] { return InfoResult(GSM_MEM_PHONE); },
       GSM_ERR_NO_MESSAGE},
      {"delete, selection refused", phoneSelection, refused,
       [] { return Lib().Gsm_DeleteMessage(GSM_MEM_PHONE, 1); }, GSM_ERR_NO_MEM},
      {"delete, delete refused", "AT+CMGD=1", refused,
       [] { return Lib().Gsm_DeleteMessage(GSM_MEM_PHONE, 1); }, GSM_ERR_NO_MESSAGE},
      {"clear, selection refused", phoneSelection, refused,
       [] { return Lib().Gsm_ClearMemory(GSM_MEM_PHONE, nullptr); }, GSM_ERR_NO_MEM},
      {"clear, line unanswered", "AT+CMGD=1,4", unanswered,
       [] { return Lib().Gsm_ClearMemory(GSM_MEM_PHONE, nullptr); }, GSM_ERR_PORT_NOT_OPEN},
      {"hang-up, line unanswered", "ATH0", unanswered, [] { return Lib().Gsm_HangUp(); },
       GSM_ERR_PORT_NOT_OPEN},
      {"memory status, selection refused", phoneSelection, refused,
       [] { return StatusResult(GSM_MEM_PHONE); }, GSM_ERR_PORT_NOT_OPEN},
      {"memory status, no counts", phoneSelection, Reaction::Ok(), [] { return StatusResult(GSM_MEM_PHONE); },
       GSM_ERR_PORT_NOT_OPEN},
      {"PIN status, query refused", "AT+CPIN?", refused,
       [] {
         char status[16];
         return Lib().Gsm_PINStatus(status, 15);
       },
       GSM_ERR_PORT_NOT_OPEN},
      {"battery level, query refused", "AT+CBC", refused,
       [] {
         int32_t level = 0;
         return Lib().Gsm_BatteryLevel(&level);
       },
       GSM_ERR_PORT_NOT_OPEN},
      {"signal quality, query refused", "AT+CSQ", refused,
       [] {
         int32_t quality = 0;
         return Lib().Gsm_SignalQuality(&quality);
       },
       GSM_ERR_PORT_NOT_OPEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (Lib().Gsm_IsPortOpen() != GSM_OK) {
      modem.reset();
      modem.emplace(kPort);
      ASSERT_NO_FATAL_FAILURE(OpenReady());
    }
    ASSERT_TRUE(modem->StoreDeliver("ME", 1, kSender, "phone"));
    modem->Override(c.line, c.reply, 1);
    EXPECT_EQ(c.call(), c.expected);
    if (c.reply.What == Reaction::Kind::HangUp) {
      ASSERT_TRUE(ServiceUntil([] { return Lib().Gsm_IsPortOpen() == GSM_ERR_PORT_NOT_OPEN; }));
    }
  }
}

// A call that cannot claim the modem within the time-out answers GSM_ERR_BUSY: here a delivery confirmation
// that the modem leaves unanswered holds it (10 s).
TEST_F(ModemLibrary, ACallThatCannotClaimTheModemAnswersBusy) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "stored"));
  OpenReady();
  modem->Override("AT+CNMA", Reaction::Normal().Stalling(), 1);
  modem->Inject(test::urc::Cmt(test::DeliverPdu(kSender, "direct")));
  ASSERT_TRUE(modem->WaitForCommand("AT+CNMA"));
  int32_t result = 0;
  Read(GSM_MEM_SIM, 1, &result);
  EXPECT_EQ(result, GSM_ERR_BUSY);
  modem->Resume();
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "stored");
}

TEST_F(ModemLibrary, MemoryStatusAndExistenceAreThoseOfTheRequestedMemory) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(modem->StoreDeliver("ME", i, kSender, "phone " + std::to_string(i)));
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "sim"));
  OpenReady();
  int32_t used = -5, total = -5;
  EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_PHONE, &used, &total), GSM_OK);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(total, 50);
  EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total), GSM_OK);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(total, 20);
  EXPECT_EQ(Lib().Gsm_MemoryStatus(7, &used, &total), GSM_ERR_NO_MEM);
  EXPECT_EQ(used, 0);

  EXPECT_EQ(Lib().Gsm_IsMemoryTypeExists(GSM_MEM_SIM), GSM_OK);
  EXPECT_EQ(Lib().Gsm_IsMemoryTypeExists(GSM_MEM_PHONE), GSM_OK);
  EXPECT_EQ(Lib().Gsm_IsMemoryTypeExists(GSM_MEM_SPECIAL), GSM_ERR_NO_MEM) << "not readable in the profile";
  EXPECT_EQ(Lib().Gsm_IsMemoryTypeExists(3), GSM_ERR_NO_MEM);
}

TEST_F(ModemLibrary, ClearMemorySendsItsLineAndTheNextCommandGetsItsOwnReply) {
  ASSERT_TRUE(modem->StoreDeliver("ME", 1, kSender, "phone"));
  ASSERT_TRUE(modem->StoreDeliver("ME", 2, kSender, "phone"));
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "kept"));
  OpenReady();
  // Slow answers: were the clear line's answer not waited for, the refresh after it would take that
  // answer, and the refresh's own answer would arrive during the next command and end its wait.
  modem->Override("AT+CMGD=1,4", Reaction::Normal().Delay(300), 1);
  modem->Override("AT+CPMS=\"ME\"*", Reaction::Normal().Delay(600));
  EXPECT_EQ(Lib().Gsm_ClearMemory(GSM_MEM_PHONE, nullptr), GSM_OK);
  EXPECT_NE(modem->ReceivedBytes().find("AT+CMGD=1,4\r\n"), std::string::npos);
  EXPECT_EQ(modem->UsedCount("ME"), 0);
  EXPECT_EQ(modem->UsedCount("SM"), 1);
  int32_t used = -1, total = -1;
  EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total), GSM_OK);
  EXPECT_EQ(used, 1) << "the SIM's counts, not the phone's";
  EXPECT_EQ(total, 20);
  modem->ClearOverrides();
  EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_PHONE, &used, &total), GSM_OK);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(total, 50);
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "kept");

  EXPECT_EQ(Lib().Gsm_ClearMemory(GSM_MEM_SIM, "AT+CMGD=1,3"), GSM_OK);
  EXPECT_NE(modem->ReceivedBytes().find("AT+CMGD=1,3\r\n"), std::string::npos);
  EXPECT_EQ(Lib().Gsm_ClearMemory(3, nullptr), GSM_ERR_NO_MEM);
}

TEST_F(ModemLibrary, HangUpWritesTheCommandWithCrLfAndTheNextCommandGetsItsOwnReply) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "one"));
  OpenReady();
  // A slow answer to the hang-up: were it not waited for, the next command would take it for its own.
  modem->Override("ATH0", Reaction::Ok().Delay(300), 1);
  EXPECT_EQ(Lib().Gsm_HangUp(), GSM_OK);
  int32_t used = -5, total = -5;
  EXPECT_EQ(Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total), GSM_OK);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(total, 20);

  ASSERT_EQ(Lib().Gsm_SetHangUpCommand("ATH1"), GSM_OK);
  EXPECT_EQ(Lib().Gsm_HangUp(), GSM_OK);
  ASSERT_EQ(Lib().Gsm_SetHangUpCommand(nullptr), GSM_OK);
  EXPECT_EQ(Lib().Gsm_HangUp(), GSM_OK);
  const std::string bytes = modem->ReceivedBytes();
  const size_t first = bytes.find("ATH0\r\n");
  const size_t second = bytes.find("ATH1\r\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(bytes.find("ATH0\r\n", second), std::string::npos) << "nil restored the default";
  EXPECT_LT(first, second);
}

TEST_F(ModemLibrary, HangUpAndClearMemoryAnswerAFailureWhenTheirLineIsNeverAnswered) {
  const char* const lines[] = {"ATH0", "AT+CMGD=1,4"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    OpenReady();
    modem->Override(line, Reaction::HangUpNow());
    const int32_t result =
        std::string(line) == "ATH0" ? Lib().Gsm_HangUp() : Lib().Gsm_ClearMemory(GSM_MEM_SIM, nullptr);
    EXPECT_EQ(result, GSM_ERR_PORT_NOT_OPEN);
    ASSERT_TRUE(ServiceUntil([] { return Lib().Gsm_IsPortOpen() == GSM_ERR_PORT_NOT_OPEN; }));
    modem.reset();
    modem.emplace(kPort);
  }
}

// A message that the modem announces while the hang-up line waits for its answer is read only after that
// answer: read at once, its read line would take the hang-up's answer for its own.
TEST_F(ModemLibrary, AMessageAnnouncedDuringTheHangUpIsReadAfterItsAnswer) {
  OpenReady();
  // The announcement goes out as the line comes in, its answer long after.
  constexpr int kSlot = 1;
  ASSERT_TRUE(modem->StoreDeliver("SM", kSlot, kSender, "during hang-up"));
  modem->Override("ATH0", Reaction::Ok().Delay(600).WithInjected(test::urc::Cmti("SM", kSlot), 0), 1);
  EXPECT_EQ(Lib().Gsm_HangUp(), GSM_OK);
  ASSERT_TRUE(callbacks.WaitFor([] { return !callbacks.Sms.empty(); }));
  {
    std::lock_guard lock(callbacks.Mutex);
    EXPECT_EQ(callbacks.Sms[0], std::make_pair(GSM_MEM_SIM, static_cast<int32_t>(kSlot)));
  }
  ASSERT_TRUE(WaitReady());
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, kSlot, &result), "during hang-up") << "result " << result;
}

TvqPduSms DecodeSent(const test::SentPdu& sent) {
  TvqPduSms sms(false);
  sms.DecodePdu(sent.Pdu);
  return sms;
}

TEST_F(ModemLibrary, SendReturnsAtOnceAndStaysBusyUntilTheQueueEnds) {
  OpenReady();
  modem->Override("AT+CMGS=*", Reaction::Normal().Stalling(), 1);  // answered once the test has looked
  ASSERT_EQ(Lib().Gsm_SendSms(kSender, "Hello", 256), GSM_OK);
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_BUSY);
  EXPECT_EQ(Lib().Gsm_SendSms(kSender, "again", 0), GSM_ERR_BUSY);
  ASSERT_TRUE(modem->WaitForStall());
  modem->Resume();
  ASSERT_TRUE(modem->WaitForSentPdus(1));
  ASSERT_TRUE(WaitReady());
  ASSERT_EQ(Lib().Gsm_SendSms(kSender, "Report", 1), GSM_OK);
  ASSERT_TRUE(modem->WaitForSentPdus(2));
  ASSERT_TRUE(WaitReady());
  const std::vector<test::SentPdu> sent = modem->SentPdus();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].Accepted);
  EXPECT_EQ(DecodeSent(sent[0]).GetText(), u"Hello");
  EXPECT_FALSE(DecodeSent(sent[0]).StatusReportRequest) << "256 is False";
  EXPECT_TRUE(DecodeSent(sent[1]).StatusReportRequest);
}

TEST_F(ModemLibrary, SendLatTransliteratesAndRefusesWhatDoesNotFit) {
  OpenReady();
  ASSERT_EQ(Lib().Gsm_SendSmsLat(kSender, "\xCF\xF0\xE8\xE2\xE5\xF2", 0), GSM_OK);  // Привет
  ASSERT_TRUE(modem->WaitForSentPdus(1));
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(DecodeSent(modem->SentPdus()[0]).GetText(), u"Privet");

  const size_t before = modem->CommandCount();
  EXPECT_EQ(Lib().Gsm_SendSmsLat(kSender, std::string(513, '\xF9').c_str(), 0), GSM_ERR_COMMON_BUF_TOOSMALL)
      << "513 letters of four Latin letters each";
  EXPECT_EQ(Lib().Gsm_SendSmsLat(kSender, nullptr, 0), GSM_ERR_COMMON_BUF_NIL);
  EXPECT_EQ(modem->CommandCount(), before) << "nothing was sent";
}

TEST_F(ModemLibrary, NewMessagesAndRingsReachTheFirstCallbacksOnly) {
  OpenReady();
  ASSERT_EQ(Lib().Gsm_Initialization(OnSms, OnOtherRing), GSM_ERR_INIT_MULTIPLE);
  const std::optional<int> index = modem->ReceiveNew("SM", test::DeliverPdu(kSender, "new"));
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(callbacks.WaitFor([] { return !callbacks.Sms.empty(); }));
  modem->Inject(test::urc::Cmt(test::DeliverPdu(kSender, "not stored")));
  ASSERT_TRUE(callbacks.WaitFor([] { return callbacks.Sms.size() >= 2; }));
  modem->Inject("\r\n+CLIP: \"+79001234567\",145\r\n");
  modem->Inject("\r\n+CLIP: \"" + std::string(300, '7') + "\",145\r\n");
  ASSERT_TRUE(callbacks.WaitFor([] { return callbacks.Rings.size() >= 2; }));

  std::lock_guard lock(callbacks.Mutex);
  EXPECT_EQ(callbacks.Sms[0], std::make_pair(GSM_MEM_SIM, static_cast<int32_t>(*index)));
  EXPECT_EQ(callbacks.Sms[1], std::make_pair(GSM_MEM_SPECIAL, 0)) << "delivered without being stored";
  EXPECT_EQ(callbacks.Rings[0], std::make_pair(std::string(kSender), 12));
  EXPECT_EQ(callbacks.Rings[1], std::make_pair(std::string(255, '7'), 255));
  EXPECT_EQ(callbacks.OtherRings, 0);
}

// A host timer that fires while the library waits for the modem calls the library again.
void CallNested(Nested& nested) {
  char buf[64];
  nested.Read = Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 1, buf, 63);
  nested.Ready = Lib().Gsm_IsModemReady();
  nested.Final = Lib().Gsm_Finalization();
  nested.Ran = true;
}

// A read's own state makes the modem busy; a memory selection pushes none, so inside its wait only the
// call in flight refuses the nested one.
TEST_F(ModemLibrary, CallsNestedInAWaitAreRefusedAndLeaveTheCoreAlone) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "outer"));
  OpenReady();
  const struct {
    const char* SlowLine;
    int32_t (*Call)();
  } outers[] = {
      {"AT+CMGR=1",
       [] {
         int32_t result = 0;
         return Read(GSM_MEM_SIM, 1, &result) == "outer" ? result : -1;
       }},
      {"AT+CPMS=\"SM\"*",
       [] {
         int32_t used = 0, total = 0;
         const int32_t result = Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total);
         return used == 1 && total == 20 ? result : -1;
       }},
  };
  for (const auto& outer : outers) {
    SCOPED_TRACE(outer.SlowLine);
    // The slow line's answer waits until the timer, firing inside the outer call's wait for it, is done.
    modem->Override(outer.SlowLine, Reaction::Normal().Stalling(), 1);
    nested = Nested{};
    StartHostTimer(5, [this] {
      if (!modem->WaitForStall(0)) return true;
      CallNested(nested);
      modem->Resume();
      return false;
    });
    EXPECT_EQ(outer.Call(), GSM_OK);
    ASSERT_TRUE(nested.Ran) << "the timer fired during the wait";
    EXPECT_EQ(nested.Read, GSM_ERR_BUSY);
    EXPECT_EQ(nested.Ready, GSM_ERR_BUSY);
    EXPECT_EQ(nested.Final, GSM_ERR_FINAL);
    EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_OK) << "the core is still there";
  }
}

// A nested open may meet the port closed: the modem hung up while the outer call waited. It is refused
// before it changes any setting, so a later open still uses the port's own.
TEST_F(ModemLibrary, ANestedCustomOpenIsRefusedBeforeItChangesTheSettings) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "first"));
  OpenReady();
  modem->Override("AT+CMGR=1", Reaction::Silent());
  // Once the read waits for its answer, the modem hangs up; when the port has closed, the open is tried.
  StartHostTimer(5, [this] {
    const std::vector<std::string> commands = modem->Commands();
    if (std::find(commands.begin(), commands.end(), "AT+CMGR=1") == commands.end()) return true;
    modem->HangUp();
    nestedOpen.Closed = ServiceUntil([] { return Lib().Gsm_IsPortOpen() == GSM_ERR_PORT_NOT_OPEN; });
    nestedOpen.Answer = Lib().Gsm_CustomOpen(kPort, 0, 9600, 1024, 50);
    nestedOpen.Ran = true;
    return false;
  });
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "");
  ASSERT_TRUE(nestedOpen.Ran) << "the timer fired during the read's wait";
  ASSERT_TRUE(nestedOpen.Closed);
  EXPECT_EQ(nestedOpen.Answer, GSM_ERR_BUSY);
  ASSERT_EQ(Lib().Gsm_IsPortOpen(), GSM_ERR_PORT_NOT_OPEN);

  modem.reset();
  modem.emplace(kPort);
  OpenReady();
  int32_t port = 0;
  uint32_t baud = 0, size = 0, timeout = 0;
  ASSERT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &baud, &size, &timeout), GSM_OK);
  EXPECT_EQ(baud, 115200u);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(timeout, 100u);
}

// Calls made from inside the host callbacks, on the library's message thread: each callback makes them
// and records the answers.
struct FromCallback {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<std::array<int32_t, 3>> Answers;  // a read, the ready test, the finalisation
} fromCallback;

void CallFromCallback() {
  char buf[64];
  const std::array<int32_t, 3> answers{Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 1, buf, 63),
                                       Lib().Gsm_IsModemReady(), Lib().Gsm_Finalization()};
  std::lock_guard lock(fromCallback.Mutex);
  fromCallback.Answers.push_back(answers);
  fromCallback.Changed.notify_all();
}

void GSM_CALL SmsCallingBack(int32_t, int32_t) {
  CallFromCallback();
}

void GSM_CALL RingCallingBack(const char*, int32_t) {
  CallFromCallback();
}

bool WaitFromCallback(size_t count) {
  std::unique_lock lock(fromCallback.Mutex);
  return fromCallback.Changed.wait_for(lock, std::chrono::seconds(20),
                                       [&] { return fromCallback.Answers.size() >= count; });
}

TEST_F(ModemLibrary, CallsFromInsideACallbackAreRefusedAndLeaveTheCoreAlone) {
  ASSERT_EQ(Lib().Gsm_Finalization(), GSM_OK);
  ASSERT_EQ(Lib().Gsm_Initialization(SmsCallingBack, RingCallingBack), GSM_OK);
  {
    std::lock_guard lock(fromCallback.Mutex);
    fromCallback.Answers.clear();
  }
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "stored"));
  OpenReady();
  ASSERT_TRUE(modem->ReceiveNew("SM", test::DeliverPdu(kSender, "announced")).has_value());
  ASSERT_TRUE(WaitFromCallback(1)) << "after the announced message's read";
  modem->Inject(test::urc::Cmt(test::DeliverPdu(kSender, "direct")));
  ASSERT_TRUE(WaitFromCallback(2)) << "a message delivered without being stored";
  modem->Inject("\r\n+CLIP: \"+79001234567\",145\r\n");
  ASSERT_TRUE(WaitFromCallback(3)) << "a ring";
  {
    std::lock_guard lock(fromCallback.Mutex);
    for (const auto& answers : fromCallback.Answers)
      EXPECT_EQ(answers, (std::array<int32_t, 3>{GSM_ERR_BUSY, GSM_ERR_BUSY, GSM_ERR_FINAL}));
  }
  ASSERT_TRUE(WaitReady()) << "the core is still there";
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "stored");
}

// A host that runs no GLib loop and only polls: its calls alone run the library's due work, the expiry
// of the reply timer among it. A lost answer costs its line's time-out and a time-out of silence after the
// synchronisation line's answer, before a fresh one goes out and the initialisation runs again.
TEST_F(ModemLibrary, ALostReplyEndsAfterItsTimeOutInAHostThatOnlyPolls) {
  modem->Override("AT+CGMI", Reaction::Silent(), 1);
  ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  int32_t ready = GSM_ERR_BUSY;
  while (ready == GSM_ERR_BUSY && std::chrono::steady_clock::now() < deadline) {
    g_usleep(10000);
    ready = Lib().Gsm_IsModemReady();
  }
  EXPECT_EQ(ready, GSM_OK) << "the initialisation's lost reply ended by its time-out";
}

// Calls from another thread are outside the calling rules, but none may reach a core that is being freed:
// the finalisation waits for a call in flight, and a call that comes later finds no core.
TEST_F(ModemLibrary, FinalisationWaitsForAnotherThreadsCallAndLaterOnesFindNoCore) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "in flight"));
  OpenReady();
  modem->Override("AT+CMGR=1", Reaction::Normal().Delay(500), 1);
  int32_t readResult = 0;
  std::string text;
  std::thread reader([&] { text = Read(GSM_MEM_SIM, 1, &readResult); });
  const bool readSent = modem->WaitForCommand("AT+CMGR=1").has_value();

  std::atomic<bool> stop{false};
  std::atomic<bool> sawNoCore{false};
  std::atomic<int> polls{0};
  std::set<std::array<int32_t, 2>> answers;
  std::thread poller([&] {
    while (!stop.load()) {
      int32_t state = 0;
      const std::array<int32_t, 2> got{Lib().Gsm_IsModemReady(), Lib().Gsm_GetLogState(&state)};
      answers.insert(got);
      if (got[0] == GSM_ERR_FINAL_NOTINIT) sawNoCore.store(true);
      polls.fetch_add(1);
    }
  });
  while (polls.load() == 0)
    std::this_thread::yield();

  const int32_t finalised = readSent ? Lib().Gsm_Finalization() : GSM_ERR_FINAL;
  while (finalised == GSM_OK && !sawNoCore.load())
    std::this_thread::yield();
  stop.store(true);
  poller.join();
  reader.join();
  ASSERT_TRUE(readSent);
  EXPECT_EQ(finalised, GSM_OK);
  EXPECT_EQ(readResult, GSM_OK);
  EXPECT_EQ(text, "in flight");
  // No poll met a core on its way out (a closed port, a crash): each found the core whole, or none.
  for (const auto& got : answers) {
    EXPECT_TRUE(got[0] == GSM_OK || got[0] == GSM_ERR_BUSY || got[0] == GSM_ERR_FINAL_NOTINIT) << got[0];
    EXPECT_TRUE(got[1] == GSM_OK || got[1] == GSM_ERR_FINAL_NOTINIT) << got[1];
  }
  ASSERT_EQ(Lib().Gsm_Initialization(OnSms, OnRing), GSM_OK);
}

TEST_F(ModemLibrary, FinalisingWithThePortOpenEndsItsThreadsAndWritesTheLog) {
  // A model name no other run writes, to find this run's entries in the shared log file.
  test::ModemIdentity identity;
  identity.Model = "Model-" + std::to_string(::getpid()) + "-" + std::to_string(g_get_monotonic_time());
  modem->SetIdentity(identity);
  const size_t threads = test::ThreadCount();
  ASSERT_EQ(Lib().Gsm_LogDLL(1), GSM_OK);
  OpenReady();
  EXPECT_GT(test::ThreadCount(), threads);
  EXPECT_EQ(Lib().Gsm_Finalization(), GSM_OK);
  EXPECT_EQ(test::ThreadCount(), threads);
  EXPECT_NE(test::ReadHostLog().find(identity.Model), std::string::npos);
  ASSERT_EQ(Lib().Gsm_Initialization(nullptr, nullptr), GSM_OK);
}

// The modem restarts on its own: echo back on, the SIM asking for its PIN again. The library sets it up
// again from its start-up lines, busy meanwhile, and the poll reads again.
TEST_F(ModemLibrary, AModemThatRestartsIsInitialisedAgainAndALaterReadWorks) {
  modem->RequirePin("1234");
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "after the restart"));
  ASSERT_EQ(Lib().Gsm_Open(kPort, Lib().Gsm_PINEncode(1, 2, 3, 4)), GSM_OK);
  ASSERT_TRUE(WaitReady());
  const size_t before = modem->CommandCount();

  modem->Override("AT+CGMI", Reaction::Normal().Stalling(), 1);  // answered once the test has looked
  modem->Restart();
  EXPECT_TRUE(modem->WaitForStall()) << "no second initialisation";
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_BUSY);
  modem->Resume();
  EXPECT_TRUE(modem->WaitForCommand("AT+CLIP=1", test::kModemWaitMs, before));
  ASSERT_TRUE(WaitReady());
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "after the restart") << "result " << result;
  EXPECT_EQ(modem->GetPinState(), test::PinState::Ready);
  EXPECT_FALSE(modem->Echo());
}

TEST_F(ModemLibrary, AModemUnpluggedMidReadGivesAnErrorAndALaterOpenWorks) {
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "first"));
  OpenReady();
  modem->Override("AT+CMGR=1", Reaction::HangUpNow());
  int32_t result = 0;
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "");
  EXPECT_NE(result, GSM_OK);
  ASSERT_TRUE(ServiceUntil([] { return Lib().Gsm_IsPortOpen() == GSM_ERR_PORT_NOT_OPEN; }));

  modem.reset();
  modem.emplace(kPort);
  ASSERT_TRUE(modem->StoreDeliver("SM", 1, kSender, "second"));
  OpenReady();
  EXPECT_EQ(Read(GSM_MEM_SIM, 1, &result), "second");
}

}  // namespace
}  // namespace gsm
