#include "app/pending_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <latch>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kordan {
namespace {

const QDateTime kAt(QDate(2024, 3, 17), QTime(23, 59, 30, 250));

std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    bytes += static_cast<char>(b);
  return bytes;
}

TEST(PendingLineTest, AReadingIsOneLineWithItsDateAndTimeAndItsTextEscaped) {
  EXPECT_EQ(PendingLine({kAt, "$GPRMC,1\r\nRing: \"a\\b\"\t\x01\x7F Потеряно\r\n"}),
            "2024-03-17 23:59:30.250\t$GPRMC,1\\r\\nRing: \"a\\\\b\"\\t\\x01\\x7F Потеряно\\r\\n");
}

TEST(PendingLineTest, AnyTextComesBackWhole) {
  const std::string texts[] = {
      "",      "one\r\n",  "\n\n\r\r",           "ends with \\", "\\n is not a line feed",
      "\\x41", AllBytes(), "\xFF\xFE not UTF-8",
  };
  for (const std::string& text : texts) {
    const std::string line = PendingLine({kAt, text});
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const std::optional<KeptReading> back = ParsePendingLine(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(back->text, text);
    EXPECT_EQ(back->at, kAt);
  }
}

TEST(PendingLineTest, ADamagedLineIsRefused) {
  const char* const lines[] = {
      "",
      "reading without a date",
      "2024-03-17 23:59:30.250",            // no text after it
      "2024-03-17 23:59:30.250 one",        // no TAB
      "2024-03-17T23:59:30.250\tone",       // another date form
      "2024-13-17 23:59:30.250\tone",       // no such month
      "2024-03-17 24:59:30.250\tone",       // no such hour
      "2024-03-17 23:59:30.250\tone\\",     // cut inside an escape
      "2024-03-17 23:59:30.250\tone\\q",    // no such escape
      "2024-03-17 23:59:30.250\tone\\x4",   // one hex digit
      "2024-03-17 23:59:30.250\tone\\xG0",  // not a hex digit
      "2024-03-17 23:59:30.250\tone\ttwo",  // a raw TAB
      "2024-03-17 23:59:30.250\tone\r",     // a raw CR (a line ended CR LF)
  };
  for (const char* line : lines)
    EXPECT_FALSE(ParsePendingLine(line).has_value()) << line;
}

class PendingFileTest : public testing::Test {
 protected:
  std::string Path() const { return dir_.filePath("Baza.mdb.pending").toStdString(); }
  void WriteRaw(const std::string& bytes) {
    QFile file(QString::fromStdString(Path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  PendingContents Read(size_t lineLimit) {
    return PendingFile(Path()).Read(lineLimit, [this](int line) { damaged_.push_back(line); });
  }
  std::vector<KeptReading> Read() { return Read(kNoLimit).readings; }

  static constexpr size_t kNoLimit = SIZE_MAX;
  // What a write leaves in the folder: the file and the lock beside it.
  const QStringList kFileAndLock = {"Baza.mdb.pending", "Baza.mdb.pending.lock"};

  QTemporaryDir dir_;
  std::vector<int> damaged_;
};

TEST_F(PendingFileTest, ReadingsWrittenAreReadBackInOrderAndTheFileIsReplacedWhole) {
  PendingFile file(Path());
  EXPECT_EQ(Read(), std::vector<KeptReading>{});
  const PendingLock lock = file.Lock();
  file.Write(lock, {{kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}});
  file.Write(lock, {{kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}, {kAt.addSecs(60), "three\r\n"}});
  EXPECT_EQ(Read(), (std::vector<KeptReading>{
                        {kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}, {kAt.addSecs(60), "three\r\n"}}));
  EXPECT_EQ(damaged_, std::vector<int>{});
  // Nothing of the write is left beside the file.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), kFileAndLock);
  file.Remove(lock);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path())));
  file.Remove(lock);
}

TEST_F(PendingFileTest, DamagedLinesAndACutLastLineAreSkippedByNumber) {
  WriteRaw(PendingLine({kAt, "one"}) + "\ngarbage\n\n" + PendingLine({kAt, "two"}) + "\n" +
           PendingLine({kAt, "cut"}));
  EXPECT_EQ(Read(), (std::vector<KeptReading>{{kAt, "one"}, {kAt, "two"}}));
  EXPECT_EQ(damaged_, (std::vector<int>{2, 3, 5}));
}

TEST_F(PendingFileTest, AWriteThatFailsLeavesTheFileAsItWasAndNothingBesideIt) {
  PendingFile file(Path());
  const PendingLock lock = file.Lock();
  file.Write(lock, {{kAt, "one"}});
  // The disk fills up as the temporary file is written.
  struct rlimit former {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &former), 0);
  struct rlimit small = former;
  small.rlim_cur = 16;
  const sighandler_t formerHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(file.Write(lock, {{kAt, "two"}}), std::system_error);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &former), 0);
  std::signal(SIGXFSZ, formerHandler);
  EXPECT_EQ(Read(), (std::vector<KeptReading>{{kAt, "one"}}));
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), kFileAndLock);
}

TEST_F(PendingFileTest, NoMoreThanTheLineLimitIsRead) {
  WriteRaw(PendingLine({kAt, "one"}) + "\ngarbage\n" + PendingLine({kAt, "three"}) + "\n" +
           PendingLine({kAt, "cut"}));
  struct Case {
    size_t lineLimit;
    std::vector<KeptReading> readings;
    std::vector<int> damaged;
    bool cut;
  };
  const Case cases[] = {
      {0, {}, {}, true},
      {2, {{kAt, "one"}}, {2}, true},
      {3, {{kAt, "one"}, {kAt, "three"}}, {2}, true},
      {4, {{kAt, "one"}, {kAt, "three"}}, {2, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineLimit);
    damaged_.clear();
    const PendingContents contents = Read(c.lineLimit);
    EXPECT_EQ(contents.readings, c.readings);
    EXPECT_EQ(damaged_, c.damaged);
    EXPECT_EQ(contents.cut, c.cut);
    EXPECT_FALSE(contents.refused);
  }
}

// A link would have another file's lines stored as readings, a FIFO would block the start for good.
TEST_F(PendingFileTest, AnythingButARegularFileIsLeftAloneUnreadAndUnreplaced) {
  const std::string other = dir_.filePath("other").toStdString();
  {
    QFile file(QString::fromStdString(other));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((PendingLine({kAt, "another file's line"}) + "\n").c_str());
  }
  struct Case {
    const char* name;
    std::function<int(const char* path)> make;
    mode_t type;
  };
  const Case cases[] = {
      {"a link", [&](const char* path) { return ::symlink(other.c_str(), path); }, S_IFLNK},
      {"a FIFO", [](const char* path) { return ::mkfifo(path, 0644); }, S_IFIFO},
      {"a folder", [](const char* path) { return ::mkdir(path, 0755); }, S_IFDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(Path().c_str()), 0);
    const PendingContents contents = Read(kNoLimit);
    EXPECT_TRUE(contents.refused);
    EXPECT_EQ(contents.readings, std::vector<KeptReading>{});
    EXPECT_EQ(damaged_, std::vector<int>{});
    PendingFile file(Path());
    EXPECT_TRUE(file.Exists());
    EXPECT_THROW(file.Write(file.Lock(), {{kAt, "one"}}), std::system_error);
    file.Remove(file.Lock());
    struct stat status {};
    ASSERT_EQ(::lstat(Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & S_IFMT, c.type);
    ASSERT_EQ(::remove(Path().c_str()), 0);
  }
  EXPECT_EQ(PendingFile(other).Read(kNoLimit, {}).readings,
            (std::vector<KeptReading>{{kAt, "another file's line"}}));
}

// Programs on the same database add their readings at once, each reading the file and writing it with its
// own after what it read: the lock keeps each from writing over what another added meanwhile.
TEST_F(PendingFileTest, ProgramsAddingAtOnceUnderTheLockAllLand) {
  constexpr int kPrograms = 8;
  // In UTC, so that no thread turns a time into local time (the C library's time zone is not thread-safe).
  const QDateTime at(kAt.date(), kAt.time(), Qt::UTC);
  // Qt sets up its calendars at the first date written, where ThreadSanitizer cannot see its guard: here,
  // before the threads.
  PendingLine({at, ""});
  std::latch start(kPrograms);
  std::vector<std::thread> programs;
  for (int n = 0; n < kPrograms; ++n) {
    programs.emplace_back([&, n] {
      PendingFile file(Path());
      start.arrive_and_wait();
      const PendingLock lock = file.Lock();
      const std::vector<KeptReading> there = file.Read(kNoLimit, {}).readings;
      std::deque<KeptReading> readings(there.begin(), there.end());
      readings.push_back({at, std::to_string(n)});
      file.Write(lock, readings);
    });
  }
  for (std::thread& program : programs)
    program.join();
  std::vector<std::string> texts;
  for (const KeptReading& reading : Read())
    texts.push_back(reading.text);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

// Whoever can write in the database's folder cannot make the program write through a link of theirs.
TEST_F(PendingFileTest, ALinkPlacedWhereATemporaryFileMightGoIsNotFollowed) {
  const QString victim = dir_.filePath("victim");
  {
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept as it is\n");
  }
  const std::string link = Path() + ".tmp";
  ASSERT_EQ(::symlink(victim.toStdString().c_str(), link.c_str()), 0);
  PendingFile pending(Path());
  pending.Write(pending.Lock(), {{kAt, "one"}});
  EXPECT_EQ(Read(), (std::vector<KeptReading>{{kAt, "one"}}));
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), "kept as it is\n");
  EXPECT_EQ(QFile::symLinkTarget(QString::fromStdString(link)).toStdString(), victim.toStdString());
}

}  // namespace
}  // namespace kordan
