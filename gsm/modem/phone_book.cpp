/*
 * Keeps a list of phone-book records and moves it to and from a text file. AddRecord builds each
 * record, taking a number type from a "/X" suffix of the name. It either inserts the record at a
 * free index from FindFreeIndex or appends it with the index given; FindFreeIndex reads records_
 * as if in ascending index order. SaveToFile writes one kLineFormat line per record, and
 * LoadFromFile reads such lines back through AddRecord. ParseDateTimeText reads a date and time
 * from fixed character positions.
 */
#include "gsm/modem/phone_book.h"

#include "gsm/modem/at_driver.h"
#include "gsm/platform/file_replace.h"
#include "gsm/platform/format.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

constexpr char kLineFormat[] = "%u,%u,\"%s\",\"%s\"\r\n";

struct Suffix {
  char Letter;
  uint8_t Type;
};
constexpr Suffix kSuffixes[] = {{'H', ntHome}, {'W', ntWork}, {'M', ntMobile}, {'F', ntFax}, {'O', ntOther}};

// The number type a name's last two characters give, cutting them from the name.
uint8_t TakeNumberType(std::string& name) {
  // The name must be longer than two characters with '/' before the last one: "Anna/M" gives
  // ntMobile and leaves "Anna"; an unknown or lower-case letter leaves the name whole.
  if (name.size() <= 2 || name[name.size() - 2] != '/') return ntNone;
  for (const Suffix& suffix : kSuffixes) {
    if (name.back() == suffix.Letter) {
      name.resize(name.size() - 2);
      return suffix.Type;
    }
  }
  return ntNone;
}

}  // namespace

TvqPhoneRecord* TvqPhoneBook::AddRecord(int32_t index, std::string number, std::string name) {
  auto record = std::make_unique<TvqPhoneRecord>();
  record->Number = std::move(number);
  record->Memory = Memory;
  record->NumberType = TakeNumberType(name);
  record->Name = std::move(name);
  TvqPhoneRecord* added = record.get();
  // Only an automatic index is placed in order and counted into Used; an explicit one is appended
  // and Used stays.
  if (index == kAutoIndex) {
    int32_t position = 0;
    record->Index = FindFreeIndex(position);
    records_.insert(records_.begin() + position, std::move(record));
    ++Used;
  } else {
    record->Index = index;
    records_.push_back(std::move(record));
  }
  return added;
}

void TvqPhoneBook::Clear() {
  records_.clear();
}

int32_t TvqPhoneBook::FindFreeIndex(int32_t& position) const {
  int32_t previous = 0;
  for (size_t i = 0; i < records_.size(); ++i) {
    const int32_t index = records_[i]->Index;
    // The first gap gives the index just below the next record: indexes 1, 2, 5 give 4 at position
    // 2. An empty book gives 1 at position 0; with no gap, the last index plus one goes at the
    // end.
    if (index > previous + 1) {
      position = static_cast<int32_t>(i);
      return index - 1;
    }
    previous = index;
  }
  position = Count();
  return records_.empty() ? 1 : records_.back()->Index + 1;
}

TvqPhoneRecord* TvqPhoneBook::GetRecord(int32_t position) const {
  if (position < 0 || position >= Count()) RaiseListIndexError(position);
  return records_[static_cast<size_t>(position)].get();
}

bool TvqPhoneBook::SaveToFile(const std::string& fileName) const {
  std::string text;
  for (const auto& record : records_) {
    text += Format(kLineFormat, {record->Index, record->Memory, record->Number, record->Name});
  }
  return ReplaceFileContents(fileName, text);
}

void TvqPhoneBook::LoadFromFile(const std::string& fileName) {
  const std::optional<std::string> text = ReadFileBytes(fileName);
  // An unreadable file leaves the book as it was; a readable one replaces it.
  if (!text) return;
  Clear();
  for (const std::string& line : SplitLines(*text)) {
    // A missing index reads as 1 and a missing memory as kUnknownPhoneMemory; records are appended
    // in file order.
    const int32_t index = StrToIntDef(GetField(line, 1), 1);
    const int32_t memory = StrToIntDef(GetField(line, 2), kUnknownPhoneMemory);
    AddRecord(index, GetField(line, 3), GetField(line, 4))->SetMemory(static_cast<uint8_t>(memory));
  }
}

TDateTime ParseDateTimeText(std::string_view text) {
  const std::string trimmed = Trim(text);
  // Every field is at least 0 when it reads, so -1 marks one that does not.
  auto field = [&trimmed](int index, int count) { return StrToIntDef(Copy(trimmed, index, count), -1); };
  // Fixed 1-based positions: year 1 to 4, month 6 to 7, day 9 to 10, hour 12 to 13, minute 15 to
  // 16, with any separators between; seconds are 0.
  const int year = field(1, 4), month = field(6, 2), day = field(9, 2), hour = field(12, 2),
            minute = field(15, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0) return 0;
  const TDateTime date = EncodeDate(year, month, day);
  // An impossible date, or an hour or minute out of range, also gives 0.
  if (date == 0 || hour > 23 || minute > 59) return 0;
  return date + EncodeTime(hour, minute, 0, 0);
}

}  // namespace gsm
