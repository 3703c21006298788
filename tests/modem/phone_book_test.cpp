/*
 * Tests for the phone book and its records: how an automatic index is chosen and where the new
 * record lands, how a name suffix becomes a number type, bounds checks on list positions, the
 * comma-separated file the book saves and reloads, and ParseDateTimeText. A fixture gives each
 * test its own temporary directory, with helpers that read and write whole files in binary mode.
 * Every case builds a fresh TvqPhoneBook, so no record or counter carries from one case to the
 * next.
 */
#include "gsm/modem/phone_book.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "gsm/platform/exception.h"
#include "tests/support/temp_dir.h"

namespace gsm {
namespace {

class PhoneBookTest : public testing::Test {
 protected:
  // Joins a bare file name onto the fixture's temporary directory, so every file a test touches
  // lives inside it.
  std::string Path(const std::string& name) const { return dir_.Path() + "/" + name; }

  // Binary mode keeps CR and LF bytes as they are, so the expected texts can spell out each line
  // ending exactly.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    // The unnamed stream is flushed and closed at the end of this statement, before any test code
    // opens the file again.
    std::ofstream(path, std::ios::binary) << text;
  }

  test::TempDir dir_{"phone_book_"};
};

// Each case gives the indexes already present and the index and list position the next automatic
// record should get. For {1, 2, 5} the first gap is 3..4, whose top, 4, goes between 2 and 5 at
// position 2. For {3} the gap below 3 yields 2 at position 0. For {-5} the result is -4 after it,
// at position 1.
TEST_F(PhoneBookTest, AutomaticIndexTakesTheTopOfTheFirstGap) {
  struct Case {
    std::vector<int32_t> indexes;
    int32_t expectedIndex, expectedPosition;
  } cases[] = {
      {{}, 1, 0},
      {{1, 2, 5}, 4, 2},
      {{1, 2, 3}, 4, 3},
      {{3}, 2, 0},
      {{1, 9, 10}, 8, 1},
      {{INT_MAX}, INT_MAX - 1, 0},
      {{1, INT_MAX}, INT_MAX - 1, 1},
      {{-5}, -4, 1},
  };
  for (const Case& c : cases) {
    TvqPhoneBook book;
    for (int32_t index : c.indexes)
      book.AddRecord(index, "1", "x");
    // Starting from -1 shows that FindFreeIndex writes the position even when the answer is 0.
    int32_t position = -1;
    EXPECT_EQ(book.FindFreeIndex(position), c.expectedIndex);
    EXPECT_EQ(position, c.expectedPosition);
    // Adding with kAutoIndex must pick the same index that FindFreeIndex just reported.
    TvqPhoneRecord* added = book.AddRecord(TvqPhoneBook::kAutoIndex, "555", "new");
    EXPECT_EQ(added->Index, c.expectedIndex);
    // GetRecord takes a list position, not a record index, so this checks the list stays sorted by
    // index.
    EXPECT_EQ(book.GetRecord(c.expectedPosition), added);
    // This is 1 in every case, even when several records are listed, so GetUsed does not report
    // the list length.
    EXPECT_EQ(book.GetUsed(), 1);
  }
}

// Only the upper-case letters H, W, M, F and O are taken as a suffix, and only when at least one
// character stands before the slash. The suffix is cut from the name; otherwise the name stays
// whole and the type is ntNone.
TEST_F(PhoneBookTest, NameSuffixGivesTheNumberType) {
  struct Case {
    std::string name, expectedName;
    uint8_t type;
  } cases[] = {
      {"Anna/H", "Anna", ntHome},   {"Anna/W", "Anna", ntWork},  {"Anna/M", "Anna", ntMobile},
      {"Anna/F", "Anna", ntFax},    {"Anna/O", "Anna", ntOther}, {"Anna/m", "Anna/m", ntNone},
      {"Anna/X", "Anna/X", ntNone}, {"/H", "/H", ntNone},        {"A/H", "A", ntHome},
      {"AnnaH", "AnnaH", ntNone},
  };
  for (const Case& c : cases) {
    TvqPhoneBook book;
    // The book's Memory value is copied into each record it creates, and a new record's Date
    // starts at 0.
    book.Memory = 2;
    const TvqPhoneRecord* record = book.AddRecord(7, "123", c.name);
    EXPECT_EQ(record->GetName(), c.expectedName) << c.name;
    EXPECT_EQ(record->NumberType, c.type) << c.name;
    EXPECT_EQ(record->Memory, 2);
    EXPECT_EQ(record->Date, 0);
  }
}

// With one record only position 0 is valid. Positions past the end and negative positions both
// raise gsm::Exception.
TEST_F(PhoneBookTest, GetRecordOutsideTheListRaisesTheIndexError) {
  TvqPhoneBook book;
  book.AddRecord(1, "1", "a");
  EXPECT_NO_THROW(book.GetRecord(0));
  EXPECT_THROW(book.GetRecord(1), Exception);
  EXPECT_THROW(book.GetRecord(-1), Exception);
  // Used and Total are counters kept apart from the list: Clear empties the list and leaves both
  // as they were.
  book.Used = 5;
  book.Total = 250;
  book.Clear();
  EXPECT_EQ(book.Count(), 0);
  EXPECT_EQ(book.GetUsed(), 5);
  EXPECT_EQ(book.GetTotal(), 250);
}

// Each saved line is the index, the memory, then the number and the name in double quotes, ending
// in CRLF. The name suffix and the Date are not written.
TEST_F(PhoneBookTest, SavedLinesAndTheRoundTrip) {
  TvqPhoneBook book;
  book.AddRecord(3, "12345", "Office")->SetMemory(1);
  TvqPhoneRecord* home = book.AddRecord(4, "+7900", "Anna/H");
  home->Date = EncodeDate(2009, 5, 17);
  book.AddRecord(5, "1\"2", "Quote \"q\"");  // quotes are written unescaped
  const std::string file = Path("book.txt");
  ASSERT_TRUE(book.SaveToFile(file));
  EXPECT_EQ(Read(file),
            "3,1,\"12345\",\"Office\"\r\n4,0,\"+7900\",\"Anna\"\r\n5,0,\"1\"2\",\"Quote \"q\"\"\r\n");

  TvqPhoneBook loaded;
  // Loading replaces whatever the book held, so this extra record must be gone afterwards.
  loaded.AddRecord(99, "old", "old");
  loaded.LoadFromFile(file);
  ASSERT_EQ(loaded.Count(), 3);
  const TvqPhoneRecord* office = loaded.GetRecord(0);
  EXPECT_EQ(office->GetIndex(), 3);
  EXPECT_EQ(office->Memory, 1);
  EXPECT_EQ(office->GetNumber(), "12345");
  EXPECT_EQ(office->GetName(), "Office");
  EXPECT_EQ(office->Date, 0);
  EXPECT_EQ(loaded.GetRecord(1)->NumberType, ntNone);  // the suffix was not saved
  EXPECT_EQ(loaded.GetRecord(1)->Date, 0);
}

// A lone LF and a lone CR each end a line, so this text holds three lines. Where the index or
// memory field is not a number, the index becomes 1 and the memory becomes kUnknownPhoneMemory.
// The third line still gets its type from the /M suffix.
TEST_F(PhoneBookTest, LoadingTakesEveryLineAndDefaultsWhatIsNotANumber) {
  const std::string file = Path("lines.txt");
  Write(file, "2,1,\"100\",\"A\"\n\rx,y,\"300\",\"C/M\"\r\n");
  TvqPhoneBook book;
  book.LoadFromFile(file);
  ASSERT_EQ(book.Count(), 3);
  EXPECT_EQ(book.GetRecord(0)->GetIndex(), 2);
  const TvqPhoneRecord* empty = book.GetRecord(1);  // the empty line between a lone LF and a lone CR
  EXPECT_EQ(empty->GetIndex(), 1);
  EXPECT_EQ(empty->Memory, kUnknownPhoneMemory);
  EXPECT_EQ(empty->GetNumber(), "");
  EXPECT_EQ(empty->GetName(), "");
  EXPECT_EQ(book.GetRecord(2)->GetIndex(), 1);
  EXPECT_EQ(book.GetRecord(2)->Memory, kUnknownPhoneMemory);
  EXPECT_EQ(book.GetRecord(2)->NumberType, ntMobile);

  book.LoadFromFile(Path("missing.txt"));  // an unreadable file leaves the book as it is
  EXPECT_EQ(book.Count(), 3);
}

TEST_F(PhoneBookTest, AFailedSaveLeavesTheOldFileIntact) {
  // A name that fits but leaves no room for the file written beside it.
  const std::string file = Path(std::string(250, 'p'));
  Write(file, "old contents\r\n");
  TvqPhoneBook book;
  book.AddRecord(1, "1", "new");
  // The save reports failure, and the old contents read back unchanged, so the target file is only
  // replaced after the new one is written in full.
  EXPECT_FALSE(book.SaveToFile(file));
  EXPECT_EQ(Read(file), "old contents\r\n");
  // A directory that does not exist also makes the save return false rather than throw.
  EXPECT_FALSE(book.SaveToFile(Path("no/such/folder.txt")));
}

// The text is read in fixed columns: year, month, day, hour and minute, with any single character
// as separator and leading whitespace skipped. Seconds are ignored, so 13:45:12 gives 13:45. A
// month past 12, February 29 in a non-leap year, hour 24, a missing minute, non-digits or empty
// text all give 0.
TEST(ParseDateTimeTextTest, ReadsFixedColumns) {
  struct Case {
    std::string text;
    TDateTime expected;
  } cases[] = {
      {"2009/05/17,13:45:12", EncodeDate(2009, 5, 17) + EncodeTime(13, 45, 0, 0)},
      {" \t2009-05-17 13:45\r\n", EncodeDate(2009, 5, 17) + EncodeTime(13, 45, 0, 0)},
      {"2009/05/17,00:00", EncodeDate(2009, 5, 17)},
      {"2009/13/01,00:00", 0},
      {"2009/02/29,00:00", 0},
      {"2009/05/17,24:00", 0},
      {"2009/05/17,13", 0},
      {"2009/05/17,ab:00", 0},
      {"abc", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ParseDateTimeText(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace gsm
