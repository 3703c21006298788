/*
 * Parses modem replies to AT commands. It finds the line that starts with a command's reply head,
 * tells unsolicited result codes and start-up lines apart from answers, and extracts the signal,
 * battery, memory, PIN and message-read values. Each parser returns a ReplyResult that holds
 * either the value or a ReplyFault, which ReplyFaultText turns into text. FindHeadLine is the step
 * they share: it yields the text after the head and the trimmed line after it, and a message read
 * takes that next line as its PDU. ParseSmsReadReply checks the PDU against the header's length,
 * and DecodeSmsReadReply turns it into a message.
 */
#include "gsm/modem/gsm_replies.h"

#include <algorithm>
#include <array>
#include <vector>

#include "gsm/modem/at_driver.h"
#include "gsm/modem/sms_text.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

constexpr std::string_view kMemoryHead = "+CPMS:";
constexpr std::string_view kPinHead = "+CPIN:";
constexpr std::string_view kReadHead = "+CMGR:";
constexpr std::string_view kFinalOk = "OK";
constexpr std::string_view kSmsErrorHead = "+CMS ERROR:";
// IsInvalidIndexReply compares the trimmed text after kSmsErrorHead with this exactly, so "+CMS
// ERROR: 321" matches but "+CMS ERROR: 3210" does not.
constexpr std::string_view kInvalidIndex = "321";
// Used when a caller passes a ScaleTop of 0.
constexpr int32_t kUsualSignalTop = 31;
// The digit of the "FF" octets that pad a PDU line past its length.
constexpr char kPadDigit = 'F';

// Unsolicited result codes and start-up lines, whole or as the start of the line.
constexpr std::array<std::string_view, 11> kUnsolicitedLines = {
    "RDY",         "Call Ready", "SMS Ready",         "RING",   "NO CARRIER", "BUSY", "NO ANSWER",
    "NO DIALTONE", "^SYSSTART",  "NORMAL POWER DOWN", "PB DONE"};
// Matched as line starts. "+CPIN:" is among them, so a PIN line is skipped by
// AnswersAnotherCommand and dropped by ParseDeviceTextReply like any other unsolicited line.
constexpr std::array<std::string_view, 28> kUnsolicitedStarts = {
    "+CFUN:", "+CPIN:",     "+CREG:", "+CGREG:", "+CEREG:", "+CUSD:",        "+CMTI:",
    "+CMT:",  "+CDSI:",     "+CDS:",  "+CBMI:",  "+CBM:",   "+CLIP:",        "+CRING:",
    "+CCWA:", "+CSSI:",     "+CSSU:", "+CIEV:",  "+CTZV:",  "+CTZE:",        "+CCCM:",
    "+CALV:", "^SYSSTART ", "^RSSI:", "^BOOT:",  "^MODE:",  "UNDER-VOLTAGE", "OVER-VOLTAGE"};

// The size test comes first so substr never returns a shortened text; an empty start matches every
// text.
bool StartsWithText(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

bool IsAlphaNumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The name of an extended command at the start of text ("+CSQ", "^SBC"): a prefix, the standard one or a
// maker's, and letters and digits; empty when text starts with none.
std::string_view ExtendedName(std::string_view text) {
  // "+CSQ: 20,0" gives "+CSQ", because the name stops at the first character that is not a letter
  // or digit. A lone "+" gives an empty view, as does text that starts with no prefix.
  if (text.empty() || std::string_view("+^$%*#").find(text[0]) == std::string_view::npos) return {};
  size_t end = 1;
  while (end < text.size() && IsAlphaNumeric(text[end]))
    ++end;
  return end == 1 ? std::string_view() : text.substr(0, end);
}

// The last comma-separated field of a line; double quotes group.
std::string LastField(std::string_view line) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ',' && !quoted) {
      start = i + 1;
    }
  }
  return Trim(line.substr(start));
}

// Whole octets of hexadecimal digits, upper-cased; the fault otherwise.
ReplyResult<std::string> HexOctets(std::string_view text) {
  // Letters are upper-cased before the digit test. The digit count is checked only after every
  // character passes, so "AG" gives NotHex while "ABC" gives OddDigits.
  std::string hex(text);
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (HexDigitValue(c) < 0) return ReplyFault::NotHex;
  }
  if (hex.size() % 2 != 0) return ReplyFault::OddDigits;
  return hex;
}

}  // namespace

const char* ReplyFaultText(ReplyFault Fault) {
  switch (Fault) {
    case ReplyFault::None:
      return "none";
    case ReplyFault::NoHead:
      return "no head";
    case ReplyFault::NoValue:
      return "no value";
    case ReplyFault::NoPdu:
      return "no PDU line";
    case ReplyFault::NotHex:
      return "PDU not hexadecimal";
    case ReplyFault::OddDigits:
      return "PDU of an odd digit count";
    case ReplyFault::BadLength:
      return "PDU length disagrees";
    case ReplyFault::Undecodable:
      return "PDU fields past its end";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

std::string ReplyHeadOf(std::string_view Command) {
  const std::string_view text = TrimView(Command);
  // "AT+CSQ" gives "+CSQ:" and "AT^SBC=?" gives "^SBC:". A basic command such as "ATE0" has no
  // prefix and gives an empty head.
  if (!StartsWithText(text, "AT")) return {};
  const std::string_view name = ExtendedName(text.substr(2));
  return name.empty() ? std::string() : UpperCase(name) + ":";
}

bool AnswersAnotherCommand(std::string_view Reply, std::string_view Command,
                           std::span<const std::string> KnownHeads) {
  const std::string own = ReplyHeadOf(Command);
  // A command without an extended head can never be shown to have been answered by another
  // command.
  if (own.empty()) return false;
  bool another = false;
  for (const std::string& raw : SplitLines(Reply)) {
    const std::string_view line = TrimView(raw);
    if (StartsWithText(line, own)) return false;  // a late answer of the same command tells nothing
    const std::string_view name = ExtendedName(line);
    // Only lines of the form name-colon count, and unsolicited ones are left out. For "AT+CSQ",
    // the reply "+CBC: 0,80" followed by OK is another command's answer when "+CBC:" is among
    // KnownHeads.
    if (name.empty() || line.size() == name.size() || line[name.size()] != ':' || IsUnsolicitedLine(line))
      continue;
    const std::string_view head = line.substr(0, name.size() + 1);
    another = another || std::any_of(KnownHeads.begin(), KnownHeads.end(),
                                     [head](const std::string& known) { return SameText(head, known); });
  }
  return another;
}

ReplyResult<HeadLine> FindHeadLine(std::string_view Reply, std::string_view Head) {
  // An empty head would match every line, so it is refused outright.
  if (Head.empty()) return ReplyFault::NoHead;
  const std::vector<std::string> lines = SplitLines(Reply);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimView(lines[i]);
    if (!StartsWithText(line, Head)) continue;
    // The first matching line wins. Rest keeps whatever follows the head, leading space included,
    // and Next stays empty on the reply's last line.
    HeadLine found{std::string(line.substr(Head.size())), std::nullopt};
    if (i + 1 < lines.size()) found.Next = Trim(lines[i + 1]);
    return found;
  }
  return ReplyFault::NoHead;
}

bool IsUnsolicitedLine(std::string_view Line) {
  const std::string_view line = TrimView(Line);
  if (std::any_of(kUnsolicitedLines.begin(), kUnsolicitedLines.end(),
                  [line](std::string_view known) { return SameText(line, known); }))
    return true;
  return std::any_of(kUnsolicitedStarts.begin(), kUnsolicitedStarts.end(),
                     [line](std::string_view start) { return StartsWithText(line, start); });
}

std::string ParseDeviceTextReply(std::string_view Reply, std::string_view Command) {
  const std::string_view echo = TrimView(Command);
  std::string text;
  for (const std::string& raw : SplitLines(Reply)) {
    const std::string_view line = TrimView(raw);
    // The command's echo, empty lines, OK and unsolicited lines are dropped, while ERROR lines
    // stay. An empty result therefore means the reply carried only those.
    if (line.empty() || line == kFinalOk || (!echo.empty() && SameText(line, echo)) ||
        IsUnsolicitedLine(line))
      continue;
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

ReplyResult<SignalReply> ParseSignalReply(std::string_view Reply, std::string_view Head, int LevelField,
                                          int ScaleTop) {
  SignalReply signal;
  signal.Max = ScaleTop != 0 ? ScaleTop : kUsualSignalTop;
  // A LevelField of 0 means this modem reports no level: Max is set, but the reply is not
  // searched.
  if (LevelField == 0) return signal;
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, Head);
  if (!line) return line.Fault();
  const int32_t level = StrToIntDef(GetField(line->Rest, LevelField), 0);
  // A level above Max, as 40 on the usual top of 31, is reported as 0.
  signal.Level = level > signal.Max ? 0 : level;
  return signal;
}

ReplyResult<BatteryReply> ParseBatteryReply(std::string_view Reply, std::string_view Head, int ChargingField,
                                            int LevelField) {
  BatteryReply battery;
  // With neither field configured, the defaults are returned whatever the reply holds.
  if (ChargingField == 0 && LevelField == 0) return battery;
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, Head);
  if (!line) return line.Fault();
  // Charging is set only when the field's text is exactly "1".
  if (ChargingField != 0) battery.Charging = GetField(line->Rest, ChargingField) == "1";
  if (LevelField != 0) battery.Level = StrToIntDef(GetField(line->Rest, LevelField), 0);
  return battery;
}

ReplyResult<MemoryReply> ParseMemoryReply(std::string_view Reply, bool LongForm) {
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, kMemoryHead);
  if (!line) return line.Fault();
  const std::string& fields = line->Rest;
  const auto number = [&fields](int field) { return StrToIntDef(GetField(fields, field), -1); };
  MemoryReply memory;
  // The long form reads the memories from fields 1, 4 and 7 and the counts from fields 2 and 3.
  // The short form reads the counts from fields 1 and 2. A count that does not parse becomes -1.
  if (LongForm) {
    memory.ReadMem = GetField(fields, 1);
    memory.WriteMem = GetField(fields, 4);
    memory.StoreMem = GetField(fields, 7);
    memory.Used = number(2);
    memory.Total = number(3);
  } else {
    memory.Used = number(1);
    memory.Total = number(2);
  }
  return memory;
}

ReplyResult<std::string> ParsePinStatusReply(std::string_view Reply) {
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, kPinHead);
  if (!line) return line.Fault();
  std::string status = Trim(line->Rest);
  // An empty status is a fault, so a caller never stores an empty PIN state as a success.
  if (status.empty()) return ReplyFault::NoValue;
  return status;
}

ReplyResult<SmsReadReply> ParseSmsReadReply(std::string_view Reply) {
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, kReadHead);
  if (!line) return line.Fault();
  // The header's last field is the declared TPDU length in octets.
  const std::optional<int32_t> length = TryStrToInt(LastField(line->Rest));
  if (!length) return ReplyFault::NoValue;
  if (!line->Next || line->Next->empty()) return ReplyFault::NoPdu;
  const ReplyResult<std::string> hex = HexOctets(*line->Next);
  if (!hex) return hex.Fault();
  std::string pdu = *hex;
  // The header counts the TPDU: every octet less the service centre's length octet and address.
  const auto octets = static_cast<int64_t>(pdu.size() / 2);
  // With 30 octets and a service-centre length of 7 read from the start, tpdu is 30 - 1 - 7 = 22,
  // and a header length of 22 is accepted as it stands.
  const int64_t tpdu = octets - 1 - HexByteAt(pdu, 1);
  if (tpdu == *length) return SmsReadReply{*length, std::move(pdu)};
  // Some phones pad the line with "FF" octets: what follows the header's length is dropped when it is
  // nothing else. A line shorter than that length stays refused.
  if (*length < 0 || tpdu < *length) return ReplyFault::BadLength;
  // Going on with those 30 octets and a header length of 20, end is 2 * (30 - 2) = 56 digits. The
  // four digits from there on must all be 'F'; they are then cut off.
  const auto end = static_cast<size_t>(2 * (octets - (tpdu - *length)));
  if (pdu.find_first_not_of(kPadDigit, end) != std::string::npos) return ReplyFault::BadLength;
  pdu.resize(end);
  return SmsReadReply{*length, std::move(pdu)};
}

ReplyResult<TvqPduSms> DecodeSmsReadReply(std::string_view Reply) {
  const ReplyResult<SmsReadReply> read = ParseSmsReadReply(Reply);
  if (!read) return read.Fault();
  TvqPduSms sms(true);
  // A PDU whose fields run past its end yields Undecodable rather than a partly filled message.
  if (!sms.DecodePdu(read->Pdu)) return ReplyFault::Undecodable;
  return sms;
}

bool IsInvalidIndexReply(std::string_view Reply) {
  const ReplyResult<HeadLine> line = FindHeadLine(Reply, kSmsErrorHead);
  return line && TrimView(line->Rest) == kInvalidIndex;
}

}  // namespace gsm
