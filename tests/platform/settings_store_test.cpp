#include "gsm/platform/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gsm/platform/file_replace.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_config_home.h"

namespace gsm {
namespace {

using test::ScopedEnv;
using test::TempConfigHome;

std::optional<StoredValue> Read(HKEY root, const std::string& key, const std::string& name) {
  std::optional<StoredValue> value;
  EXPECT_TRUE(ReadStoredValue(root, key, name, value));
  return value;
}

TEST(SettingsStorePath, UnderTheUsersConfigurationFolder) {
  ScopedEnv home("HOME", "/home/op");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(SettingsStorePath(), "/cfg/gsmmodem/settings");
  config.Set(std::nullopt);
  EXPECT_EQ(SettingsStorePath(), "/home/op/.config/gsmmodem/settings");
  config.Set("relative/cfg");  // not a place the variable may name
  EXPECT_EQ(SettingsStorePath(), "/home/op/.config/gsmmodem/settings");
  home.Set(std::nullopt);
  EXPECT_EQ(SettingsStorePath(), "");
  std::optional<StoredValue> value;
  EXPECT_FALSE(ReadStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", value));
  EXPECT_FALSE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {}));
}

TEST(SettingsStore, ValuesComeBackByRootKeyAndNameWithAnyBytes) {
  TempConfigHome home;
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Settings"), std::nullopt);  // no store yet

  const std::string bytes("\x00\t\n\r%41 \xFF\x7F", 10);
  const std::string oddKey = "Software\\\xCF\xEE\xF0\xF2\t1\n..\\..";
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, bytes}));
  ASSERT_TRUE(WriteStoredValue(HKEY_LOCAL_MACHINE, "Software\\Port", "Settings", {REG_SZ, "machine"}));
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, oddKey, "", {REG_BINARY, ""}));
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "software\\PORT", "settings", {REG_BINARY, bytes + "2"}));

  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Settings"), (StoredValue{REG_BINARY, bytes + "2"}));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\PORT", "SETTINGS"), (StoredValue{REG_SZ, "machine"}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, oddKey, ""), (StoredValue{REG_BINARY, ""}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Other"), std::nullopt);

  // Keys only select entries: the folder holds the one store file and nothing the keys named.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Dir())) {
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 1);
}

TEST(SettingsStore, ADamagedStoreIsNeitherReadNorOverwritten) {
  TempConfigHome home;
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, "old"}));
  const std::string path = SettingsStorePath();
  for (const char* damage : {"broken line\n", "00000001\tkey\tname\t3\t%4\n", "not the header\n"}) {
    const std::string before = *ReadFileBytes(path);
    const std::string damaged = std::string(damage) == "not the header\n" ? damage : before + damage;
    ASSERT_TRUE(ReplaceFileContents(path, damaged));
    std::optional<StoredValue> value;
    EXPECT_FALSE(ReadStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", value)) << damage;
    EXPECT_FALSE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, "new"}));
    EXPECT_EQ(*ReadFileBytes(path), damaged);
    ASSERT_TRUE(ReplaceFileContents(path, before));
  }
}

TEST(SettingsStore, AReaderNeverSeesAStoreHalfWritten) {
  TempConfigHome home;
  const std::string a(1 << 16, 'a');
  const std::string b(1 << 16, 'b');
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Big", {REG_BINARY, a}));
  const std::string path = SettingsStorePath();
  const size_t fullSize = ReadFileBytes(path)->size();

  // The reader looks at the file itself, as another process would, without the store's own lock.
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::optional<std::string> content = ReadFileBytes(path);
      if (!content || content->size() != fullSize) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 50 || reads.load() < 50; ++i) {
    ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Big", {REG_BINARY, i % 2 ? a : b}));
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace gsm
