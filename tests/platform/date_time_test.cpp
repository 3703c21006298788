/*
 * Tests the date and time helpers. Dates are counted in days from 1899-12-30, and the time of day
 * is the fraction of a day. Impossible dates and times encode as 0, decoding a non-finite value
 * gives that day 0, and text output uses formats that can be set or reset to the locale's.
 */
#include "gsm/platform/date_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace gsm {
namespace {

// 1899-12-30 is day 0, so 1900-01-01 is day 2. Month 13, April 31, February 29 in 2001 and year 0
// all give 0.
TEST(DateTimeTest, EncodesOleDatesAndRejectsImpossibleOnes) {
  struct Case {
    int year, month, day;
    double expected;
  } cases[] = {
      {1899, 12, 30, 0}, {1900, 1, 1, 2},  {2000, 2, 29, 36585}, {2026, 12, 17, 46373},
      {2001, 2, 29, 0},  {2026, 13, 1, 0}, {2026, 4, 31, 0},     {0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
  }
  // Twelve hours are half a day. Hour 24, minute 60 and millisecond 1000 are out of range and give
  // 0.
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(24, 0, 0, 0), 0);
  EXPECT_EQ(EncodeTime(10, 60, 0, 0), 0);
  EXPECT_EQ(EncodeTime(10, 0, 0, 1000), 0);
}

TEST(DateTimeTest, DecodeRoundTripsToTheMillisecond) {
  const DateParts in{
      .Year = 2026, .Month = 12, .Day = 17, .Hour = 23, .Minute = 59, .Second = 58, .MSec = 999};
  const DateParts out = DecodeDateTime(ToDateTime(in));
  EXPECT_EQ(out.Year, 2026);
  EXPECT_EQ(out.Month, 12);
  EXPECT_EQ(out.Day, 17);
  EXPECT_EQ(out.Hour, 23);
  EXPECT_EQ(out.Minute, 59);
  EXPECT_EQ(out.Second, 58);
  EXPECT_EQ(out.MSec, 999);
}

TEST(DateTimeTest, ANonFiniteValueDecodesAsTheEpoch) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const DateParts parts = DecodeDateTime(value);
    EXPECT_EQ(parts.Year, 1899);
    EXPECT_EQ(parts.Month, 12);
    EXPECT_EQ(parts.Day, 30);
  }
}

TEST(DateTimeTest, TextUsesTheLocaleFormatsAndDropsAMidnightTime) {
  SetDateTimeFormats(DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"});
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 9) + EncodeTime(7, 5, 3, 0)), "09.03.2026 07:05:03");
  // A value with no time part prints the date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 3, 9)), "09.03.2026");
  SetDateTimeFormats(std::nullopt);
  // Passing nullopt drops the set formats and returns to ones with a non-empty long time format.
  EXPECT_FALSE(CurrentDateTimeFormats().LongTime.empty());
}

}  // namespace
}  // namespace gsm
