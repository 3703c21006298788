#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gsm/comm/component.h"
#include "gsm/platform/date_time.h"

namespace gsm {

// Number types taken from a name's suffix ("/H", "/W", "/M", "/F", "/O").
enum TPhoneNumberType : uint8_t { ntNone = 0, ntHome = 1, ntWork = 2, ntMobile = 3, ntFax = 4, ntOther = 5 };

// The memory code a loaded line gets when its own is not a number.
inline constexpr uint8_t kUnknownPhoneMemory = 6;

// One entry of a phone-book memory.
class TvqPhoneRecord : public TObject {
 public:
  int32_t GetIndex() const { return Index; }
  const std::string& GetNumber() const { return Number; }
  const std::string& GetName() const { return Name; }
  void SetMemory(uint8_t value) { Memory = value; }

  int32_t Index = 0;
  std::string Name;  // without its number-type suffix
  std::string Number;
  uint8_t Memory = 0;
  TDateTime Date = 0;
  uint8_t NumberType = ntNone;
};

// The records of one phone-book memory, owned by the book, with the counts the phone reports. Used on one
// thread only: the one that handles the phone's replies.
class TvqPhoneBook : public TObject {
 public:
  static constexpr int32_t kAutoIndex = -1;

  TvqPhoneBook() = default;
  TvqPhoneBook(const TvqPhoneBook&) = delete;
  TvqPhoneBook& operator=(const TvqPhoneBook&) = delete;

  // Index kAutoIndex takes the free index that FindFreeIndex gives, at its place in the list, and counts
  // one more used entry; any other index is appended as it is.
  TvqPhoneRecord* AddRecord(int32_t index, std::string number, std::string name);
  // Frees every record; the counts stay.
  virtual void Clear();
  // The highest free index of the first gap of a list in index order, or one past the last index;
  // position receives the list position where a record with that index belongs.
  int32_t FindFreeIndex(int32_t& position) const;
  // A position outside the list raises the list's index error.
  TvqPhoneRecord* GetRecord(int32_t position) const;
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  int32_t GetUsed() const { return Used; }
  int32_t GetTotal() const { return Total; }

  // One line per record: index, memory code, and the number and the name between double quotes, ended by
  // CR LF. The old file is replaced only once the new one is complete; false when it could not be.
  virtual bool SaveToFile(const std::string& fileName) const;
  // Replaces the records with the lines of the file; a file that cannot be read leaves the book as it is.
  virtual void LoadFromFile(const std::string& fileName);

  int32_t Used = 0;
  int32_t Total = 0;
  int32_t RangeValue1 = 0;
  int32_t RangeValue2 = 0;
  uint8_t Memory = 0;

 private:
  std::vector<std::unique_ptr<TvqPhoneRecord>> records_;
};

// A "yyyy/mm/dd,hh:nn" entry date (the separators are not examined; seconds are 0); 0 when it is not one.
TDateTime ParseDateTimeText(std::string_view text);

}  // namespace gsm
