/*
 * Checks GsmCodeToStr against a table of library result codes. Each known code gives its
 * constant's name. Any other value gives "Unknown code: ", then the value read as a 32-bit
 * unsigned number, then a dollar sign and eight upper-case hex digits.
 */
#include "app/gsm_codes.h"

#include <gtest/gtest.h>

namespace kordan {
namespace {

TEST(GsmCodeToStrTest, NamesEveryResultCodeAndWritesAnyOtherAsUnsignedAndHex) {
  // Codes 0 and 40 fall below and past the named ones, and 0x7FFFFFFF is the largest positive
  // value, so these rows test the fallback text at both ends.
  const struct {
    int32_t code;
    const char* name;
  } cases[] = {
      {1, "GSM_OK"},
      {10, "GSM_ERR_INIT"},
      {11, "GSM_ERR_INIT_MULTIPLE"},
      {12, "GSM_ERR_OPEN"},
      {13, "GSM_ERR_INVALID_PORT"},
      {14, "GSM_ERR_PORT_NOT_OPEN"},
      {15, "GSM_ERR_PORT_ALREADY_OPEN"},
      {20, "GSM_ERR_FINAL"},
      {21, "GSM_ERR_FINAL_NOTINIT"},
      {31, "GSM_ERR_COMMON_BUF_NIL"},
      {32, "GSM_ERR_COMMON_BUF_TOOSMALL"},
      {33, "GSM_ERR_BUF_SIZE"},
      {34, "GSM_ERR_SPEED"},
      {35, "GSM_ERR_TIMEOUTS"},
      {36, "GSM_ERR_BUSY"},
      {37, "GSM_ERR_PIN_INVALID"},
      {38, "GSM_ERR_NO_MEM"},
      {39, "GSM_ERR_NO_MESSAGE"},
      {static_cast<int32_t>(0x80000000u), "GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue"},
      {0, "Unknown code: 0($00000000)"},
      {-1, "Unknown code: 4294967295($FFFFFFFF)"},
      {40, "Unknown code: 40($00000028)"},
      {0x7FFFFFFF, "Unknown code: 2147483647($7FFFFFFF)"},
  };
  // Streaming c.code after the check names the failing row. -1 shows the unsigned reading:
  // 4294967295 and $FFFFFFFF.
  for (const auto& c : cases)
    EXPECT_EQ(GsmCodeToStr(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace kordan
