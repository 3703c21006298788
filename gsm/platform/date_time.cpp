/*
 * Converts between OLE Automation day counts and calendar parts, and formats them as text. A date
 * becomes a day count from 1970-01-01 by the civil-calendar algorithm, then is shifted by the OLE
 * epoch offset; a time is the fraction of a day, counted in milliseconds. Formatting fills a
 * std::tm and runs strftime with the locale's D_FMT and T_FMT patterns, or with an override stored
 * under a mutex.
 */
#include "gsm/platform/date_time.h"

#include <langinfo.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kOleEpochFromUnixDays = -25569;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day falls at the end of a year; January and
  // February therefore count toward the previous year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the steps give y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 is 719468, so the result is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

Mutex formatsMutex;
std::optional<DateTimeFormats> formatsOverride GSM_GUARDED_BY(formatsMutex);

std::string FormatParts(const std::string& pattern, const DateParts& parts) {
  std::tm tm{};
  tm.tm_year = parts.Year - 1900;
  tm.tm_mon = parts.Month - 1;
  tm.tm_mday = parts.Day;
  tm.tm_hour = parts.Hour;
  tm.tm_min = parts.Minute;
  tm.tm_sec = parts.Second;
  tm.tm_isdst = -1;
  char buffer[128];
  // strftime returns 0 when the result does not fit in 128 bytes, so an overlong result comes back
  // as an empty string.
  const size_t length = std::strftime(buffer, sizeof buffer, pattern.c_str(), &tm);
  return std::string(buffer, length);
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // An impossible date such as 31 April returns 0, which is also the encoding of 1899-12-30.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return 0;
  // 1970-01-01 gives 0 - (-25569) = 25569.
  return static_cast<double>(DaysFromCivil(year, month, day) - kOleEpochFromUnixDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return 0;
  }
  // 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
}

DateParts DecodeDateTime(TDateTime value) {
  // Converting a non-finite value to an integer is undefined; such a value has no date anyway.
  if (!std::isfinite(value)) value = 0;
  DateParts parts;
  // For a negative value the integer part is still the day and the fraction's magnitude is the
  // time, so -1.25 decodes as 1899-12-29 06:00.
  double days = std::trunc(value);
  auto msecs = static_cast<int64_t>(std::llround(std::fabs(value - days) * kMSecsPerDay));
  // Rounding can reach a whole day, as 0.99999999999 does; the day then moves one step away from
  // zero and the time becomes 00:00:00.000.
  if (msecs >= static_cast<int64_t>(kMSecsPerDay)) {
    msecs -= static_cast<int64_t>(kMSecsPerDay);
    days += value < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<int64_t>(days) + kOleEpochFromUnixDays, parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int>(msecs / 3600000);
  parts.Minute = static_cast<int>(msecs / 60000 % 60);
  parts.Second = static_cast<int>(msecs / 1000 % 60);
  parts.MSec = static_cast<int>(msecs % 1000);
  return parts;
}

DateParts LocalNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  DateParts parts;
  parts.Year = local.tm_year + 1900;
  parts.Month = local.tm_mon + 1;
  parts.Day = local.tm_mday;
  parts.Hour = local.tm_hour;
  parts.Minute = local.tm_min;
  parts.Second = local.tm_sec;
  parts.MSec = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return parts;
}

TDateTime ToDateTime(const DateParts& parts) {
  const TDateTime date = EncodeDate(parts.Year, parts.Month, parts.Day);
  const TDateTime time = EncodeTime(parts.Hour, parts.Minute, parts.Second, parts.MSec);
  // This mirrors DecodeDateTime: for a date before the epoch the time is subtracted, so day -1 at
  // 06:00 gives -1.25.
  return date >= 0 ? date + time : date - time;
}

DateTimeFormats CurrentDateTimeFormats() {
  {
    MutexLock lock(formatsMutex);
    if (formatsOverride) return *formatsOverride;
  }
  return DateTimeFormats{nl_langinfo(D_FMT), nl_langinfo(T_FMT)};
}

void SetDateTimeFormats(std::optional<DateTimeFormats> formats) {
  MutexLock lock(formatsMutex);
  formatsOverride = std::move(formats);
}

std::string DateToStr(const DateParts& parts) {
  return FormatParts(CurrentDateTimeFormats().ShortDate, parts);
}

std::string TimeToStr(const DateParts& parts) {
  return FormatParts(CurrentDateTimeFormats().LongTime, parts);
}

std::string DateTimeToStr(TDateTime value) {
  const DateParts parts = DecodeDateTime(value);
  std::string text = DateToStr(parts);
  if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.MSec != 0)
    text += " " + TimeToStr(parts);
  return text;
}

}  // namespace gsm
