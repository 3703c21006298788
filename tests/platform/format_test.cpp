/*
 * Checks that Format renders printf-style directives the way Delphi prints them from a FormatArgs
 * list: a negative int as unsigned, upper-case hex, width padded with spaces, precision padded
 * with zeros, an escaped percent and upper-case directive letters. A directive whose argument has
 * the wrong kind, or has no argument left, throws Exception.
 */
#include "gsm/platform/format.h"

#include <gtest/gtest.h>

#include "gsm/platform/exception.h"

namespace gsm {
namespace {

TEST(FormatTest, DirectivesAsDelphiPrintsThem) {
  const int32_t minusOne = -1;
  struct Case {
    const char* format;
    FormatArgs args;
    const char* expected;
  } cases[] = {
      {"Fatal Error: %u, %u, %s", {1u, 0u, "boom"}, "Fatal Error: 1, 0, boom"},
      {"%u", {minusOne}, "4294967295"},
      {"Try to send char %2Xh ...", {13}, "Try to send char  Dh ..."},
      {"%x", {255}, "FF"},
      {"%.8x", {0xABCu}, "00000ABC"},
      {"%s +%0.3d", {"14:22:05", 45}, "14:22:05 +045"},
      {"100%%", {}, "100%"},
      {"%S and %D", {"text", 7}, "text and 7"},
      {"%c", {'Z'}, "Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST(FormatTest, MismatchRaisesTheLibraryException) {
  EXPECT_THROW(Format("%d", {"text"}), Exception);
  EXPECT_THROW(Format("%s", {12}), Exception);
  EXPECT_THROW(Format("%s %s", {"one"}), Exception);
}

}  // namespace
}  // namespace gsm
