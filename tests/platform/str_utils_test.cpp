/*
 * Checks the string helpers: integer parsing with a default or an optional, 1-based Copy and Pos,
 * Trim, case-insensitive replace-all and line splitting, each against literal inputs and exact
 * results.
 */
#include "gsm/platform/str_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gsm {
namespace {

using ::testing::ElementsAre;

// Accepts decimal with an optional sign, or $ and 0x hex; spaces, fractions, empty text and
// decimal values past 2147483647 give the default. $FFFFFFFE yields -2, so hex wraps into the
// signed range.
TEST(StrUtilsTest, StrToIntDefReadsWhatTheClassLibraryReads) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {{"0", 0},           {"00", 0},   {"03", 3},    {"-12", -12},
               {"+7", 7},          {"$1A", 26}, {"0x10", 16}, {"2147483647", 2147483647},
               {"2147483648", -1}, {"", -1},    {" 5", -1},   {"5 ", -1},
               {"1.5", -1},        {"-", -1},   {"abc", -1},  {"$FFFFFFFE", -2},
               {"99999999999", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << '"' << c.text << '"';
}

// Because -1 and -2 are ordinary results, only nullopt marks text that holds no number.
TEST(StrUtilsTest, TryStrToIntTellsNoNumberFromAnyNumber) {
  EXPECT_EQ(TryStrToInt("0"), 0);
  EXPECT_EQ(TryStrToInt("-1"), -1);
  EXPECT_EQ(TryStrToInt("$FFFFFFFE"), -2);
  EXPECT_EQ(TryStrToInt(""), std::nullopt);
  EXPECT_EQ(TryStrToInt("COMX"), std::nullopt);
}

// Copy clamps: start 3, count 10 on "abc" gives "c"; a start past the end gives empty; start 0
// counts from the first character. Pos returns 0 when nothing is found or the needle is empty.
// Trim also drops control characters such as \x01.
TEST(StrUtilsTest, OneBasedCopyAndPosAndBlankTrim) {
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abc", 3, 10), "c");
  EXPECT_EQ(Copy("abc", 4, 1), "");
  EXPECT_EQ(Copy("abc", 0, 2), "ab");
  EXPECT_EQ(Pos("cd", "abcdcd"), 3);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Trim("\r\n\t ab c\x01 "), "ab c");
}

// Inserted text is not searched again, so "a" to "aa" on "aaa" gives six a's instead of looping.
TEST(StrUtilsTest, ReplaceTextAllIgnoresCaseAndDoesNotRescan) {
  EXPECT_EQ(ReplaceTextAll("a<CR>b<cr>", "<cr>", "\r"), "a\rb\r");
  EXPECT_EQ(ReplaceTextAll("aaa", "a", "aa"), "aaaaaa");
}

// CR LF is one break and a lone CR or LF one each; a trailing break adds no empty line, but an
// empty line between breaks is kept.
TEST(StrUtilsTest, SplitLinesOnEveryBreakKind) {
  EXPECT_THAT(SplitLines("a\r\nb\rc\nd"), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(SplitLines("a\r\n\r\nb\r\n"), ElementsAre("a", "", "b"));
  EXPECT_THAT(SplitLines(""), ElementsAre());
}

}  // namespace
}  // namespace gsm
