#include "app/gsm_codes.h"

#include <fmt/format.h>

#include "gsm/modem/gsm_api.h"

namespace kordan {

std::string GsmCodeToStr(int32_t code) {
  switch (code) {
    case GSM_OK:
      return "GSM_OK";
    case GSM_ERR_INIT:
      return "GSM_ERR_INIT";
    case GSM_ERR_INIT_MULTIPLE:
      return "GSM_ERR_INIT_MULTIPLE";
    case GSM_ERR_OPEN:
      return "GSM_ERR_OPEN";
    case GSM_ERR_INVALID_PORT:
      return "GSM_ERR_INVALID_PORT";
    case GSM_ERR_PORT_NOT_OPEN:
      return "GSM_ERR_PORT_NOT_OPEN";
    case GSM_ERR_PORT_ALREADY_OPEN:
      return "GSM_ERR_PORT_ALREADY_OPEN";
    case GSM_ERR_FINAL:
      return "GSM_ERR_FINAL";
    case GSM_ERR_FINAL_NOTINIT:
      return "GSM_ERR_FINAL_NOTINIT";
    case GSM_ERR_COMMON_BUF_NIL:
      return "GSM_ERR_COMMON_BUF_NIL";
    case GSM_ERR_COMMON_BUF_TOOSMALL:
      return "GSM_ERR_COMMON_BUF_TOOSMALL";
    case GSM_ERR_BUF_SIZE:
      return "GSM_ERR_BUF_SIZE";
    case GSM_ERR_SPEED:
      return "GSM_ERR_SPEED";
    case GSM_ERR_TIMEOUTS:
      return "GSM_ERR_TIMEOUTS";
    case GSM_ERR_BUSY:
      return "GSM_ERR_BUSY";
    case GSM_ERR_PIN_INVALID:
      return "GSM_ERR_PIN_INVALID";
    case GSM_ERR_NO_MEM:
      return "GSM_ERR_NO_MEM";
    case GSM_ERR_NO_MESSAGE:
      return "GSM_ERR_NO_MESSAGE";
    case GSM_ERR_API_RegOpenKeyEx:
      return "GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue";
    default:
      break;
  }
  const auto value = static_cast<uint32_t>(code);
  return fmt::format("Unknown code: {}(${:08X})", value, value);
}

}  // namespace kordan
