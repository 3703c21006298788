#include "gsm/comm/comm_event_new.h"

#include <gtest/gtest.h>

#include <string>

namespace gsm {
namespace {

struct MatchCase {
  const char* pattern;
  std::string input;
  const char* results;  // one T or F per input character
  int finalPosition;
};

class MatcherTable : public testing::TestWithParam<MatchCase> {};

TEST_P(MatcherTable, AnswersTrueExactlyWhereThePatternCompletes) {
  const MatchCase& c = GetParam();
  TCommEventNew matcher(c.pattern);
  std::string results;
  for (char ch : c.input)
    results += matcher.FeedChar(ch) ? 'T' : 'F';
  EXPECT_EQ(results, c.results) << "pattern " << c.pattern << " fed " << c.input;
  EXPECT_EQ(matcher.Position, c.finalPosition);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, MatcherTable,
    testing::Values(MatchCase{"OK", "XOOK", "FFFT", 1},  // a repeated first character restarts at 2
                    MatchCase{"OK", "OKOK", "FTFT", 1},  // every occurrence, at its last character
                    MatchCase{"ERROR", "ERERROR", "FFFFFFT", 1},
                    MatchCase{"OK", "oK", "FF", 1},         // case-sensitive
                    MatchCase{"OOK", "OOOK", "FFFF", 1},    // the plain restart misses this one
                    MatchCase{"OKO", "OKOKO", "FFTFF", 2},  // a completed match uses its characters up
                    MatchCase{"", "OK\r\n", "FFFF", 1},     // an empty pattern never matches
                    MatchCase{"K", "KxKK", "TFTT", 1},      // one character: no partial match ever held
                    MatchCase{"OK", "O", "F", 2}));

TEST(CommEventNew, CreateSetsLengthAndLeavesTheNumbersAtZero) {
  TCommEventNew matcher("+CMTI:");
  EXPECT_EQ(matcher.Pattern, "+CMTI:");
  EXPECT_EQ(matcher.PatternLength, 6);
  EXPECT_EQ(matcher.Position, 1);
  EXPECT_EQ(matcher.Code, 0);
  EXPECT_EQ(matcher.Sequence, 0);
  EXPECT_EQ(matcher.Option, 0);
}

TEST(CommEventNew, ResetDropsAPartialMatch) {
  TCommEventNew matcher("ERROR");
  matcher.FeedChar('E');
  matcher.FeedChar('R');
  matcher.Reset();
  EXPECT_EQ(matcher.Position, 1);
  EXPECT_FALSE(matcher.FeedChar('R'));  // compared with the first character again
  EXPECT_EQ(matcher.Position, 1);
  for (char ch : std::string("ERRO"))
    EXPECT_FALSE(matcher.FeedChar(ch));
  EXPECT_TRUE(matcher.FeedChar('R'));
}

}  // namespace
}  // namespace gsm
