#include "app/pending_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <system_error>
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
  std::vector<KeptReading> Read() {
    return PendingFile(Path()).Read([this](int line) { damaged_.push_back(line); });
  }

  QTemporaryDir dir_;
  std::vector<int> damaged_;
};

TEST_F(PendingFileTest, ReadingsWrittenAreReadBackInOrderAndTheFileIsReplacedWhole) {
  const PendingFile file(Path());
  EXPECT_EQ(Read(), std::vector<KeptReading>{});
  file.Write({{kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}});
  file.Write({{kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}, {kAt.addSecs(60), "three\r\n"}});
  EXPECT_EQ(Read(), (std::vector<KeptReading>{
                        {kAt, "one\r\n"}, {kAt.addSecs(30), AllBytes()}, {kAt.addSecs(60), "three\r\n"}}));
  EXPECT_EQ(damaged_, std::vector<int>{});
  // Nothing of the write is left beside the file.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"Baza.mdb.pending"});
  file.Remove();
  EXPECT_FALSE(QFile::exists(QString::fromStdString(Path())));
  file.Remove();
}

TEST_F(PendingFileTest, DamagedLinesAndACutLastLineAreSkippedByNumber) {
  WriteRaw(PendingLine({kAt, "one"}) + "\ngarbage\n\n" + PendingLine({kAt, "two"}) + "\n" +
           PendingLine({kAt, "cut"}));
  EXPECT_EQ(Read(), (std::vector<KeptReading>{{kAt, "one"}, {kAt, "two"}}));
  EXPECT_EQ(damaged_, (std::vector<int>{2, 3, 5}));
}

TEST_F(PendingFileTest, AWriteThatFailsLeavesTheFileAsItWas) {
  const PendingFile file(Path());
  file.Write({{kAt, "one"}});
  // The temporary file's name taken by a folder: the write fails before anything is renamed.
  ASSERT_TRUE(QDir(dir_.path()).mkdir("Baza.mdb.pending.tmp"));
  EXPECT_THROW(file.Write({{kAt, "two"}}), std::system_error);
  EXPECT_EQ(Read(), (std::vector<KeptReading>{{kAt, "one"}}));
}

}  // namespace
}  // namespace kordan
