// Any text a modem sends must decode without failing and without reading outside it; what was decoded
// must encode again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gsm/modem/pdu_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pdu(reinterpret_cast<const char*>(data), size);
  // The modem component reuses one record for every message, so decode twice into the same one.
  static gsm::TvqPduSms reused(true);
  reused.DecodePdu(pdu);
  gsm::TvqPduSms fresh(true);
  fresh.DecodePdu(pdu);
  if (fresh.Empty != reused.Empty || fresh.Number != reused.Number || fresh.Smsc != reused.Smsc)
    __builtin_trap();
  (void)fresh.GetReportText();
  if (fresh.PartsCount <= 255) {
    fresh.Split = true;
    (void)fresh.EncodePdu();
  }
  return 0;
}
