// Any text a modem sends must be read without reading outside it: a decode that fails leaves no message,
// and what was decoded must encode again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gsm/modem/pdu_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view pdu(reinterpret_cast<const char*>(data), size);
  // The modem component reuses one record for every message, so decode twice into the same one.
  static gsm::TvqPduSms reused(true);
  const bool reusedDecoded = reused.DecodePdu(pdu);
  gsm::TvqPduSms fresh(true);
  const bool decoded = fresh.DecodePdu(pdu);
  if (decoded != reusedDecoded || fresh.Empty != reused.Empty || fresh.Number != reused.Number ||
      fresh.Smsc != reused.Smsc)
    __builtin_trap();
  if (!decoded && (!fresh.Empty || !fresh.Number.empty() || !fresh.Smsc.empty() || !fresh.Text.empty()))
    __builtin_trap();
  (void)fresh.GetReportText();
  if (fresh.PartsCount <= 255) {
    fresh.Split = true;
    (void)fresh.EncodePdu();
  }
  return 0;
}
