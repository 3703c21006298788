/*
 * Tests the serial-port component TvqComm against fakes in three areas. The first is building its
 * device list from injected port-key values and a fake sysfs tree. The second is saving and
 * loading its binary line configuration through the settings store. The third is probing a device
 * by DSR for a connection test and a plug-and-play identification, using a fake serial device or a
 * bare pseudo-terminal. Each fixture changes process-wide state in its constructor, such as the
 * sysfs root, the injected port values, an environment variable or the config home, and undoes it
 * when destroyed. Fatal errors show up both in the recording log and in the OnFatalError handler,
 * and that handler can stop the exception from being raised.
 */
#include "gsm/comm/custom_serial_comm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

#include "gsm/comm/comm_config_value.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/com_port_map.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/file_replace.h"
#include "gsm/platform/registry.h"
#include "gsm/platform/settings_store.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/pty_pair.h"
#include "tests/support/recording_log.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_config_home.h"

namespace gsm {
namespace {

using test::FakeSerialDevice;
using test::FakeSysfs;
using test::PtyPair;
using test::RecordingLog;
using test::ScopedEnv;
using test::TempConfigHome;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The port number the fake device and the port under test share, so opening COM3 reaches the fake.
constexpr uint32_t kPort = 3;
const char* const kKey = "Software\\Kordan\\Port";
const char* const kValue = "Settings";

// These are the exact texts the library's exceptions carry, passed through WideToAnsi so they
// compare byte for byte with Exception::what().
std::string NoDeviceText() {
  return WideToAnsi(u"\"Девайс коннект еггог..\" В общем, думай, что просить !");
}
std::string LoadFailedText() {
  return WideToAnsi(u"Реестр сгнил, нихрена грузить из него не буду");
}
std::string SaveFailedText() {
  return WideToAnsi(u"Реестр сгнил, нихрена сохранять в него не буду");
}

// Keeps the notify kinds the port sends.
class NotifyRecorder {
 public:
  // Matches the notify-event signature used with Bind and ignores the sender; tests compare the
  // whole vector, so the count and order of notifications both matter.
  void Heard(TObject*, int kind) { kinds.push_back(kind); }
  std::vector<int> kinds;
};

// Calls f, which must raise the library's exception, and gives its message.
template <typename F>
std::string RaisedText(F&& f) {
  // Only Exception is caught, so any other throw escapes and fails the test; when nothing is
  // raised the marker text makes the comparison fail with a readable message.
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// The three per-device fields the listing tests compare; the defaulted == lets EXPECT_EQ and
// ElementsAre compare rows directly.
struct DeviceRow {
  std::string Name;
  int PortNumber;
  std::string ObjectName;
  bool operator==(const DeviceRow&) const = default;
};

// Lets gtest print a differing row as, for example, COM3#3@/dev/ttyUSB0.
std::ostream& operator<<(std::ostream& out, const DeviceRow& row) {
  return out << row.Name << "#" << row.PortNumber << "@" << row.ObjectName;
}

// Besides collecting rows, this checks two invariants on every listing: each device's Index equals
// its position, and the Devices() text at that position equals its Name.
std::vector<DeviceRow> Rows(const TvqBaseIO& io) {
  std::vector<DeviceRow> rows;
  for (int i = 0; i < io.DeviceCount(); ++i) {
    const TvqDevice* device = io.GetDevice(i);
    EXPECT_EQ(device->Index, i);
    EXPECT_EQ(io.Devices()[i].Text, device->Name);
    rows.push_back({device->Name, device->PortNumber, device->ObjectName});
  }
  return rows;
}

// The device path is the value name and the data is the COM name with a trailing NUL; for example
// Port("/dev/ttyS0", "COM1") stores the five bytes "COM1\0".
RegistryValue Port(const std::string& device, const std::string& name) {
  return {device, REG_SZ, name + std::string(1, '\0')};
}

// A UART (COM1 in the port map), a modem whose product name carries a COM name of its own (COM2) and a
// USB adapter (COM3); the port key lists COM1, COM3, COM5 (no device information) and COM7.
class DeviceListTest : public ::testing::Test {
 protected:
  // previousRoot_ is read before the body moves the sysfs root, so the destructor can put it back.
  // The modem's product text names COM7, while the port map gives ttyACM0 COM2.
  DeviceListTest() : previousRoot_(SysfsRoot()) {
    sysfs_.AddUart("ttyS0", 4);
    FakeSysfs::UsbAdapter modem;
    modem.Manufacturer = "Telit";
    modem.Product = "Modem (COM7)";
    modem.Driver = "cdc_acm";
    modem.Module = "cdc_acm";
    modem.SerialPortDevice = false;
    sysfs_.AddUsbTty("ttyACM0", modem);
    sysfs_.AddUsbTty("ttyUSB0", {});
    SetSysfsRoot(sysfs_.Root());
    // This replaces the port key; /dev/pts/9 has no sysfs entry, so COM5 exists only in the key.
    InjectSerialCommValues(
        std::vector<RegistryValue>{Port("/dev/ttyS0", "COM1"), Port("/dev/ttyUSB0", "COM3"),
                                   Port("/dev/pts/9", "COM5"), Port("/dev/ttyACM0", "COM7")});
  }
  // Drops the injected values and restores the sysfs root, so later tests see the real port key
  // and tree.
  ~DeviceListTest() override {
    ClearSerialCommValues();
    SetSysfsRoot(previousRoot_);
  }

  // Keeps kSerialPortsVariable unset while the fixture lives and restores its earlier state
  // afterwards.
  ScopedEnv noMap_{kSerialPortsVariable, std::nullopt};
  FakeSysfs sysfs_;
  std::string previousRoot_;
  TvqComm comm_;
};

// epQuickAll is the default. Quick listing keeps the port key's order, takes the port number from
// the digits of the COM name and leaves Description empty.
TEST_F(DeviceListTest, QuickListingTakesThePortKeyAlone) {
  EXPECT_EQ(comm_.EnumPorts, epQuickAll);
  comm_.FillDeviceList(nullptr);
  EXPECT_THAT(Rows(comm_),
              ElementsAre(DeviceRow{"COM1", 1, "/dev/ttyS0"}, DeviceRow{"COM3", 3, "/dev/ttyUSB0"},
                          DeviceRow{"COM5", 5, "/dev/pts/9"}, DeviceRow{"COM7", 7, "/dev/ttyACM0"}));
  EXPECT_EQ(comm_.GetDevice(1)->Description, "");
  EXPECT_EQ(comm_.GetDevice(1)->ComName, "COM3");
}

// Both full modes add the device information: a COM2 row known only there (with no object name),
// and descriptions appended in parentheses. Only epFullPresent drops COM5, whose key entry has no
// device behind it.
TEST_F(DeviceListTest, FullListingsMergeTheDeviceInformation) {
  struct Case {
    TvqEnumPorts mode;
    std::vector<DeviceRow> expected;
  } cases[] = {
      {epFullInfo,
       {{"COM1", 1, "/dev/ttyS0"},
        {"COM2 (Modem (COM7))", 2, ""},  // known to the device information only
        {"COM3 (FT232R USB UART)", 3, "/dev/ttyUSB0"},
        {"COM5", 5, "/dev/pts/9"},
        {"COM7 (Modem (COM7))", 7, "/dev/ttyACM0"}}},  // matched by the COM name in its description
      {epFullPresent,
       {{"COM1", 1, "/dev/ttyS0"},
        {"COM2 (Modem (COM7))", 2, ""},
        {"COM3 (FT232R USB UART)", 3, "/dev/ttyUSB0"},
        {"COM7 (Modem (COM7))", 7, "/dev/ttyACM0"}}},
  };
  for (const Case& c : cases) {
    TvqComm comm;
    comm.EnumPorts = c.mode;
    comm.FillDeviceList(nullptr);
    EXPECT_EQ(Rows(comm), c.expected) << static_cast<int>(c.mode);
    // IndexOfPort finds the row by port number, because COM3's position differs between the two
    // modes (third in both here, but not in quick mode).
    const TvqDevice& usb = *comm.GetDevice(comm.IndexOfPort(3));
    EXPECT_EQ(usb.Driver, "ftdi_sio");
    EXPECT_EQ(usb.Service, "ftdi_sio");
    EXPECT_EQ(usb.Manufacturer, "FTDI");
    EXPECT_EQ(usb.PortName, "COM3");
    EXPECT_THAT(usb.RegKey, ::testing::EndsWith("/tty/ttyUSB0"));
  }
}

// Pointing the root at a missing directory leaves no device information, so the present-only list
// is empty. DevicesChanged then enumerates again under the new mode and yields the four key
// entries.
TEST_F(DeviceListTest, WithoutDeviceInformationAPresentOnlyListIsEmpty) {
  SetSysfsRoot(sysfs_.Root() + "/nowhere");
  comm_.EnumPorts = epFullPresent;
  comm_.FillDeviceList(nullptr);
  EXPECT_EQ(comm_.DeviceCount(), 0);
  comm_.EnumPorts = epFullInfo;
  comm_.DevicesChanged();
  EXPECT_EQ(comm_.DeviceCount(), 4);
}

// A COM name without digits makes enumeration throw rather than skip that entry.
TEST_F(DeviceListTest, ABrokenPortKeyReachesTheCaller) {
  InjectSerialCommValues(std::vector<RegistryValue>{Port("/dev/ttyS0", "COM1"), Port("/dev/x", "COMX")});
  EXPECT_THROW(comm_.FillDeviceList(nullptr), Exception);
}

TEST_F(DeviceListTest, TheListFollowsPortsThatComeAndGo) {
  // Without injected values the numbering comes from the port map, so removing a tty renumbers the
  // ports after it.
  ClearSerialCommValues();  // the port key shows the port map again, which follows the sysfs tree
  NotifyRecorder recorder;
  comm_.AddNotify(TIONotifyEvent::Bind<&NotifyRecorder::Heard>(&recorder));
  comm_.FillDeviceList(nullptr);
  EXPECT_EQ(Rows(comm_),
            (std::vector<DeviceRow>{
                {"COM1", 1, "/dev/ttyS0"}, {"COM2", 2, "/dev/ttyACM0"}, {"COM3", 3, "/dev/ttyUSB0"}}));

  FakeSysfs::UsbAdapter second;
  // A distinct serial and device number keep the second adapter from being taken for the first.
  second.Serial = "B7";
  second.Dev = "188:1";
  sysfs_.AddUsbTty("ttyUSB1", second);
  comm_.FillDeviceList(nullptr);  // a filled list is not enumerated again
  EXPECT_EQ(comm_.DeviceCount(), 3);
  comm_.DevicesChanged();
  EXPECT_EQ(Rows(comm_).back(), (DeviceRow{"COM4", 4, "/dev/ttyUSB1"}));
  // Only DevicesChanged notified (kind 3); the first fill and the repeated fill sent nothing.
  EXPECT_EQ(recorder.kinds, std::vector<int>{3});

  sysfs_.RemoveTty("ttyACM0");
  comm_.DevicesChanged();
  EXPECT_EQ(Rows(comm_),
            (std::vector<DeviceRow>{
                {"COM1", 1, "/dev/ttyS0"}, {"COM2", 2, "/dev/ttyUSB0"}, {"COM3", 3, "/dev/ttyUSB1"}}));
  EXPECT_EQ(recorder.kinds, (std::vector<int>{3, 3}));
}

// The quick list holds COM1, COM3, COM5 and COM7, so row 3 is port 7. Selecting it sends one kind
// 3 notification.
TEST_F(DeviceListTest, SelectingADeviceSelectsItsPort) {
  NotifyRecorder recorder;
  comm_.AddNotify(TIONotifyEvent::Bind<&NotifyRecorder::Heard>(&recorder));
  comm_.FillDeviceList(nullptr);
  EXPECT_EQ(comm_.IndexOfCurrentDevice(), 0);  // COM1, the default
  comm_.SelectDevice(3);
  EXPECT_EQ(comm_.ComPortNo(), 7);
  EXPECT_EQ(comm_.IndexOfCurrentDevice(), 3);
  EXPECT_EQ(recorder.kinds, std::vector<int>{3});

  // Indexes outside 0..3 leave the port unchanged and send no notification.
  for (int index : {4, -1}) {
    comm_.SelectDevice(index);
    EXPECT_EQ(comm_.ComPortNo(), 7) << index;
  }
  EXPECT_EQ(recorder.kinds, std::vector<int>{3});

  // Port 2 has no row in the quick list, so no current device is found.
  comm_.SetComPortNo(2);
  EXPECT_EQ(comm_.IndexOfCurrentDevice(), -1);
}

class ConfigTest : public ::testing::Test {
 protected:
  // Both ports write to one log, so a test can search for either port's messages.
  ConfigTest() {
    for (TvqComm* comm : {&saver_, &loader_}) {
      comm->SetLog(&log_);
      comm->SetLogEnabled(true);
    }
  }

  // The read must succeed; whatever ReadStoredValue puts into value is returned as it is.
  std::optional<StoredValue> Stored() {
    std::optional<StoredValue> value;
    EXPECT_TRUE(ReadStoredValue(HKEY_CURRENT_USER, kKey, kValue, value));
    return value;
  }

  TempConfigHome home_;
  RecordingLog log_;
  std::vector<std::string> reported_;  // what a test's fatal-error handler saw; it outlives the ports
  TvqComm saver_;
  TvqComm loader_;
};

// The saved value is binary and exactly kCommConfigValueSize bytes long. A load restores port,
// baud, parity, event char and read timeout, while RTS control is recomputed from the loader's
// spNone.
TEST_F(ConfigTest, SavedSettingsLoadIntoAnotherPort) {
  saver_.SetComPortNo(3);
  saver_.SetBaudRate(9600);
  saver_.SetParity(pEven);
  saver_.SetEventChar('\r');
  saver_.SetTimeoutRead(250);
  saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue);
  EXPECT_THAT(log_.Lines(), Contains(RecordingLog::Line{dlDetail, "Comm: Configuration was saved"}));
  ASSERT_TRUE(Stored().has_value());
  EXPECT_EQ(Stored()->Type, REG_BINARY);
  EXPECT_EQ(Stored()->Data.size(), kCommConfigValueSize);

  loader_.SetStreamProtocol(spNone);
  loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue);
  EXPECT_THAT(log_.Lines(), Contains(RecordingLog::Line{dlDetail, "Comm: Configuration was loaded"}));
  EXPECT_EQ(loader_.ComPortNo(), 3);
  EXPECT_EQ(loader_.BaudRate(), 9600u);
  EXPECT_EQ(loader_.Parity(), pEven);
  EXPECT_EQ(loader_.GetEventChar(), '\r');
  EXPECT_EQ(loader_.TimeoutRead(), 250u);
  // The handshake follows the loading port's own protocol, not the saved one's.
  EXPECT_EQ(saver_.StreamProtocol(), spHardware);
  EXPECT_EQ(RtsControl(loader_.Dcb()), RTS_CONTROL_ENABLE);
  EXPECT_EQ(loader_.StreamProtocol(), spNone);
}

// Only the port number's low byte is stored; whatever a save wrote, a load takes.
TEST_F(ConfigTest, EveryValueASaveWritesLoadsBack) {
  struct Case {
    uint16_t port;
    uint32_t baud;
    uint16_t loadedPort;
  } cases[] = {{260, 9600, 4}, {256, 9600, 0}, {3, 0, 3}};
  loader_.OnFatalError = [this](TObject*, uint32_t, uint32_t, const std::string& msg, bool&) {
    reported_.push_back(msg);
  };
  for (const Case& c : cases) {
    saver_.SetComPortNo(c.port);
    saver_.SetBaudRate(c.baud);
    saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue);
    EXPECT_EQ(static_cast<uint8_t>(Stored()->Data[0]), c.port & 0xFF) << c.port;
    loader_.SetComPortNo(7);
    loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue);
    EXPECT_EQ(loader_.ComPortNo(), c.loadedPort) << c.port;
    EXPECT_EQ(loader_.BaudRate(), c.baud) << c.port;
    EXPECT_EQ(log_.Texts().back(), "Comm: Configuration was loaded") << c.port;
  }
  EXPECT_THAT(reported_, IsEmpty());
}

// A short value (48 bytes), a value one byte too long, an empty value and a missing value all
// leave the default port 1. Each still logs a successful load.
TEST_F(ConfigTest, AValueOfAnotherSizeIsIgnored) {
  saver_.SetComPortNo(5);
  saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue);
  const std::string saved = Stored()->Data;
  for (const std::string& data : {saved.substr(0, 48), saved + "x", std::string()}) {
    ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, kKey, kValue, {REG_BINARY, data}));
    loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue);
    EXPECT_EQ(loader_.ComPortNo(), 1) << data.size();
    EXPECT_EQ(log_.Texts().back(), "Comm: Configuration was loaded");
  }
  loader_.LoadConfig(HKEY_CURRENT_USER, kKey, "NoSuchValue");
  EXPECT_EQ(log_.Texts().back(), "Comm: Configuration was loaded");
  EXPECT_EQ(loader_.ComPortNo(), 1);
}

// Each case patches one byte of a valid save. The stored type REG_SZ is refused just like bad
// field values.
TEST_F(ConfigTest, AValueThatCannotBeAppliedIsRefusedAndChangesNothing) {
  saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue);
  const std::string saved = Stored()->Data;
  struct Case {
    const char* what;
    size_t offset;
    char byte;
    uint32_t type;
  } cases[] = {
      {"another DCB length", 1, 12, REG_BINARY},
      {"ten data bits", 19, 10, REG_BINARY},
      {"parity code 7", 20, 7, REG_BINARY},
      {"a text value", 0, 2, REG_SZ},
  };
  loader_.SetComPortNo(6);
  loader_.SetBaudRate(4800);
  loader_.OnFatalError = [this](TObject*, uint32_t code, uint32_t detail, const std::string& msg, bool&) {
    reported_.push_back(std::to_string(code) + "," + std::to_string(detail) + "," + msg);
  };
  for (const Case& c : cases) {
    std::string data = saved;
    data[c.offset] = c.byte;
    ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, kKey, kValue, {c.type, data}));
    // Cleared before each load, so ElementsAre sees only that load's lines: a single fatal-error
    // entry with code 1 and detail 0.
    log_.ClearLog();
    EXPECT_EQ(RaisedText([&] { loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue); }), LoadFailedText())
        << c.what;
    EXPECT_EQ(loader_.ComPortNo(), 6) << c.what;
    EXPECT_EQ(loader_.BaudRate(), 4800u) << c.what;
    EXPECT_THAT(log_.Texts(), ElementsAre("Fatal Error: 1, 0, " + LoadFailedText())) << c.what;
  }
  EXPECT_EQ(reported_.size(), std::size(cases));
  EXPECT_EQ(reported_.front(), "1,0," + LoadFailedText());

  // When the handler clears raise, the failed load returns quietly but still changes nothing.
  loader_.OnFatalError = [](TObject*, uint32_t, uint32_t, const std::string&, bool& raise) { raise = false; };
  EXPECT_NO_THROW(loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue));
  EXPECT_EQ(loader_.ComPortNo(), 6);
}

TEST_F(ConfigTest, ADamagedStoreFailsBothWays) {
  saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue);
  // Overwrites the store file with unparsable text, so load and save each fail with their own
  // message.
  ASSERT_TRUE(ReplaceFileContents(SettingsStorePath(), "damaged\n"));
  EXPECT_EQ(RaisedText([&] { loader_.LoadConfig(HKEY_CURRENT_USER, kKey, kValue); }), LoadFailedText());
  EXPECT_EQ(RaisedText([&] { saver_.SaveConfig(HKEY_CURRENT_USER, kKey, kValue); }), SaveFailedText());
  EXPECT_THAT(log_.Texts(), Not(Contains("Comm: Configuration was loaded")));
}

// A port on a fake device whose DSR the test drives.
class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    comm_.SetComPortNo(kPort);
    comm_.UseMainThread = false;
    comm_.SetLog(&log_);
    comm_.SetLogEnabled(true);
    comm_.OnFatalError = [this](TObject*, uint32_t, uint32_t, const std::string& msg, bool&) {
      fatal_.push_back(msg);
    };
  }

  FakeSerialDevice device_{kPort};
  RecordingLog log_;
  std::vector<std::string> fatal_;
  NotifyRecorder recorder_;
  TvqComm comm_;
};

// On a closed port TestConnection touches no lines. When DSR follows DTR it succeeds and leaves
// DTR and RTS up. Without DSR it raises, reports to the handler, drops RTS and keeps the port
// open.
TEST_F(ProbeTest, AConnectionTestWantsTheDevicesDsr) {
  comm_.TestConnection();  // closed: nothing happens
  EXPECT_THAT(device_.LineChanges(), IsEmpty());
  EXPECT_THAT(fatal_, IsEmpty());

  comm_.SetActive(true);
  device_.SetDsrFollowsDtr(true);
  comm_.TestConnection();
  EXPECT_TRUE(device_.Dtr());
  EXPECT_TRUE(device_.Rts());
  EXPECT_THAT(log_.Lines(),
              Contains(RecordingLog::Line{dlDetail, "Comm: The device connection was succesful tested"}));
  EXPECT_THAT(fatal_, IsEmpty());

  device_.SetDsrFollowsDtr(false);
  EXPECT_EQ(RaisedText([&] { comm_.TestConnection(); }), NoDeviceText());
  EXPECT_EQ(fatal_, std::vector<std::string>{NoDeviceText()});
  EXPECT_TRUE(device_.Dtr());
  EXPECT_FALSE(device_.Rts());
  EXPECT_TRUE(comm_.Active());
}

// ReadPnPId on a closed port opens it, reads and closes it again, and always overwrites the
// caller's string. The answer must start with a begin byte and is cut after the matching end byte.
// A 1000-byte stream without an end byte yields '(' plus 255 bytes, 256 in all.
TEST_F(ProbeTest, TheIdentificationIsWhatTheDeviceSendsFromItsBeginToItsEndByte) {
  device_.SetDsr(true);
  struct Case {
    const char* what;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"brackets, and what follows the end is not taken", "(PNP0500\\Modem)trailing", "(PNP0500\\Modem)"},
      {"the other begin byte",
       "\x08"
       "ABC\x09"
       "xy",
       "\x08"
       "ABC\x09"},
      {"no end byte before the device went quiet", "(ABC", "(ABC"},
      {"a device that streams without the end byte", "(" + std::string(1000, 'A'),
       "(" + std::string(255, 'A')},
      {"another first byte", "PNP)", ""},
      {"a silent device", "", ""},
  };
  for (const Case& c : cases) {
    device_.SetPnPAnswer(c.answer);
    std::string id = "stale";
    comm_.ReadPnPId(id);
    EXPECT_EQ(id, c.expected) << c.what;
    EXPECT_FALSE(comm_.Active()) << c.what;  // closed as it was found
  }
  EXPECT_THAT(fatal_, IsEmpty());
}

// The device is asked at 1200 bit/s, 7 data bits, no parity, one stop bit, after DTR went down and up and
// then RTS; a silent device gets a second round. Every DCB the port applies raises DTR again.
TEST_F(ProbeTest, TheIdentificationAsksAt1200Bits7N1AfterItsDtrRtsSequence) {
  using Calls = std::vector<std::string>;
  // Each entry records the line change and the speed and framing in force when it happened, as the
  // fake device logs it.
  const Calls opening = {"DTR on at 19200 8N1",                          // the open
                         "DTR on at 19200 8N1", "RTS off at 19200 8N1",  // DSR asked for
                         "DTR on at 19200 8N1",                          // the port's settings
                         "DTR on at 1200 7N1"};                          // the identification's
  const Calls round = {"DTR off at 1200 7N1", "RTS off at 1200 7N1", "DTR on at 1200 7N1",
                       "RTS on at 1200 7N1"};
  const Calls restored = {"DTR on at 19200 8N1"};
  auto join = [](std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    std::string answer;
    Calls calls;
  } cases[] = {
      {"(ID)", join({opening, round, restored})},
      {"", join({opening, round, round, restored})},
  };
  device_.SetDsr(true);
  size_t seen = 0;
  for (const Case& c : cases) {
    device_.SetPnPAnswer(c.answer);
    std::string id;
    comm_.ReadPnPId(id);
    EXPECT_EQ(id, c.answer);
    const Calls calls = device_.LineCalls();
    // LineCalls accumulates across cases, so seen slices off the calls of earlier cases.
    EXPECT_EQ(Calls(calls.begin() + static_cast<ptrdiff_t>(seen), calls.end()), c.calls) << c.answer;
    seen = calls.size();
  }
}

// For a port that was open, the probe closes and reopens it, which gives the kinds 2, 1, 2. The
// trace states survive, and the pseudo-terminal again reads 19200 baud, 8 data bits.
TEST_F(ProbeTest, AnOpenPortIsReopenedWithItsLineSettings) {
  device_.SetDsr(true);
  device_.SetPnPAnswer("(ID)");
  comm_.AddNotify(TIONotifyEvent::Bind<&NotifyRecorder::Heard>(&recorder_));
  comm_.SetTraceStates(TraceBit(tsRxChar));
  comm_.SetActive(true);
  std::string id;
  comm_.ReadPnPId(id);
  EXPECT_EQ(id, "(ID)");
  EXPECT_TRUE(comm_.Active());
  EXPECT_EQ(recorder_.kinds, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(comm_.TraceStates(), TraceBit(tsRxChar));
  termios tio{};
  ASSERT_EQ(tcgetattr(device_.Pty().SlaveFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

// Without DSR the id is cleared to empty and the port stays open, with DTR up and RTS down.
TEST_F(ProbeTest, WithoutDsrTheIdentificationFailsAndLeavesThePortOpen) {
  device_.SetPnPAnswer("(ID)");
  std::string id = "stale";
  EXPECT_EQ(RaisedText([&] { comm_.ReadPnPId(id); }), NoDeviceText());
  EXPECT_EQ(id, "");
  EXPECT_TRUE(comm_.Active());
  EXPECT_TRUE(device_.Dtr());
  EXPECT_FALSE(device_.Rts());
}

// A bare pseudo-terminal reports no DSR, so both probes raise. The first leaves the port open, so
// TestConnection then runs on an open port.
TEST(ProbeOnAPseudoTerminal, APseudoTerminalNeverShowsDsr) {
  PtyPair modem{kPort};
  TvqComm comm;
  comm.SetComPortNo(kPort);
  comm.UseMainThread = false;
  std::string id;
  EXPECT_EQ(RaisedText([&] { comm.ReadPnPId(id); }), NoDeviceText());
  EXPECT_TRUE(comm.Active());
  EXPECT_EQ(RaisedText([&] { comm.TestConnection(); }), NoDeviceText());
}

}  // namespace
}  // namespace gsm
