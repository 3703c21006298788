/*
 * Tests serial port discovery against injected port values and a fake sysfs tree. The port list
 * tests inject values with InjectSerialCommValues and check that ListComPorts orders ports by
 * number, counts a repeated name once and leaves out non-COM data; their fixture clears the
 * injected values after each test. SetupDevicesTest builds a small fake machine and points
 * SysfsRoot at it for the test's lifetime, then restores the previous root. The enumeration tests
 * check the device records, the interface paths, which classes and flags hold which devices, an
 * adapter unplugged mid-walk, and that caller paths cannot reach outside the tree.
 */
#include "gsm/comm/port_discovery.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gsm/platform/com_port_map.h"
#include "gsm/platform/exception.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::FakeSysfs;
using test::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a REG_SZ value whose data carries the name plus its terminating NUL, e.g. Port("/dev/a",
// "COM4") gives the 5 bytes "COM4\0".
RegistryValue Port(const std::string& device, const std::string& name) {
  return {device, REG_SZ, name + std::string(1, '\0')};
}

// Flattens each entry to "Text#Number", so a whole list compares in one EXPECT_EQ; {"COM3", 3}
// becomes "COM3#3".
std::vector<std::string> Texts(const TPortList& list) {
  std::vector<std::string> texts;
  for (const TPortEntry& entry : list)
    texts.push_back(entry.Text + "#" + std::to_string(entry.Number));
  return texts;
}

class PortListTest : public ::testing::Test {
 protected:
  // Clears the injected values so that no later test sees this test's ports.
  ~PortListTest() override { ClearSerialCommValues(); }
};

TEST_F(PortListTest, PortsComeInNumberOrderOnceEach) {
  struct Case {
    const char* what;
    std::vector<RegistryValue> values;
    bool withDeviceNames;
    std::vector<std::string> expected;
  } cases[] = {
      {"number order, not text order",
       {Port("/dev/ttyUSB1", "COM10"), Port("/dev/ttyUSB0", "COM2"), Port("/dev/ttyS0", "COM1")},
       false,
       {"COM1#1", "COM2#2", "COM10#10"}},
      {"with device names",
       {Port("/dev/ttyUSB1", "COM10"), Port("/dev/ttyS0", "COM1")},
       true,
       {"COM1=/dev/ttyS0#1", "COM10=/dev/ttyUSB1#10"}},
      {"gaps between numbers stay gaps",
       {Port("/dev/a", "COM7"), Port("/dev/b", "COM3"), Port("/dev/c", "COM5")},
       false,
       {"COM3#3", "COM5#5", "COM7#7"}},
      // Behind a higher number, where the number order alone would take the second one in.
      {"a port name listed twice, in any case, counts once",
       {Port("/dev/a", "COM4"), Port("/dev/c", "COM6"), Port("/dev/b", "com4")},
       true,
       {"COM4=/dev/a#4", "COM6=/dev/c#6"}},
      {"data that is no COM name is left out",
       {Port("/dev/a", "LPT1"), Port("/dev/b", "COM2"), {"/dev/c", REG_SZ, std::string("\0COM9", 5)}},
       false,
       {"COM2#2"}},
      {"data without its NUL reads the same", {{"/dev/a", REG_SZ, "COM8"}}, false, {"COM8#8"}},
      {"an empty key", {}, false, {}},
  };
  for (const Case& c : cases) {
    InjectSerialCommValues(c.values);
    // The list starts with a stale entry that no expected result contains, so each case also
    // checks that ListComPorts replaces the list instead of appending to it.
    TPortList list{{"stale", 99}};
    ListComPorts(list, c.withDeviceNames);
    EXPECT_EQ(Texts(list), c.expected) << c.what;
  }
}

TEST_F(PortListTest, AMissingKeyGivesAnEmptyList) {
  // std::nullopt stands for a key that is absent, which is a different case from the empty vector
  // in the table above.
  InjectSerialCommValues(std::nullopt);
  TPortList list{{"COM1", 1}};
  ListComPorts(list, true);
  EXPECT_THAT(list, IsEmpty());
}

TEST_F(PortListTest, AComNameWithoutANumberRaisesWithThePortsBeforeItListed) {
  InjectSerialCommValues(std::vector<RegistryValue>{Port("/dev/a", "COM1"), Port("/dev/b", "COMX")});
  TPortList list;
  try {
    ListComPorts(list, false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'X' is not a valid integer value");
  }
  // The exception leaves the list as it was at the throw, so COM1, read before "COMX", stays in
  // it.
  EXPECT_EQ(Texts(list), std::vector<std::string>{"COM1#1"});
}

// Trace: after 5, 9 and 2 the list is [2,5,9] and 7 goes in between 5 and 9. "com7" is refused as
// the same text. "COM9=/dev/x" is refused because 9 is the last entry's number. "COM5=/dev/y" goes
// in before 7, which gives [2,5,5,7,9].
TEST(AddSortedPort, KeepsNumberOrderAndRefusesWhatIsThere) {
  TPortList list;
  AddSortedPort("COM5", 5, list);
  AddSortedPort("COM9", 9, list);
  AddSortedPort("COM2", 2, list);         // before all
  AddSortedPort("COM7", 7, list);         // between two
  AddSortedPort("com7", 7, list);         // the same text in another case
  AddSortedPort("COM9=/dev/x", 9, list);  // the last entry's number
  AddSortedPort("COM5=/dev/y", 5, list);  // a listed number that is not the last: goes in before the next
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"COM2#2", "COM5#5", "COM5=/dev/y#5", "COM7#7", "COM9#9"}));
}

// The name is the text before '=' and the value the text after it. An entry without '=' has an
// empty value, the lookup by name ignores case ("com3" finds COM3), and an unknown name gives "".
TEST(PortEntries, NameAndValueOfAnEntry) {
  const TPortList list{{"COM1", 1}, {"COM3=/dev/ttyUSB0", 3}, {"COM4=", 4}};
  EXPECT_EQ(PortEntryName(list[1]), "COM3");
  EXPECT_EQ(PortEntryValue(list[1]), "/dev/ttyUSB0");
  EXPECT_EQ(PortEntryName(list[0]), "COM1");
  EXPECT_EQ(PortEntryValue(list[0]), "");
  EXPECT_EQ(PortListValue(list, "com3"), "/dev/ttyUSB0");
  EXPECT_EQ(PortListValue(list, "COM1"), "");
  EXPECT_EQ(PortListValue(list, "COM9"), "");
}

// Each NUL-terminated text is joined with the separator, and only the first length-1 bytes are
// read: "A\0\0B\0\0" of length 6 gives "A", "" and "B", which is "A;;B", while "AB" gives "A".
TEST(MultiSzToText, JoinsTheTextsAndStopsAtTheListsEnd) {
  struct Case {
    std::string buffer;
    uint32_t length;
    std::string expected;
  } cases[] = {
      {std::string("A\0B\0\0", 5), 5, "A;B"},
      {std::string("A\0\0", 3), 3, "A"},
      {std::string("\0", 1), 1, ""},
      {std::string("AB", 2), 2, "A"},  // the last position is never looked at
      {std::string("A\0\0B\0\0", 6), 6, "A;;B"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MultiSzToText(c.buffer.data(), c.length, ";"), c.expected) << c.length;
  }
}

// A machine with a USB adapter, an ACM modem, a UART, a UART without a chip and a console.
class SetupDevicesTest : public ::testing::Test {
 protected:
  // previousRoot_ is read in the initializer, before the body calls SetSysfsRoot, so the
  // destructor can put back the root that was there before. The ttyS1 UART is the one without a
  // chip, and the ACM adapter is not a serial-port device.
  SetupDevicesTest() : previousRoot_(SysfsRoot()) {
    sysfs_.AddUart("ttyS0", 4);
    sysfs_.AddUart("ttyS1", 0);
    sysfs_.AddUsbTty("ttyUSB0", {});
    FakeSysfs::UsbAdapter acm;
    acm.Manufacturer = "Telit";
    acm.Product = "LE910 Modem";
    acm.Serial = "";
    acm.Driver = "cdc_acm";
    acm.Module = "cdc_acm";
    acm.SerialPortDevice = false;
    acm.Dev = "166:0";
    sysfs_.AddUsbTty("ttyACM0", acm);
    sysfs_.AddVirtualTty("tty1");
    SetSysfsRoot(sysfs_.Root());
  }
  ~SetupDevicesTest() override { SetSysfsRoot(previousRoot_); }

  // Renders each entry as "driver text:device object name", e.g. "cdc_acm:/dev/ttyACM0".
  static std::vector<std::string> Drivers(const TSetupList& list) {
    std::vector<std::string> texts;
    for (const TSetupEntry& entry : list)
      texts.push_back(entry.Text + ":" + entry.Device->ObjectName);
    return texts;
  }

  // Unsets the port map variable for the fixture's lifetime, so that port names are taken from the
  // fake tree instead.
  ScopedEnv noMap_{kSerialPortsVariable, std::nullopt};  // the COM numbers come from the sysfs tree
  FakeSysfs sysfs_;
  std::string previousRoot_;
};

TEST_F(SetupDevicesTest, APortsClassRecordDescribesTheDeviceBehindTheTty) {
  TSetupList list;
  // Only present devices are asked for, so ttyS1 and the virtual tty1 stay out, and the three
  // records come in device name order.
  EnumSetupDevices(&GUID_DEVCLASS_PORTS, true, true, false, list);
  ASSERT_EQ(Drivers(list),
            (std::vector<std::string>{"cdc_acm:/dev/ttyACM0", ":/dev/ttyS0", "ftdi_sio:/dev/ttyUSB0"}));

  const TvqDevice& usb = *list[2].Device;
  EXPECT_EQ(usb.Description, "FT232R USB UART");
  EXPECT_EQ(usb.Manufacturer, "FTDI");
  EXPECT_EQ(usb.Service, "ftdi_sio");
  EXPECT_EQ(usb.PortName, "COM3");  // ttyS0 is COM1, the others follow in name order
  EXPECT_EQ(usb.RegKey, std::filesystem::canonical(sysfs_.Root() + "/class/tty/ttyUSB0").string());
  EXPECT_EQ(usb.SymbolicName, "");  // only the interface has a path
  EXPECT_EQ(usb.InstanceId, sysfs_.UsbTtyDevicePath("ttyUSB0"));
  EXPECT_EQ(usb.Children, sysfs_.UsbTtyDevicePath("ttyUSB0") + "/tty/ttyUSB0");
  // Matches the dev attribute "188:0" that RegReadString returns below, with 188 shifted left by
  // 20.
  EXPECT_EQ(usb.DevInst, 188u << 20);

  const TvqDevice& acm = *list[0].Device;
  EXPECT_EQ(acm.Description, "LE910 Modem");
  EXPECT_EQ(acm.Manufacturer, "Telit");
  EXPECT_EQ(acm.PortName, "COM2");
  EXPECT_EQ(acm.InstanceId, sysfs_.UsbTtyDevicePath("ttyACM0"));

  const TvqDevice& uart = *list[1].Device;
  EXPECT_EQ(uart.PortName, "COM1");
  EXPECT_EQ(uart.Description, "");
  EXPECT_EQ(uart.Manufacturer, "");
}

TEST_F(SetupDevicesTest, TheComPortInterfaceGivesUdevsPathForUsbPorts) {
  struct Case {
    bool byDeviceInfo;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    TSetupList list;
    // The third argument switches between the two walks, by device information or by interface.
    // Both find the same three ports and give the same symbolic names.
    EnumSetupDevices(&GUID_DEVINTERFACE_COMPORT, true, c.byDeviceInfo, true, list);
    ASSERT_EQ(list.size(), 3u) << c.byDeviceInfo;
    EXPECT_EQ(list[0].Device->SymbolicName, "/dev/serial/by-id/usb-Telit_LE910_Modem-if00");
    EXPECT_EQ(list[1].Device->SymbolicName, "/dev/ttyS0");
    EXPECT_EQ(list[2].Device->SymbolicName, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");
    EXPECT_EQ(list[2].Device->Driver, "ftdi_sio");
    // Only the walk by device reads the hardware key.
    EXPECT_EQ(list[2].Device->PortName, c.byDeviceInfo ? "COM3" : "");
  }
}

TEST_F(SetupDevicesTest, WhichDevicesASetHolds) {
  struct Case {
    const char* what;
    const GUID* guid;
    bool present;
    bool interfaces;
    size_t count;
  } cases[] = {
      {"a UART without a chip is known but not present", &GUID_DEVCLASS_PORTS, false, false, 4},
      {"every class", nullptr, true, false, 3},
      {"modems are ports here", &GUID_DEVCLASS_MODEM, true, false, 0},
      {"the modem interface", &GUID_DEVINTERFACE_MODEM, false, true, 0},
      {"the bus enumerator shares the ports class's id, but not as an interface",
       &GUID_DEVINTERFACE_SERENUM_BUS_ENUMERATOR, false, true, 0},
      {"bluetooth", &GUID_DEVCLASS_BLUETOOTH, false, false, 0},
  };
  for (const Case& c : cases) {
    TSetupList list;
    // Asking for non-present devices too adds ttyS1 (4 instead of 3), and a null class asks for
    // every class.
    EnumSetupDevices(c.guid, c.present, true, c.interfaces, list);
    EXPECT_EQ(list.size(), c.count) << c.what;
  }
  TSetupList list{};
  EnumSetupDevices(&GUID_DEVCLASS_PORTS, true, true, false, list);
  EnumSetupDevices(&GUID_DEVCLASS_PORTS, true, true, false, list);
  EXPECT_EQ(list.size(), 6u);  // appended, never cleared
}

TEST_F(SetupDevicesTest, WithoutDeviceInformationNothingIsAddedAndNothingRaised) {
  // A root that does not exist stands for a machine with no device information at all.
  SetSysfsRoot(sysfs_.Root() + "/nowhere");
  TSetupList list;
  EXPECT_NO_THROW(EnumSetupDevices(&GUID_DEVCLASS_PORTS, true, true, false, list));
  EXPECT_NO_THROW(EnumSetupDevices(&GUID_DEVINTERFACE_COMPORT, false, false, true, list));
  EXPECT_THAT(list, IsEmpty());
}

TEST_F(SetupDevicesTest, HardwareKeyValuesReadAsTexts) {
  const std::string key = std::filesystem::canonical(sysfs_.Root() + "/class/tty/ttyUSB0").string();
  // Each value name is read as a file below the key's folder, and its trailing line end is cut
  // off.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "PortName"), "COM3");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "dev"), "188:0");  // without its line end
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "SymbolicName"), "");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key, "../uevent"), "");  // a name never leaves the key
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, key + "/missing", "dev"), "");
  // A tty the port map does not list has no port name.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, std::filesystem::canonical(sysfs_.Root() + "/class/tty/ttyS1"),
                          "PortName"),
            "");
}

TEST_F(SetupDevicesTest, DeviceIdsBelowADevice) {
  const std::string adapter = sysfs_.UsbTtyDevicePath("ttyUSB0");
  const std::string interface = adapter.substr(0, adapter.rfind('/'));
  const std::string usb = interface.substr(0, interface.rfind('/'));
  // Each call lists the ids of the devices directly below the given one: the USB device gives its
  // interface, and the interface gives the adapter. A tty leaf or an unknown id gives "".
  EXPECT_EQ(DeviceIdList(usb, ";", true), interface);
  EXPECT_EQ(DeviceIdList(interface, "|", false), adapter);
  EXPECT_EQ(DeviceIdList(adapter + "/tty/ttyUSB0", ";", true), "");
  EXPECT_EQ(DeviceIdList("/devices/none", ";", true), "");
}

// Opens the pipe for writing once a reader has it open; after timeoutMs without one it opens it anyway, so
// that a reader that comes late still finds a writer.
int OpenPipeOnceRead(const std::string& path, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // On Linux, a non-blocking write-only open of a FIFO fails while no reader has it open, so
    // this loop polls until the walk opens the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "nothing read " << path;
  // O_RDWR on a FIFO does not wait for a reader on Linux, so the test cannot hang here.
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// An adapter unplugged while the walk is inside another device's attributes: the set still names it, but
// every path below it is gone. Its record keeps what needs no file, and the walk goes on.
TEST_F(SetupDevicesTest, ADeviceUnpluggedDuringTheWalkLeavesAnEmptyRecord) {
  namespace fs = std::filesystem;
  // The modem's description is a pipe: reading it holds the walk until the test writes the text.
  const fs::path product =
      fs::path(sysfs_.Root() + sysfs_.UsbTtyDevicePath("ttyACM0")).parent_path() / "product";
  // Swaps the product file for a FIFO: the walk's read of it blocks until the test writes, which
  // pins the walk at a known point.
  ASSERT_TRUE(fs::remove(product));
  ASSERT_EQ(::mkfifo(product.c_str(), 0600), 0);
  const fs::path adapter =
      fs::path(sysfs_.Root() + sysfs_.UsbTtyDevicePath("ttyUSB0")).parent_path().parent_path();

  // The walk runs on its own thread, so the test can change the tree while the walk waits on the
  // pipe.
  std::future<TSetupList> walk = std::async(std::launch::async, [] {
    TSetupList list;
    EnumSetupDevices(&GUID_DEVCLASS_PORTS, true, true, false, list);
    return list;
  });
  const int description = OpenPipeOnceRead(product, 10000);
  // The tty and the adapter's folder go away only after the walk has opened the modem's
  // description, so it has already listed ttyUSB0 and must then read attributes that no longer
  // exist.
  sysfs_.RemoveTty("ttyUSB0");
  fs::remove_all(adapter);
  // Twelve bytes is the whole text with its line end. Writing it releases the walk.
  ASSERT_EQ(::write(description, "LE910 Modem\n", 12), 12);
  const TSetupList list = walk.get();
  ::close(description);

  // ttyUSB0 stays in the list with an empty driver text, in its name-order place.
  ASSERT_EQ(Drivers(list),
            (std::vector<std::string>{"cdc_acm:/dev/ttyACM0", ":/dev/ttyS0", ":/dev/ttyUSB0"}));
  EXPECT_EQ(list[0].Device->Description, "LE910 Modem");
  EXPECT_EQ(list[0].Device->Manufacturer, "Telit");
  EXPECT_EQ(list[1].Device->PortName, "COM1");
  const TvqDevice& gone = *list[2].Device;
  for (const std::string* field :
       {&gone.Service, &gone.Description, &gone.Manufacturer, &gone.RegKey, &gone.PortName, &gone.Children}) {
    EXPECT_EQ(*field, "");
  }
}

// Key paths and device ids are caller text: neither reaches a file or folder outside the sysfs tree.
TEST_F(SetupDevicesTest, KeysAndIdsStayInsideTheSysfsTree) {
  // A sibling folder next to the sysfs root, which "/../<name>" reaches from the root.
  const std::filesystem::path outside = sysfs_.Root() + "-outside";
  std::filesystem::create_directories(outside / "child");
  { std::ofstream(outside / "child" / "uevent") << "DEVTYPE=x\n"; }
  { std::ofstream(outside / "secret") << "private\n"; }
  const std::string up = "/../" + outside.filename().string();

  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, outside.string(), "secret"), "");
  // The same folder, reached by climbing out of the root with "..", must read as empty just as its
  // direct path does.
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, sysfs_.Root() + up, "secret"), "");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, sysfs_.Root() + "/class/tty/ttyUSB0/../../.." + up, "secret"),
            "");
  HKEY key = 0;
  // Opening a device key outside the tree reports the key as not found.
  EXPECT_EQ(RegOpenDeviceKeyA(outside.c_str(), &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeviceIdList(up, ";", true), "");
  EXPECT_EQ(DeviceIdList(sysfs_.UsbTtyDevicePath("ttyUSB0") + "/../../../../../.." + up, ";", true), "");

  // The sibling folder lies outside the fake tree, so the test removes it itself.
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace gsm
