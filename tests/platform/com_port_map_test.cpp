/*
 * Tests the serial port map. It is read either from the kSerialPortsVariable environment variable,
 * as "number=path" entries separated by ";", or by walking a sysfs tree. Parsing accepts numbers 1
 * through 65535, trims spaces, skips empty entries, and rejects the whole list if any entry is
 * bad. Discovery keeps the UART numbers and hands the free numbers to the other device ttys in
 * natural name order. Unset variables and sysfs roots changed during a test are restored.
 */
#include "gsm/platform/com_port_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fake_sysfs.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::FakeSysfs;
using test::ScopedEnv;

TEST(ComPortList, ParsesTheVariablesEntries) {
  struct Case {
    const char* text;
    ComPortMap expected;
  } cases[] = {
      {"3=/dev/serial/by-id/usb-modem;7=/dev/pts/4", {{3, "/dev/serial/by-id/usb-modem"}, {7, "/dev/pts/4"}}},
      {" 12 = /dev/ttyUSB0 ; ", {{12, "/dev/ttyUSB0"}}},
      {"1=/dev/a;;2=/dev/b;", {{1, "/dev/a"}, {2, "/dev/b"}}},
      {"", {}},
      {"65535=/dev/last", {{65535, "/dev/last"}}},
  };
  for (const Case& c : cases) {
    const std::optional<ComPortMap> map = ParseComPortList(c.text);
    ASSERT_TRUE(map.has_value()) << c.text;
    EXPECT_EQ(*map, c.expected) << c.text;
  }
}

TEST(ComPortList, AnythingMalformedMakesTheWholeMapUnreadable) {
  // A missing number, a missing path, numbers outside 1..65535, trailing characters after the
  // number, a repeated number and an entry with no "=" all make the parse return nullopt.
  for (const char* text : {"3", "=/dev/a", "0=/dev/a", "65536=/dev/a", "x=/dev/a", "3x=/dev/a", "-1=/dev/a",
                           "3=", "3=/dev/a;3=/dev/b", "3=/dev/a;junk"}) {
    EXPECT_FALSE(ParseComPortList(text).has_value()) << text;
  }
}

// Runs of digits compare by value and everything else by character, so ttyUSB2 sorts before
// ttyUSB10 and a name sorts before the same name followed by digits. ttyUSB007 is 7, so it sorts
// before ttyUSB8.
TEST(ComPortList, NaturalOrderComparesDigitRunsAsNumbers) {
  EXPECT_TRUE(NaturalLess("ttyUSB2", "ttyUSB10"));
  EXPECT_FALSE(NaturalLess("ttyUSB10", "ttyUSB2"));
  EXPECT_TRUE(NaturalLess("ttyACM9", "ttyUSB0"));
  EXPECT_TRUE(NaturalLess("rfcomm0", "ttyACM0"));
  EXPECT_TRUE(NaturalLess("ttyUSB", "ttyUSB0"));
  EXPECT_FALSE(NaturalLess("ttyUSB1", "ttyUSB1"));
  EXPECT_TRUE(NaturalLess("ttyUSB007", "ttyUSB8"));
}

// Only entries whose path is a character device survive. /dev/null is kept, while the regular file
// and the missing path are dropped without making the whole map unreadable.
TEST(ComPortMapFromVariable, LeavesOutWhatIsNoCharacterDevice) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("gsm-port-map-regular-file-" + std::to_string(::getpid()));
  std::ofstream(file) << "not a port";
  ScopedEnv env(kSerialPortsVariable, "2=/dev/null;5=" + file.string() + ";6=/nonexistent/ttyUSB9");
  const std::optional<ComPortMap> map = ReadComPortMap();
  // The file is removed before the assertions, so a failed check does not leave it behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, (ComPortMap{{2, "/dev/null"}}));
}

// A value that does not parse makes the result nullopt. An empty value is an empty list, so it
// gives an empty map instead of falling back to discovery.
TEST(ComPortMapFromVariable, UnparsableOrEmpty) {
  ScopedEnv env(kSerialPortsVariable, "COM3");
  EXPECT_FALSE(ReadComPortMap().has_value());
  env.Set("");
  ASSERT_TRUE(ReadComPortMap().has_value());
  EXPECT_TRUE(ReadComPortMap()->empty());
}

// ttySn with a nonzero type keeps number n + 1, so ttyS0 is 1 and ttyS3 is 4. ttyS1, with type 0,
// and the virtual ttys are left out. The device ttys fill the free numbers 2, 3, 5 and 6 in
// natural order: rfcomm0, ttyACM0, ttyUSB2, ttyUSB10.
class SysfsDiscovery : public testing::Test {
 protected:
  void SetUp() override {
    sysfs_.AddUart("ttyS0", 4);
    sysfs_.AddUart("ttyS1", 0);  // serial-core knows the port, but no chip answered
    sysfs_.AddUart("ttyS3", 4);
    sysfs_.AddDeviceTty("ttyUSB10");
    sysfs_.AddDeviceTty("ttyUSB2");
    sysfs_.AddDeviceTty("ttyACM0", true);
    sysfs_.AddDeviceTty("rfcomm0");
    sysfs_.AddVirtualTty("tty0");
    sysfs_.AddVirtualTty("ptmx");
  }

  FakeSysfs sysfs_;
  const ComPortMap expected_{{1, "/dev/ttyS0"}, {2, "/dev/rfcomm0"}, {3, "/dev/ttyACM0"},
                             {4, "/dev/ttyS3"}, {5, "/dev/ttyUSB2"}, {6, "/dev/ttyUSB10"}};
};

TEST_F(SysfsDiscovery, UartsKeepTheirNumbersAndDeviceTtysTakeTheFreeOnes) {
  EXPECT_EQ(DiscoverComPorts(sysfs_.Root()), expected_);
}

// With the variable unset, the map comes from discovery under the sysfs root that is set at that
// moment.
TEST_F(SysfsDiscovery, IsTheMapWhenTheVariableIsUnset) {
  ScopedEnv env(kSerialPortsVariable, std::nullopt);
  const std::string previousRoot = SysfsRoot();
  SetSysfsRoot(sysfs_.Root());
  const std::optional<ComPortMap> map = ReadComPortMap();
  // The previous root is restored before the assertions, so a failed check cannot leave other
  // tests reading the fake tree.
  SetSysfsRoot(previousRoot);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(*map, expected_);
}

TEST(SysfsDiscoveryEdges, AMissingTreeGivesNoPorts) {
  EXPECT_TRUE(DiscoverComPorts("/nonexistent/sysfs").empty());
}

// What a walk finds of a tty whose device, or whose whole directory, went away while it was listed.
TEST(SysfsDiscoveryEdges, ALinkToNothingIsNoPort) {
  FakeSysfs sysfs;
  sysfs.AddVirtualTty("ttyUSB0");
  // The device link of ttyUSB0 points at a directory that does not exist, and the ttyUSB2 and
  // ttyS0 entries are themselves links into it.
  std::filesystem::create_directory_symlink(sysfs.Root() + "/devices/gone",
                                            sysfs.Root() + "/class/tty/ttyUSB0/device");
  for (const char* name : {"ttyUSB2", "ttyS0"}) {
    std::filesystem::create_directory_symlink(sysfs.Root() + "/devices/gone/tty/" + name,
                                              sysfs.Root() + "/class/tty/" + name);
  }
  sysfs.AddDeviceTty("ttyUSB1");
  // Only the intact ttyUSB1 is found, and it takes number 1, since no broken entry holds a number.
  EXPECT_EQ(DiscoverComPorts(sysfs.Root()), (ComPortMap{{1, "/dev/ttyUSB1"}}));
}

}  // namespace
}  // namespace gsm
