#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gsm {

// An OLE Automation date: days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;

// 0 when the date or time does not exist (month 13, 31 April, 24:00, ...).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);

struct DateParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// The calendar date and time of day of a value; the time is the fraction rounded to the millisecond.
DateParts DecodeDateTime(TDateTime value);

// The local date and time now, read once.
DateParts LocalNow();
TDateTime ToDateTime(const DateParts& parts);

// The system's short date and long time formats, as strftime patterns. They come from the process
// locale's LC_TIME (nl_langinfo D_FMT and T_FMT) unless a test has set its own.
struct DateTimeFormats {
  std::string ShortDate;
  std::string LongTime;
};
DateTimeFormats CurrentDateTimeFormats();
void SetDateTimeFormats(std::optional<DateTimeFormats> formats);

std::string DateToStr(const DateParts& parts);
std::string TimeToStr(const DateParts& parts);
// The date, a blank and the time; the time is left out when it is exactly midnight.
std::string DateTimeToStr(TDateTime value);

}  // namespace gsm
