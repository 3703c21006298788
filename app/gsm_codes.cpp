/*
 * Turns a library result code into its constant's name for the log box. It searches a fixed table
 * linearly and falls back to a numeric text for codes the table lacks.
 */
#include "app/gsm_codes.h"

#include <fmt/format.h>

#include "gsm/modem/gsm_api.h"

namespace kordan {
namespace {

struct CodeName {
  int32_t code;
  const char* name;
};

// Searched in order, so if two entries ever shared a code, the earlier entry's name would be
// returned.
constexpr CodeName kCodeNames[] = {
    {GSM_OK, "GSM_OK"},
    {GSM_ERR_INIT, "GSM_ERR_INIT"},
    {GSM_ERR_INIT_MULTIPLE, "GSM_ERR_INIT_MULTIPLE"},
    {GSM_ERR_OPEN, "GSM_ERR_OPEN"},
    {GSM_ERR_INVALID_PORT, "GSM_ERR_INVALID_PORT"},
    {GSM_ERR_PORT_NOT_OPEN, "GSM_ERR_PORT_NOT_OPEN"},
    {GSM_ERR_PORT_ALREADY_OPEN, "GSM_ERR_PORT_ALREADY_OPEN"},
    {GSM_ERR_FINAL, "GSM_ERR_FINAL"},
    {GSM_ERR_FINAL_NOTINIT, "GSM_ERR_FINAL_NOTINIT"},
    {GSM_ERR_COMMON_BUF_NIL, "GSM_ERR_COMMON_BUF_NIL"},
    {GSM_ERR_COMMON_BUF_TOOSMALL, "GSM_ERR_COMMON_BUF_TOOSMALL"},
    {GSM_ERR_BUF_SIZE, "GSM_ERR_BUF_SIZE"},
    {GSM_ERR_SPEED, "GSM_ERR_SPEED"},
    {GSM_ERR_TIMEOUTS, "GSM_ERR_TIMEOUTS"},
    {GSM_ERR_BUSY, "GSM_ERR_BUSY"},
    {GSM_ERR_PIN_INVALID, "GSM_ERR_PIN_INVALID"},
    {GSM_ERR_NO_MEM, "GSM_ERR_NO_MEM"},
    {GSM_ERR_NO_MESSAGE, "GSM_ERR_NO_MESSAGE"},
    {GSM_ERR_API_RegOpenKeyEx, "GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue"},
};

}  // namespace

std::string GsmCodeToStr(int32_t code) {
  for (const CodeName& entry : kCodeNames) {
    if (entry.code == code) return entry.name;
  }
  // The cast makes a negative code print as its 32-bit pattern, so -1 gives "Unknown code:
  // 4294967295($FFFFFFFF)".
  const auto value = static_cast<uint32_t>(code);
  return fmt::format("Unknown code: {}(${:08X})", value, value);
}

}  // namespace kordan
