#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "gsm/modem/pdu_sms.h"

namespace gsm {

// The parsers of the modem's replies: the reply's text in (as received, echo and all), its values or the
// reason it gives none out. A reply that has a head ("+CSQ:", "+CMGR:", ...) is read from the line that
// carries the head; the lines before it (the echo, a line the modem sent on its own) are no part of the
// answer, and a reply without its head answers nothing.

enum class ReplyFault : uint8_t {
  None,
  NoHead,       // no line carries the head: an empty slot, another command's reply, stray lines only
  NoValue,      // the head line lacks the value the reply exists for
  NoPdu,        // no line follows the "+CMGR:" line
  NotHex,       // the PDU line holds a character that is no hexadecimal digit
  OddDigits,    // the PDU line ends inside an octet
  BadLength,    // the PDU line's length disagrees with the header's
  Undecodable,  // a field of the PDU runs past its end
};

// A short text for log lines.
const char* ReplyFaultText(ReplyFault Fault);

template <typename T>
class ReplyResult {
 public:
  ReplyResult(T Value) : value_(std::move(Value)) {}  // NOLINT(google-explicit-constructor)
  ReplyResult(ReplyFault Fault) : fault_(Fault) {}    // NOLINT(google-explicit-constructor)
  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  ReplyFault Fault() const { return fault_; }

 private:
  std::optional<T> value_;
  ReplyFault fault_ = ReplyFault::None;
};

// The head of the information line that a command line answers with: "AT+CSQ<cr>" gives "+CSQ:",
// "AT^SBC?" gives "^SBC:"; empty for a basic command ("ATZ", "ATI") or a text that is no command.
std::string ReplyHeadOf(std::string_view Command);

// The reply carries another command's information line (a late answer of an earlier line, taken for this
// one's): a line headed by one of KnownHeads (those of the commands that could have been sent) other than
// Command's own, and no line a modem sends on its own. False for a Command whose reply has no head, and for
// a reply that carries Command's own head as well. Heads that no command sends (a maker's unsolicited
// line) tell nothing.
bool AnswersAnotherCommand(std::string_view Reply, std::string_view Command,
                           std::span<const std::string> KnownHeads);

// The line that carries Head: what follows the head on it, and the line after it (trimmed; nullopt when
// there is none).
struct HeadLine {
  std::string Rest;
  std::optional<std::string> Next;
};
ReplyResult<HeadLine> FindHeadLine(std::string_view Reply, std::string_view Head);

// A line that a modem sends on its own, never as the answer to a command: the unsolicited result codes of
// 3GPP TS 27.007 and 27.005 and the usual start-up and power lines ("RDY", "SMS Ready", "^SYSSTART",
// "UNDER-VOLTAGE WARNNING", ...).
bool IsUnsolicitedLine(std::string_view Line);

// A device text (manufacturer, model, revision, IMEI, IMSI): the reply's lines without the echo of
// Command, the lines the modem sends on its own, empty lines and the final "OK", joined by CR LF.
std::string ParseDeviceTextReply(std::string_view Reply, std::string_view Command);

// The signal level on its scale: field LevelField of the head line (0: the line reads no level), a number
// or 0; ScaleTop 0 means the usual scale of 0 to 31, and a level above the top reads as 0 ("not known").
struct SignalReply {
  std::optional<int32_t> Level;
  int32_t Max = 0;
};
ReplyResult<SignalReply> ParseSignalReply(std::string_view Reply, std::string_view Head, int LevelField,
                                          int ScaleTop);

// The charging flag (field ChargingField is "1") and the level (field LevelField, a number or 0); a field
// position of 0 reads nothing.
struct BatteryReply {
  std::optional<bool> Charging;
  std::optional<int32_t> Level;
};
ReplyResult<BatteryReply> ParseBatteryReply(std::string_view Reply, std::string_view Head, int ChargingField,
                                            int LevelField);

// "+CPMS:": the long form (the query: name, used, total for the read, write and store memories) or the
// short one (the selection: used, total three times). A count that is no number is -1; an empty name
// leaves that memory as it was.
struct MemoryReply {
  std::string ReadMem;
  std::string WriteMem;
  std::string StoreMem;
  int32_t Used = -1;
  int32_t Total = -1;
};
ReplyResult<MemoryReply> ParseMemoryReply(std::string_view Reply, bool LongForm);

// "+CPIN:": the status text ("READY", "SIM PIN", ...).
ReplyResult<std::string> ParsePinStatusReply(std::string_view Reply);

// "+CMGR:" in PDU mode: the TPDU length of the header and the PDU of the line after it, in upper case. The
// PDU line must be whole hexadecimal octets whose TPDU (all octets less the service-centre part) has the
// header's length; "FF" octets after that length are padding and are dropped.
struct SmsReadReply {
  int32_t Length = 0;
  std::string Pdu;
};
ReplyResult<SmsReadReply> ParseSmsReadReply(std::string_view Reply);
// The same, decoded into a received record.
ReplyResult<TvqPduSms> DecodeSmsReadReply(std::string_view Reply);
// A line "+CMS ERROR: 321", the invalid index that many modems answer for an empty slot.
bool IsInvalidIndexReply(std::string_view Reply);

}  // namespace gsm
