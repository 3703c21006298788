/*
 * Checks TvqLogFile, which formats each entry with an optional date, time and millisecond prefix
 * and escapes control bytes. It filters entries by detail level and keeps them pending until a
 * save appends them to the file. A save trims the file from the front to the size limit and
 * reports failures through OnFatalError or an Exception. Entries also go to a visual edit and the
 * debug output. The fixture gives each test a fresh folder, fixed "D" and "T" date and time texts,
 * and a captured debug sink. The later tests show how saves behave when events or other threads
 * log again while a save runs, in safe mode (a save on each line) and without it.
 */
#include "gsm/comm/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gsm/comm/terminal_dlg.h"
#include "gsm/platform/date_time.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/disk_file.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary so "\r\n" stays intact; a missing file reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates first, so the file holds exactly these bytes afterwards.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The milliseconds are the one part of an entry that a test cannot fix.
std::string MaskMSec(const std::string& text) {
  // Turns "+" followed by three or more digits and "]" into "+nnn]", so "[T +042] x" compares as
  // "[T +nnn] x".
  return std::regex_replace(text, std::regex(R"(\+\d{3,}\])"), "+nnn]");
}

// What OnFatalError was given, kept so that a test can check the code, detail and message.
struct FatalReport {
  uint32_t code;
  uint32_t detail;
  std::string message;
};

// Each of the threads logs the lines 0 to lines - 1 through the format, given its number and the line's.
void LogFromThreads(TvqLogFile& log, const char* format, int threads, int lines) {
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    // Captures the log by reference, which stays valid because every thread is joined before the
    // function returns.
    running.emplace_back([&log, format, lines, t] {
      for (int i = 0; i < lines; ++i)
        log.LogFmt(dlSimple, format, {t, i});
    });
  }
  for (std::thread& thread : running)
    thread.join();
}

// Every log writes into a fresh folder; dates and times print as "D" and "T", and the debug output is caught.
class LogFileTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX of the writable buffer in place and returns null on
  // failure. The debug sink takes a lock because the threaded tests log from several threads at
  // once.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "logfileXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetDateTimeFormats(DateTimeFormats{.ShortDate = "D", .LongTime = "T"});
    previousSink_ = SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(debugMutex_);
      debug_.emplace_back(text);
    });
  }

  // Restores the sink and formats before removing the folder, so later tests see the process-wide
  // defaults again.
  void TearDown() override {
    SetDebugOutputSink(previousSink_);
    SetDateTimeFormats(std::nullopt);
    fs::remove_all(dir_);
  }

  std::string PathOf(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  std::string LogPath() const { return PathOf("test.log"); }

  // The given options replace the defaults, which include loAutoFileName. Without that option the
  // name set here is used. A size limit of 0 turns trimming off. Without loSafeMode, entries stay
  // pending until SaveToDisk or destruction.
  std::unique_ptr<TvqLogFile> MakeLog(TLogOptions options = {}) {
    auto log = std::make_unique<TvqLogFile>();
    log->SetOptions(options);
    log->SetFileName(LogPath());
    log->SetSizeLimit(0);
    return log;
  }

  // Makes OnFatalError record each report and swallow it.
  static void RecordFatal(TvqLogFile& log, std::vector<FatalReport>& reports) {
    log.OnFatalError = [&reports](TObject*, uint32_t code, uint32_t detail, const std::string& msg,
                                  bool& raise) {
      reports.push_back({code, detail, msg});
      raise = false;
    };
  }

  // Returns a copy taken under the lock, because logging threads may still be appending.
  std::vector<std::string> DebugLines() {
    std::lock_guard lock(debugMutex_);
    return debug_;
  }

  std::string dir_;

 private:
  DebugOutputSink previousSink_;
  std::mutex debugMutex_;
  std::vector<std::string> debug_;  // guarded by debugMutex_
};

TEST_F(LogFileTest, StartsWithItsDefaults) {
  TvqLogFile log;
  EXPECT_EQ(log.SizeLimit(), 20480u);
  EXPECT_EQ(log.FileName(), "Wirebox.log");
  EXPECT_EQ(log.DetailLevel(), dlSimple);
  EXPECT_EQ(log.Options(), (TLogOptions{loSafeMode, loAutoFileName, loDate, loTime, loDebugOut}));
  EXPECT_FALSE(log.Busy());
  EXPECT_TRUE(log.FirstLine());
  EXPECT_EQ(log.PendingText(), "");
  EXPECT_EQ(log.VisualOut(), nullptr);
}

// Each entry starts with "\r\n", and an empty message with a prefix keeps the space after "]".
// Bytes below 0x20 become a backslash, two uppercase hex digits and "h", so "OK\r\n" turns into
// "OK\0Dh\0Ah". Bytes 0x20 and above, 0x7f and 0x80 to 0xff among them, pass through unchanged.
TEST_F(LogFileTest, EntryFormat) {
  struct Case {
    TLogOptions options;
    std::string message;
    std::string entry;
  } cases[] = {
      {{}, "OK\r\n", "\r\nOK\\0Dh\\0Ah"},
      {{}, "", "\r\n"},
      {{loDate}, "x", "\r\n[D] x"},
      {{loTime}, "x", "\r\n[T] x"},
      {{loDate, loTime}, "x", "\r\n[D T] x"},
      {{loMSec}, "x", "\r\n[+nnn] x"},
      {{loTime, loMSec}, "OK\r\n", "\r\n[T +nnn] OK\\0Dh\\0Ah"},
      {{loDate, loTime, loMSec}, "", "\r\n[D T +nnn] "},
      {{loDate}, "", "\r\n[D] "},
      {{}, std::string("\x00\x01\x1f \x7f\x80\xff", 7), "\r\n\\00h\\01h\\1Fh \x7f\x80\xff"},
      {{}, "\tA\x1b", "\r\n\\09hA\\1Bh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto log = MakeLog(c.options);
    log->AddLine(c.message);
    EXPECT_EQ(MaskMSec(log->PendingText()), c.entry);
  }
}

TEST_F(LogFileTest, PrefixUsesTheLocaleFormatsAndZeroFilledMilliseconds) {
  // Real locale-style formats, to show that the milliseconds are zero-filled to three digits.
  SetDateTimeFormats(DateTimeFormats{.ShortDate = "%d.%m.%Y", .LongTime = "%H:%M:%S"});
  auto log = MakeLog({loDate, loTime, loMSec});
  log->AddLine("OK");
  EXPECT_TRUE(std::regex_match(log->PendingText(),
                               std::regex(R"(\r\n\[\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \+\d{3}\] OK)")))
      << log->PendingText();
}

// The debug output gets the entry without its leading "\r\n", and a log without loDebugOut sends
// nothing there.
TEST_F(LogFileTest, DebugOutputGetsEachLineWithoutItsLineBreak) {
  auto log = MakeLog({loTime, loDebugOut});
  log->AddLine("a\r");
  log->AddLine("b");
  auto quiet = MakeLog({loTime});
  quiet->AddLine("not sent");
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"[T] a\\0Dh", "[T] b"}));
}

// A line is written only when its level is not above the log's level, in the order dlSimple,
// dlDetail, dlDebug. Log and LogFmt follow the same filter.
TEST_F(LogFileTest, LevelFilter) {
  struct Case {
    TDetailLevel logLevel;
    TDetailLevel lineLevel;
    bool written;
  } cases[] = {
      {dlSimple, dlSimple, true}, {dlSimple, dlDetail, false}, {dlDetail, dlDebug, false},
      {dlDetail, dlDetail, true}, {dlDebug, dlDebug, true},    {dlDebug, dlSimple, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.logLevel) << " " << int(c.lineLevel));
    auto log = MakeLog();
    log->SetDetailLevel(c.logLevel);
    log->Log(c.lineLevel, "plain");
    log->LogFmt(c.lineLevel, "fmt %d", {7});
    EXPECT_EQ(log->PendingText(), c.written ? "\r\nplain\r\nfmt 7" : "");
  }
}

// An argument of the wrong type or too few arguments produce the fixed error entry instead of an
// exception, and later lines format normally.
TEST_F(LogFileTest, FormatFailureLogsTheErrorLine) {
  auto log = MakeLog();
  log->AddFmtLine("%d", {"text"});
  log->LogFmt(dlSimple, "%s and %s", {"one"});
  log->AddFmtLine("%u, %s", {5u, "ok"});
  EXPECT_EQ(log->PendingText(), "\r\nLog format ERROR!!!\r\nLog format ERROR!!!\r\n5, ok");
}

TEST_F(LogFileTest, BeforeFirstLineRunsOnce) {
  struct CountingLog : TvqLogFile {
    int calls = 0;
    std::string pendingSeen;
    // Records the pending text at the moment of the call, to prove the hook runs before the first
    // entry is appended.
    void BeforeFirstLine() override {
      ++calls;
      pendingSeen = PendingText();
    }
  } log;
  log.SetOptions({});
  log.SetFileName(LogPath());
  EXPECT_TRUE(log.FirstLine());
  log.AddLine("a");
  log.AddLine("b");
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.pendingSeen, "");
  EXPECT_FALSE(log.FirstLine());
  log.ClearLog();
}

// "one byte over": the file's 7 bytes plus "\r\nab" make 11 against a limit of 10. Dropping the
// first byte cuts the old entry mid-way, fires OnReachLimit once, and passes the appended text to
// onLogMessage. "at the limit" has 10 + 4 = 14, so nothing is dropped. Text alone over the limit
// empties an old file and is still written whole, and OnReachLimit fires only when there was old
// content to drop.
TEST_F(LogFileTest, SaveTrimsFromTheFront) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file yet
    std::string pending;              // logged as one line, so it becomes "\r\n" + pending
    uint32_t limit;
    std::string expected;
    bool reachedLimit;
    bool logMessage;
  } cases[] = {
      {"at the limit", "0123456789", "ab", 14, "0123456789\r\nab", false, false},
      {"one byte over cuts mid-entry", "\r\nx\r\nyz", "ab", 10, "\nx\r\nyz\r\nab", true, true},
      {"limit 0 only grows", "0123456789", "ab", 0, "0123456789\r\nab", false, false},
      {"text over the limit empties the file", "0123456789", "abcd", 3, "\r\nabcd", true, false},
      {"text over the limit into a new file", std::nullopt, "abcd", 3, "\r\nabcd", false, false},
      {"text over the limit into an empty file", "", "abcd", 3, "\r\nabcd", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(LogPath());
    if (c.file) WriteAll(LogPath(), *c.file);
    int reached = 0;
    std::vector<std::string> appended;
    auto log = MakeLog();
    log->SetSizeLimit(c.limit);
    log->OnReachLimit = [&](TObject* sender) {
      EXPECT_EQ(sender, log.get());
      ++reached;
    };
    log->onLogMessage = [&](const std::string& text) { appended.push_back(text); };
    log->AddLine(c.pending);
    log->SaveToDisk();
    EXPECT_EQ(ReadAll(LogPath()), c.expected);
    EXPECT_EQ(reached, c.reachedLimit ? 1 : 0);
    EXPECT_EQ(appended,
              c.logMessage ? std::vector<std::string>{"\r\n" + c.pending} : std::vector<std::string>{});
    EXPECT_EQ(log->PendingText(), "");
  }
}

// Ten bytes against a limit of 4 keep the last four, "6789", even though nothing is appended.
TEST_F(LogFileTest, SaveWithNothingPendingStillTrimsTheFile) {
  WriteAll(LogPath(), "0123456789");
  auto log = MakeLog();
  log->SetSizeLimit(4);
  log->SaveToDisk();
  EXPECT_EQ(ReadAll(LogPath()), "6789");
}

TEST_F(LogFileTest, FailedSaveKeepsTheEntriesAndReportsOnce) {
  // Opening a folder fails; /dev/full opens, but its writes fail, so both the open path and the
  // write path are covered.
  std::vector<std::string> targets = {dir_};                    // a folder cannot be opened as the log
  if (FileExists("/dev/full")) targets.push_back("/dev/full");  // opens, but every write fails
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto log = MakeLog({loSafeMode});
    std::vector<FatalReport> reports;
    RecordFatal(*log, reports);
    log->SetFileName(target);
    // In safe mode this AddLine saves at once, which is where the failure is reported.
    log->AddLine("old");

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 0u);
    EXPECT_EQ(reports[0].detail, 0u);
    EXPECT_EQ(reports[0].message, "Error when save log file:" + target);
    EXPECT_EQ(log->PendingText(), "\r\nold");  // the failure is not an entry of the log
    EXPECT_FALSE(log->Busy());

    // Pointing at a writable file lets the next save write the kept entry and the new one
    // together, with no second report.
    log->SetFileName(LogPath());
    log->AddLine("new");
    EXPECT_EQ(ReadAll(LogPath()), "\r\nold\r\nnew");
    EXPECT_EQ(log->PendingText(), "");
    EXPECT_EQ(reports.size(), 1u);
    fs::remove(LogPath());
  }
}

// Another process's advisory lock on the file stands for its open handle.
TEST_F(LogFileTest, SharingFollowsTheSharedLogFileOption) {
  // Without loSharedLogFile, even a shared lock held elsewhere makes the save fail. With it, a
  // shared lock is tolerated but an exclusive one still blocks the save.
  struct Case {
    bool sharedOption;
    int otherLock;
    bool saved;
  } cases[] = {
      {false, LOCK_SH, false},
      {true, LOCK_SH, true},
      {true, LOCK_EX, false},
      {false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sharedOption << " " << c.otherLock);
    WriteAll(LogPath(), "");
    // O_CLOEXEC keeps this descriptor, and so its lock, out of any child process.
    const int other = ::open(LogPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.otherLock != 0) {
      ASSERT_EQ(::flock(other, c.otherLock), 0);
    }
    auto log = MakeLog(c.sharedOption ? TLogOptions{loSharedLogFile} : TLogOptions{});
    std::vector<FatalReport> reports;
    RecordFatal(*log, reports);
    log->AddLine("a");
    log->SaveToDisk();
    EXPECT_EQ(reports.empty(), c.saved);
    EXPECT_EQ(ReadAll(LogPath()), c.saved ? "\r\na" : "");
    ::close(other);
    log->ClearLog();
  }
}

// With no handler the failure surfaces as an Exception. The entry stays pending and Busy is reset,
// so the log can save again.
TEST_F(LogFileTest, FailedSaveRaisesWithoutAHandler) {
  auto log = MakeLog();
  log->SetFileName(dir_);
  log->AddLine("kept");
  try {
    log->SaveToDisk();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Error when save log file:" + dir_);
  }
  EXPECT_FALSE(log->Busy());
  EXPECT_EQ(log->PendingText(), "\r\nkept");
  // Sends the destructor's final save to a writable file.
  log->SetFileName(LogPath());
}

TEST_F(LogFileTest, EmptyFileNameWritesNothingAndReportsNothing) {
  auto log = MakeLog();
  // Surrounding blanks are trimmed, leaving an empty name. With an empty name a save writes
  // nothing, reports nothing and keeps the entry pending.
  log->SetFileName("   ");
  EXPECT_EQ(log->FileName(), "");
  log->AddLine("a");
  EXPECT_NO_THROW(log->SaveToDisk());
  EXPECT_EQ(log->PendingText(), "\r\na");
  EXPECT_EQ(log->GetLogFileName(), "");
}

TEST_F(LogFileTest, FileNameRules) {
  // Reads the running executable's path from Linux's /proc.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string folder = fs::path(exe).parent_path().string() + "/";
  struct Case {
    TLogOptions options;
    std::string fileName;
    // With loAutoFileName the set name is ignored and the executable's path with ".log" is used. A
    // bare name goes next to the executable, and a name that contains a folder is used as given,
    // even a relative one.
    std::string expected;
  } cases[] = {
      {{loAutoFileName}, "ignored.txt", fs::path(exe).replace_extension(".log").string()},
      {{}, "x.log", folder + "x.log"},
      {{}, "  x.log  ", folder + "x.log"},
      {{}, "/x.log", folder + "/x.log"},  // a lone leading separator is no folder
      {{}, "a/x.log", "a/x.log"},
      {{}, "/var/tmp/x.log", "/var/tmp/x.log"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    TvqLogFile log;
    log.SetOptions(c.options);
    log.SetFileName(c.fileName);
    EXPECT_EQ(log.GetLogFileName(), c.expected);
    log.SetOptions({loSafeMode});  // nothing pending: no final save into these places
  }
}

TEST_F(LogFileTest, ExtensionIsReplacedOnlyInTheLastComponent) {
  // Only the part after the last separator is examined, and only its last extension is replaced,
  // so the dot in "app.d" and the ".tar" stay.
  EXPECT_EQ(ChangeFileExt("/opt/app.d/kordan", ".log"), "/opt/app.d/kordan.log");
  EXPECT_EQ(ChangeFileExt("/opt/app.d/kordan.exe", ".log"), "/opt/app.d/kordan.log");
  EXPECT_EQ(ChangeFileExt("kordan.tar.gz", ".log"), "kordan.tar.log");
}

TEST_F(LogFileTest, ClearLogDropsPendingEntriesAndTheFile) {
  auto log = MakeLog();
  log->AddLine("a");
  log->SaveToDisk();
  log->AddLine("b");
  ASSERT_TRUE(FileExists(LogPath()));
  // Drops the pending "b" and deletes the file already written by the earlier save.
  log->ClearLog();
  EXPECT_EQ(log->PendingText(), "");
  EXPECT_FALSE(FileExists(LogPath()));
}

// Without safe mode nothing reaches the disk until the destructor saves. In safe mode each AddLine
// saves at once, so the destructor has nothing left to write after the file is removed.
TEST_F(LogFileTest, DestructorSavesOnlyWithoutSafeMode) {
  {
    auto log = MakeLog();
    log->AddLine("a");
    EXPECT_FALSE(FileExists(LogPath()));
  }
  EXPECT_EQ(ReadAll(LogPath()), "\r\na");

  fs::remove(LogPath());
  { auto idle = MakeLog(); }  // even with nothing logged the final save leaves a file behind
  EXPECT_TRUE(FileExists(LogPath()));

  fs::remove(LogPath());
  {
    auto log = MakeLog({loSafeMode});
    log->AddLine("b");
    EXPECT_EQ(ReadAll(LogPath()), "\r\nb");
    fs::remove(LogPath());
  }
  EXPECT_FALSE(FileExists(LogPath()));  // nothing more written
}

TEST_F(LogFileTest, DestructorNeverThrows) {
  // The handler leaves raise set, so in safe mode AddLine throws. The destructor's failing final
  // save must not let that out in either mode.
  for (TLogOptions options : {TLogOptions{}, TLogOptions{loSafeMode}}) {
    std::vector<FatalReport> reports;
    EXPECT_NO_THROW({
      auto log = MakeLog(options);
      log->SetFileName(dir_);
      log->OnFatalError = [&reports](TObject*, uint32_t code, uint32_t detail, const std::string& msg,
                                     bool&) {
        reports.push_back({code, detail, msg});  // leaves RaiseException set
      };
      if (options.Contains(loSafeMode)) {
        EXPECT_THROW(log->AddLine("x"), Exception);
      } else {
        log->AddLine("x");
      }
    });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().message, "Error when save log file:" + dir_);
  }
}

// An entry logged from the log's own events lands behind the one being saved and is written by the next save.
TEST_F(LogFileTest, EntriesLoggedFromEventsSurvive) {
  // Ten bytes plus "\r\na" make 13 against a limit of 10, so three are dropped, giving
  // "3456789\r\na". The events' entries stay pending, and the second save writes them. Their 16
  // bytes exceed the limit by themselves, so the old file is emptied first.
  WriteAll(LogPath(), "0123456789");
  auto log = MakeLog();
  log->SetSizeLimit(10);
  log->OnReachLimit = [&](TObject*) {
    EXPECT_TRUE(log->Busy());
    log->SaveToDisk();  // returns at once: a save runs
    log->AddLine("limit");
  };
  log->onLogMessage = [&](const std::string&) { log->AddLine("message"); };
  log->AddLine("a");
  log->SaveToDisk();
  EXPECT_EQ(ReadAll(LogPath()), "3456789\r\na");
  EXPECT_EQ(log->PendingText(), "\r\nlimit\r\nmessage");

  log->OnReachLimit = nullptr;
  log->onLogMessage = nullptr;
  log->SaveToDisk();
  EXPECT_EQ(ReadAll(LogPath()), "\r\nlimit\r\nmessage");
}

// ClearLog from an event drops what the running save holds; entries logged after it must stay whole.
TEST_F(LogFileTest, ClearLogDuringASaveKeepsTheLaterEntries) {
  WriteAll(LogPath(), "0123456789");
  auto log = MakeLog();
  log->SetSizeLimit(10);
  log->OnReachLimit = [&](TObject*) {
    // Deletes the file and the text the running save held. The save must not write that text
    // afterwards, and "after" must stay pending intact.
    log->ClearLog();
    log->AddLine("after");
  };
  log->AddLine("a");
  log->SaveToDisk();
  EXPECT_EQ(log->PendingText(), "\r\nafter");
  EXPECT_FALSE(FileExists(LogPath()));

  log->OnReachLimit = nullptr;
  // "\r\nafter" is 7 bytes, within the limit, so it goes into a new file whole.
  log->SaveToDisk();
  EXPECT_EQ(ReadAll(LogPath()), "\r\nafter");
}

TEST_F(LogFileTest, EntryLoggedFromAnEventInSafeModeIsWrittenAtLast) {
  WriteAll(LogPath(), "0123456789");
  {
    auto log = MakeLog({loSafeMode});
    bool once = true;
    // The exchange lets only the first message log, so the final save's own onLogMessage does not
    // add another line.
    log->onLogMessage = [&](const std::string&) {
      if (std::exchange(once, false)) log->AddLine("inner");
    };
    // First save: 10 + 3 = 13 against 12 drops one byte. Final save: 12 + 7 = 19 drops seven,
    // which leaves "89\r\na\r\ninner". An entry logged from the same thread's event is not written
    // by the running save.
    log->SetSizeLimit(12);
    log->AddLine("a");  // trims, and "inner" arrives while that save runs
    EXPECT_EQ(log->PendingText(), "\r\ninner");
  }
  EXPECT_EQ(ReadAll(LogPath()), "89\r\na\r\ninner");  // the final save trims as well
}

// In safe mode the handler's AddLine tries to save, finds the log busy and returns. The line stays
// pending behind "a", and the failure is reported only once.
TEST_F(LogFileTest, FatalErrorHandlerMayLogWithoutDeadlock) {
  auto log = MakeLog({loSafeMode});
  log->SetFileName(dir_);
  int reports = 0;
  log->OnFatalError = [&](TObject*, uint32_t, uint32_t, const std::string& msg, bool& raise) {
    ++reports;
    raise = false;
    log->AddLine("seen: " + msg);  // its own save finds the log busy
  };
  log->AddLine("a");
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(log->PendingText(), "\r\na\r\nseen: Error when save log file:" + dir_);
  // Points the log at a writable file so the destructor's final save succeeds.
  log->SetFileName(LogPath());
}

TEST_F(LogFileTest, VisualOutReceivesEveryEntry) {
  TMemo memo("start");
  auto log = MakeLog();
  // The memo keeps its own starting text, and each entry is appended with the same escaping as the
  // file.
  log->SetVisualOut(&memo);
  log->AddLine("a");
  log->AddLine("b\n");
  EXPECT_EQ(memo.Text(), "start\r\na\r\nb\\0Ah");
}

// An exception from the edit is reported through OnFatalError with an empty message, and the entry
// stays pending.
TEST_F(LogFileTest, VisualOutFailureIsReportedWithAnEmptyMessage) {
  struct BrokenEdit : TCustomEdit {
    ~BrokenEdit() override { Destroying(); }
    void WndProc(TMessage&) override { throw Exception("no window"); }
  } edit;
  auto log = MakeLog();
  std::vector<FatalReport> reports;
  RecordFatal(*log, reports);
  log->SetVisualOut(&edit);
  log->AddLine("a");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "");
  EXPECT_EQ(log->PendingText(), "\r\na");
}

// The memo's destruction clears the log's link to it, so later lines skip the visual output.
TEST_F(LogFileTest, DestroyedVisualOutIsForgotten) {
  auto log = MakeLog();
  {
    TMemo memo;
    log->SetVisualOut(&memo);
  }
  EXPECT_EQ(log->VisualOut(), nullptr);
  log->AddLine("a");
  EXPECT_EQ(log->PendingText(), "\r\na");
}

// The edit is written outside the lock: another thread's line goes on meanwhile (and is shown behind the
// one being shown), and an edit that logs back does not deadlock.
TEST_F(LogFileTest, VisualOutIsWrittenOutsideTheLockInOrder) {
  struct EchoingEdit : TMemo {
    ~EchoingEdit() override { Destroying(); }
    std::function<void()> OnFirstSetText;
    void WndProc(TMessage& Msg) override {
      TMemo::WndProc(Msg);
      // The hook is cleared before it runs, so the set-text caused by the logged-back "c" does not
      // start it again.
      if (Msg.Msg == WM_SETTEXT && OnFirstSetText) std::exchange(OnFirstSetText, nullptr)();
    }
  } edit;
  auto log = MakeLog();
  log->SetVisualOut(&edit);
  bool otherReturned = false;
  edit.OnFirstSetText = [&] {
    WaitableEvent done;
    std::thread other([&] {
      log->AddLine("b");
      done.Set();
    });
    // Times out after 5000 ms instead of hanging, so a thread blocked on the log's lock fails the
    // check instead of stalling the test.
    otherReturned = done.Wait(5000);
    log->AddLine("c");  // logged back from the edit
    other.join();
  };
  log->AddLine("a");
  EXPECT_TRUE(otherReturned);
  EXPECT_EQ(edit.Text(), "\r\na\r\nb\r\nc");
  EXPECT_EQ(log->PendingText(), "\r\na\r\nb\r\nc");
}

// In safe mode a line that another thread logs while a save runs is written by that save before it ends,
// instead of waiting in the pending text for some later line.
TEST_F(LogFileTest, SafeModeLineFromAnotherThreadDuringASaveIsWrittenByIt) {
  // Ten bytes plus "\r\na" exceed 12, so one byte is dropped, giving "123456789\r\na". The same
  // save then appends "\r\nb" (15 bytes) and drops three more.
  WriteAll(LogPath(), "0123456789");
  auto log = MakeLog({loSafeMode});
  log->SetSizeLimit(12);
  bool otherReturned = false;
  log->OnReachLimit = [&](TObject*) {
    // The guard keeps the second trim, caused by "b", from starting another thread.
    if (otherReturned) return;
    WaitableEvent done;
    std::thread other([&] {
      log->AddLine("b");
      done.Set();
    });
    otherReturned = done.Wait(5000);
    other.join();
  };
  log->AddLine("a");
  EXPECT_TRUE(otherReturned);
  EXPECT_EQ(log->PendingText(), "");
  EXPECT_EQ(ReadAll(LogPath()), "456789\r\na\r\nb");  // each save trims to the limit
}

TEST_F(LogFileTest, ThreeThreadsLogAtOnce) {
  constexpr int kThreads = 3;
  constexpr int kLines = 200;
  TMemo memo;
  {
    auto log = MakeLog({loSafeMode, loTime, loMSec, loDebugOut});
    log->SetVisualOut(&memo);
    LogFromThreads(*log, "thread %d line %d", kThreads, kLines);
  }

  std::set<std::string> lines;
  std::istringstream file(ReadAll(LogPath()));
  // getline splits at "\n" only, so the "\r" left at each line's end is removed, and the empty
  // piece before the first entry is skipped.
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Compares only the text after the "] " that closes the time prefix, so any line written twice
    // is caught.
    EXPECT_TRUE(lines.insert(line.substr(line.find("] ") + 2)).second) << "twice: " << line;
  }
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // With loDebugOut every entry from every thread must reach the debug output exactly once.
  EXPECT_EQ(DebugLines().size(), static_cast<size_t>(kThreads * kLines));
}

// Trimming saves run their events with the lock released while the other threads go on logging, and the
// events log as well. The file is the tail of everything written in order, so each thread's lines in it
// must be its last ones without a gap.
TEST_F(LogFileTest, ThreeThreadsLogWhileTrimmingEventsLog) {
  constexpr int kThreads = 3;
  constexpr int kLines = 300;
  {
    auto log = MakeLog({loSafeMode});
    log->SetSizeLimit(2048);
    // Both events log from inside trimming saves, which adds "limit" and "message" entries among
    // the threads' lines.
    log->OnReachLimit = [&log](TObject*) { log->AddLine("limit"); };
    log->onLogMessage = [&log](const std::string&) { log->AddLine("message"); };
    LogFromThreads(*log, "%d %d", kThreads, kLines);
  }

  const std::string text = ReadAll(LogPath());
  std::vector<std::vector<int>> seen(kThreads);
  // Trimming may have cut the first entry in the file, so reading starts after its line break.
  std::istringstream file(text.substr(text.find("\r\n") + 2));  // the first entry may be cut
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int t = -1, i = -1;
    // The entries logged by the events do not match two numbers and are skipped.
    if (std::sscanf(line.c_str(), "%d %d", &t, &i) == 2) seen.at(t).push_back(i);
  }
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    total += seen[t].size();
    for (size_t k = 0; k < seen[t].size(); ++k)
      EXPECT_EQ(seen[t][k], kLines - static_cast<int>(seen[t].size() - k));
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace gsm
