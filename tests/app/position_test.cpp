#include "app/position.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace kordan {
namespace {

// A sentence with the fields at their fixed places: characters 19-27 latitude, 31-40 longitude.
std::string Sentence(const std::string& latitude, const std::string& longitude) {
  return "$GPRMC,123519.0,A," + latitude + ",N," + longitude + ",E,022.4,084.4,230394,003.1,W*6A";
}

TEST(PositionTest, ReadsTheFixedFieldsAsDegreesWithSixDecimals) {
  const struct {
    std::string text;
    const char* latitude;
    const char* longitude;
  } cases[] = {
      {Sentence("5545.1234", "03737.1190"), "55.752057", "37.618650"},
      // A hundred degrees and more of longitude.
      {Sentence("0000.0000", "13100.0000"), "0.000000", "131.000000"},
      // Rounding to the sixth decimal: 0.0001 minutes is 0.0000016666... degrees.
      {Sentence("0100.0001", "00000.0002"), "1.000002", "0.000003"},
      {Sentence("8959.9999", "17959.9999"), "89.999998", "179.999998"},
      // Exactly 40 characters is enough; what follows is not read, nor are the hemisphere letters.
      {"$GPRMC,123519.0,A,5545.1234,S,03737.1190", "55.752057", "37.618650"},
  };
  for (const auto& c : cases) {
    const std::optional<Position> position = ParsePosition(c.text);
    ASSERT_TRUE(position.has_value()) << c.text;
    EXPECT_EQ(position->latitude, c.latitude) << c.text;
    EXPECT_EQ(position->longitude, c.longitude) << c.text;
  }
}

TEST(PositionTest, AMisplacedOrMissingDigitOrPointGivesNoPosition) {
  const std::string good = Sentence("5545.1234", "03737.1190");
  ASSERT_TRUE(ParsePosition(good));
  EXPECT_FALSE(ParsePosition(good.substr(0, 39)));  // length 39
  EXPECT_FALSE(ParsePosition(""));
  // Every checked character, broken in turn: digits 19-22, 24-27, 31-35, 37-40 and the points at 23 and 36.
  for (size_t n : {19u, 20u, 22u, 23u, 24u, 27u, 31u, 35u, 36u, 37u, 40u}) {
    std::string broken = good;
    broken[n - 1] = (broken[n - 1] == '.') ? '5' : 'x';
    EXPECT_FALSE(ParsePosition(broken)) << "character " << n;
  }
  // A sentence with a shorter time field moves every field: the points are no longer where they must be.
  EXPECT_FALSE(ParsePosition("$GPRMC,123519,A,5545.1234,N,03737.1190,E"));
}

// The text of the seed line that stores message 0 of the SIM ("SM 0 text <sender> <text>"); empty when there
// is none.
std::string MessageZeroText(const QString& seed) {
  const QString head = QStringLiteral("SM 0 text ");
  for (const QString& line : seed.split(QLatin1Char('\n'))) {
    const qsizetype at = line.indexOf(head);
    if (at < 0) continue;
    const QString senderAndText = line.mid(at + head.size());
    return senderAndText.mid(senderAndText.indexOf(QLatin1Char(' ')) + 1).toStdString();
  }
  return {};
}

// What a new user starts from: the scripted modem's example of a position message, and the demo's.
TEST(PositionTest, TheScriptedModemsExampleAndTheDemosMessageAreTakenAsPositions) {
  QProcess help;
  help.start(QStringLiteral(KORDAN_SCRIPTED_MODEM), {QStringLiteral("--help")});
  ASSERT_TRUE(help.waitForFinished(60000));
  QFile demo(QStringLiteral(KORDAN_DEMO_SEED));
  ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
  for (const std::string& text : {MessageZeroText(QString::fromUtf8(help.readAllStandardError())),
                                  MessageZeroText(QString::fromUtf8(demo.readAll()))}) {
    EXPECT_TRUE(IsPositionSentence(text)) << text;
    EXPECT_TRUE(ParsePosition(text).has_value()) << text;
  }
}

TEST(PositionTest, OnlyAnExactSentenceIdIsAPosition) {
  EXPECT_TRUE(IsPositionSentence("$GPRMC"));
  EXPECT_TRUE(IsPositionSentence("$GPRMC,anything"));
  EXPECT_FALSE(IsPositionSentence("$gprmc,"));
  EXPECT_FALSE(IsPositionSentence(" $GPRMC"));
  EXPECT_FALSE(IsPositionSentence("$GPRM"));
  EXPECT_FALSE(IsPositionSentence("[СМС]: MemType=0, MessID=0\r\n$GPRMC"));
}

}  // namespace
}  // namespace kordan
