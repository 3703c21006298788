/*
 * Tests the emulated HARDWARE\DEVICEMAP\SERIALCOMM key, which RegOpenKeyExA builds from the port
 * map in the kSerialPortsVariable environment variable, given as COM number=device path pairs
 * separated by semicolons. Each value is named by the device's kernel path, with a link replaced
 * by its target. It holds "COM<n>" plus its NUL as REG_SZ, in COM-number order. An open key is a
 * snapshot of the map. An unreadable map fails the open with ERROR_FILE_NOT_FOUND.
 * InjectSerialCommValues replaces the map with fixed values, or with no key, until
 * ClearSerialCommValues.
 */
#include "gsm/platform/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gsm/platform/com_port_map.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::ScopedEnv;

// One value as read back: the name, the data bytes including any NUL, and the registry type. The
// defaulted == lets whole vectors of them compare.
struct Value {
  std::string Name;
  std::string Data;
  uint32_t Type;
  bool operator==(const Value&) const = default;
};

// Reads the key the way the exported port scan does: 256-character buffers, both sizes set again before
// every index, until the answer that there are no more values.
int32_t EnumerateAll(HKEY key, std::vector<Value>& values) {
  for (uint32_t index = 0;; ++index) {
    char name[256];
    uint8_t data[256];
    uint32_t nameLength = sizeof name;
    uint32_t dataSize = sizeof data;
    uint32_t type = 0;
    // On success nameLength comes back without the NUL and dataSize with it, so the name is cut at
    // its length and the data keeps its NUL.
    const int32_t result = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
    // Any non-success result ends the scan and is returned; ERROR_NO_MORE_ITEMS past the last
    // index is the normal end.
    if (result != ERROR_SUCCESS) return result;
    values.push_back(
        {std::string(name, nameLength), std::string(reinterpret_cast<char*>(data), dataSize), type});
  }
}

class SerialCommKey : public testing::Test {
 protected:
  void SetUp() override {
    // A link left by an earlier run under the same pid is removed first, since create_symlink
    // fails on an existing path.
    std::filesystem::remove(link_);
    // The key must list this link under its target, /dev/zero, and not under the link's own path.
    std::filesystem::create_symlink("/dev/zero", link_);
  }
  void TearDown() override { std::filesystem::remove(link_); }

  // The pid in the name keeps test processes that run in parallel from sharing one link.
  const std::string link_ =
      (std::filesystem::temp_directory_path() / ("gsm-registry-by-id-modem-" + std::to_string(::getpid())))
          .string();
};

TEST_F(SerialCommKey, ListsEveryPortInComOrderUnderItsKernelPath) {
  // Port 12 comes before port 3 here. The expected order puts COM3 first, so the sort is by COM
  // number, not by position or by text, which would put "COM12" first.
  ScopedEnv env(kSerialPortsVariable, "12=" + link_ + ";3=/dev/null");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  std::vector<Value> values;
  EXPECT_EQ(EnumerateAll(key, values), ERROR_NO_MORE_ITEMS);
  // The data lengths are 5 and 6 because the NUL counts, and "COM12" has one more digit.
  const std::vector<Value> expected{{"/dev/null", std::string("COM3\0", 5), REG_SZ},
                                    {"/dev/zero", std::string("COM12\0", 6), REG_SZ}};
  EXPECT_EQ(values, expected);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(SerialCommKey, IsASnapshotTakenWhenOpened) {
  ScopedEnv env(kSerialPortsVariable, "3=/dev/null");
  HKEY key = 0;
  // The lower-case path and the narrower access right still open the key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", 0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  // Emptying the map after the open leaves the open key's one value in place.
  env.Set("");
  std::vector<Value> values;
  EnumerateAll(key, values);
  EXPECT_EQ(values.size(), 1u);
  RegCloseKey(key);

  // A fresh open of the now empty map gives a key with no values, not a failure.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  values.clear();
  EXPECT_EQ(EnumerateAll(key, values), ERROR_NO_MORE_ITEMS);  // no ports: an empty key
  EXPECT_TRUE(values.empty());
  RegCloseKey(key);
}

TEST_F(SerialCommKey, AnUnreadableMapOrAnotherKeyDoesNotOpen) {
  // A pair without "=" makes the map unreadable.
  ScopedEnv env(kSerialPortsVariable, "3");
  // The key starts non-zero to show that the failed open writes 0 to it.
  HKEY key = 123;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, 0u);
  env.Set("3=/dev/null");
  // Even with a valid map, the parent key and a path with a leading backslash do not open.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(SerialCommKey, CallerBuffersThatAreTooSmall) {
  ScopedEnv env(kSerialPortsVariable, "12=/dev/null");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);

  char name[16];
  uint8_t data[16];
  uint32_t nameLength = 9;  // "/dev/null" needs ten with its NUL
  uint32_t dataSize = sizeof data;
  // A name buffer one byte short of the name plus its NUL gives ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);

  nameLength = 10;
  dataSize = 5;  // "COM12" needs six with its NUL
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
  // When the data buffer is too small, dataSize is set to the size needed.
  EXPECT_EQ(dataSize, 6u);

  nameLength = 10;
  dataSize = 0;
  uint32_t type = 0;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, nullptr, &dataSize), ERROR_SUCCESS);
  EXPECT_EQ(dataSize, 6u);  // the size alone, when no data buffer is given
  EXPECT_EQ(std::string(name), "/dev/null");
  // The returned name length is 9, without the NUL, although the buffer had to hold 10.
  EXPECT_EQ(nameLength, 9u);
  EXPECT_EQ(type, REG_SZ);
  RegCloseKey(key);
}

TEST_F(SerialCommKey, QueryByNameIgnoresLetterCase) {
  ScopedEnv env(kSerialPortsVariable, "7=/dev/null");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  uint8_t data[16];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  // The upper-case name finds the /dev/null value.
  ASSERT_EQ(RegQueryValueExA(key, "/DEV/NULL", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("COM7\0", 5));
  // A name that is not in the map gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExA(key, "/dev/zero", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(SerialCommKey, AClosedKeyIsAnInvalidHandle) {
  ScopedEnv env(kSerialPortsVariable, "7=/dev/null");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  char name[16];
  uint32_t nameLength = sizeof name;
  // After the close, both enumeration and a second close report ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(SerialCommKey, InjectedValuesReplaceTheMapUntilCleared) {
  ScopedEnv env(kSerialPortsVariable, "7=/dev/null");
  // The injected name, type 3 and data come back exactly, so injected values take the place of the
  // environment map.
  InjectSerialCommValues(std::vector<RegistryValue>{{"\\Device\\Odd", 3, std::string("COMX\0", 5)}});
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<Value> values;
  EXPECT_EQ(EnumerateAll(key, values), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(values, (std::vector<Value>{{"\\Device\\Odd", std::string("COMX\0", 5), 3}}));
  RegCloseKey(key);

  // Injecting nullopt means no key at all, so the open fails although the environment map is
  // valid.
  InjectSerialCommValues(std::nullopt);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // Clearing makes the environment map the source again.
  ClearSerialCommValues();
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  values.clear();
  EnumerateAll(key, values);
  EXPECT_EQ(values, (std::vector<Value>{{"/dev/null", std::string("COM7\0", 5), REG_SZ}}));
  RegCloseKey(key);
}

}  // namespace
}  // namespace gsm
