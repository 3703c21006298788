/*
 * Tests the settings store, which keeps values chosen by root, key and name in one file under the
 * user's configuration folder. Each test gets its own folder from TempConfigHome, saves with
 * WriteStoredValue and reads back through the Read helper. Concurrent saving is checked with a
 * spawned writer process and two threads all saving under one key. The file's integrity is checked
 * by damaging it on disk, and by reading it raw while it is being rewritten.
 */
#include "gsm/platform/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gsm/platform/file_replace.h"
#include "gsm/platform/str_utils.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_config_home.h"

namespace gsm {
namespace {

using test::ScopedEnv;
using test::TempConfigHome;

// Returns the stored value, or nullopt when the name is absent; a read that fails outright is
// flagged as a test failure instead of being folded into nullopt.
std::optional<StoredValue> Read(HKEY root, const std::string& key, const std::string& name) {
  std::optional<StoredValue> value;
  EXPECT_TRUE(ReadStoredValue(root, key, name, value));
  return value;
}

TEST(SettingsStorePath, UnderTheUsersConfigurationFolder) {
  ScopedEnv home("HOME", "/home/op");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(SettingsStorePath(), "/cfg/gsmmodem/settings");
  // With XDG_CONFIG_HOME unset, the path falls back to HOME/.config.
  config.Set(std::nullopt);
  EXPECT_EQ(SettingsStorePath(), "/home/op/.config/gsmmodem/settings");
  config.Set("relative/cfg");  // not a place the variable may name
  EXPECT_EQ(SettingsStorePath(), "/home/op/.config/gsmmodem/settings");
  home.Set(std::nullopt);
  // Without HOME as well there is no path at all, so both reading and writing must report failure.
  EXPECT_EQ(SettingsStorePath(), "");
  std::optional<StoredValue> value;
  EXPECT_FALSE(ReadStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", value));
  EXPECT_FALSE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {}));
}

TEST(SettingsStore, ValuesComeBackByRootKeyAndNameWithAnyBytes) {
  TempConfigHome home;
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Settings"), std::nullopt);  // no store yet

  // The length argument keeps the embedded NUL, which would otherwise end the literal; the ten
  // bytes also hold a tab, line breaks, a percent sign and bytes above 0x7F.
  const std::string bytes("\x00\t\n\r%41 \xFF\x7F", 10);
  // A key with non-ASCII bytes, control characters and dot segments, to show that keys never
  // become file paths.
  const std::string oddKey = "Software\\\xCF\xEE\xF0\xF2\t1\n..\\..";
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, bytes}));
  ASSERT_TRUE(WriteStoredValue(HKEY_LOCAL_MACHINE, "Software\\Port", "Settings", {REG_SZ, "machine"}));
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, oddKey, "", {REG_BINARY, ""}));
  // The same key and name in other letter case replace the first value rather than adding a second
  // entry, as the read below shows.
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "software\\PORT", "settings", {REG_BINARY, bytes + "2"}));

  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Settings"), (StoredValue{REG_BINARY, bytes + "2"}));
  // The machine root keeps its own entry, found here under an all-uppercase spelling.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\PORT", "SETTINGS"), (StoredValue{REG_SZ, "machine"}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, oddKey, ""), (StoredValue{REG_BINARY, ""}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Port", "Other"), std::nullopt);

  // Keys only select entries: the folder holds the store and its lock and nothing the keys named.
  std::set<std::string> files;
  // Walks subfolders too, so any file made from a key's pieces would show up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Dir())) {
    if (entry.is_regular_file()) files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"settings", "settings.lock"}));
}

TEST(SettingsStore, BackslashesAtAKeysEndsNameTheSameKey) {
  TempConfigHome home;
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\K", "V", {REG_BINARY, "1"}));
  // Leading, trailing and doubled backslashes and a change of case all find the entry saved as
  // Software\K.
  for (const char* key : {"\\Software\\K", "Software\\K\\", "\\\\software\\k\\\\"}) {
    EXPECT_EQ(Read(HKEY_CURRENT_USER, key, "V"), (StoredValue{REG_BINARY, "1"})) << key;
  }
  // Saved under another spelling, it replaces the value rather than standing beside it.
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "\\Software\\K\\", "V", {REG_BINARY, "2"}));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\K", "V"), (StoredValue{REG_BINARY, "2"}));
  EXPECT_EQ(SplitLines(*ReadFileBytes(SettingsStorePath())).size(), 2u);  // the header and one entry
  // A key matches only as a whole: the parent key does not see its child's value.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software", "V"), std::nullopt);
}

// The writer program, started with its standard input on a pipe: it saves once a byte arrives there.
class WriterProcess {
 public:
  // Spawns the writer with the read end of a close-on-exec pipe as its standard input and keeps
  // the write end in go_. Only the dup2'ed stdin reaches the child, so it sees end of input once
  // go_ is closed. If either the pipe or the spawn fails, pid_ is -1 and Started reports false.
  WriterProcess(const std::string& prefix, int count) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    go_ = fds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    const std::string countText = std::to_string(count);
    char* const argv[] = {const_cast<char*>(GSM_SETTINGS_WRITER), const_cast<char*>(prefix.c_str()),
                          const_cast<char*>(countText.c_str()), nullptr};
    if (posix_spawn(&pid_, GSM_SETTINGS_WRITER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
  }
  // Closing go_ first lets a writer that never got Go see end of input and run to its end, so the
  // wait cannot hang.
  ~WriterProcess() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0) Wait();
  }

  bool Started() const { return pid_ > 0; }
  void Go() { ASSERT_EQ(::write(go_, "g", 1), 1); }
  // The exit code, or -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    // std::exchange clears pid_ before waiting, so the destructor never waits again for a child
    // already reaped; a kill by signal or a failed waitpid gives -1.
    const pid_t waited = ::waitpid(std::exchange(pid_, -1), &status, 0);
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// One process and two threads each save 50 distinct names under one key at the same time. All 150
// must read back afterwards, so no save may overwrite another's entry with a stale copy of the
// file.
TEST(SettingsStore, EverySaveOfSeveralProcessesAndThreadsLands) {
  TempConfigHome home;
  constexpr int kSaves = 50;
  WriterProcess other("process-", kSaves);
  ASSERT_TRUE(other.Started());
  std::atomic<bool> go{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (const std::string prefix : {"thread-a-", "thread-b-"}) {
    // prefix is copied into each thread because the loop variable ends with each pass.
    threads.emplace_back([&, prefix] {
      // Threads spin until go is set, so they start together with the process released by Go.
      while (!go.load())
        std::this_thread::yield();
      for (int i = 0; i < kSaves; ++i) {
        const std::string name = prefix + std::to_string(i);
        if (!WriteStoredValue(HKEY_CURRENT_USER, "Software\\Race", name, {REG_BINARY, name})) ++failed;
      }
    });
  }
  other.Go();
  go.store(true);
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(failed.load(), 0);

  int missing = 0;
  for (const std::string prefix : {"process-", "thread-a-", "thread-b-"}) {
    for (int i = 0; i < kSaves; ++i) {
      const std::string name = prefix + std::to_string(i);
      // The expected bytes equal the name itself; a missing or wrong value counts once.
      if (Read(HKEY_CURRENT_USER, "Software\\Race", name) != StoredValue{REG_BINARY, name}) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

// Cases: an appended line of unrecognised form, an appended entry-shaped line the store rejects,
// and a file with no header. Each time both read and write must fail and leave the damaged bytes
// exactly as they were.
TEST(SettingsStore, ADamagedStoreIsNeitherReadNorOverwritten) {
  TempConfigHome home;
  ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, "old"}));
  const std::string path = SettingsStorePath();
  for (const char* damage : {"broken line\n", "00000001\tkey\tname\t3\t%4\n", "not the header\n"}) {
    const std::string before = *ReadFileBytes(path);
    // The last case replaces the whole file so the header is gone; the other two keep the valid
    // content and append to it.
    const std::string damaged = std::string(damage) == "not the header\n" ? damage : before + damage;
    ASSERT_TRUE(ReplaceFileContents(path, damaged));
    std::optional<StoredValue> value;
    EXPECT_FALSE(ReadStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", value)) << damage;
    EXPECT_FALSE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Settings", {REG_BINARY, "new"}));
    EXPECT_EQ(*ReadFileBytes(path), damaged);
    // Restores the valid file so the next case starts from the single good entry.
    ASSERT_TRUE(ReplaceFileContents(path, before));
  }
}

// A 64 KiB value alternates between all 'a' and all 'b' while a thread reads the file raw. Both
// values have the same length, so every whole file has the same size; any other size, or a failed
// read, means a partial file was seen.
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
  // Keeps saving past 50 writes until the reader has made 50 reads, so a reader that barely ran
  // cannot pass the check.
  for (int i = 0; i < 50 || reads.load() < 50; ++i) {
    // i=0 writes b over the a saved first, so every pass changes the content.
    ASSERT_TRUE(WriteStoredValue(HKEY_CURRENT_USER, "Software\\Port", "Big", {REG_BINARY, i % 2 ? a : b}));
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace gsm
