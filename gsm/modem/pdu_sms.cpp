/*
 * Builds and reads the PDU text of one short message. EncodePdu writes the service-centre address,
 * first octet, reference, address, protocol and coding octets, time field and user data in GSM
 * 03.40 order. The user data is the part that PartNumber selects, cut from the text SetText
 * prepared; for the GSM alphabet it reads the GsmText that SetText filled. DecodePdu walks the
 * same fields with a 1-based position into the hexadecimal text and checks each length against the
 * text's end before reading. Encode and decode share the first octet's flags (Incoming,
 * StatusReport, VpFormat, Udhi), which decide which fields are present.
 */
#include "gsm/modem/pdu_sms.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "gsm/modem/sms_text.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// First-octet bits.
constexpr uint8_t kMtiSubmit = 0x01;
constexpr uint8_t kMtiStatusReport = 0x02;
constexpr uint8_t kMoreMessages = 0x04;
constexpr uint8_t kReportRequest = 0x20;
constexpr uint8_t kUdhiBit = 0x40;
// TP-VPF patterns (bits 4 and 3) by validity-period format.
constexpr uint8_t kVpPatterns[] = {0x00, 0x10, 0x08, 0x18};

constexpr uint8_t kTypeInternational = 0x91;
// Tested as a mask in AppendAddress: any type of address with bits 7, 6 and 4 set reads as
// alphanumeric.
constexpr uint8_t kTypeAlphanumeric = 0xD0;

constexpr uint8_t kDcsGsm7 = 0x00;
constexpr uint8_t kDcs8Bit = 0x04;
constexpr uint8_t kDcsUcs2 = 0x08;

// A concatenation header of length 5: element 00 (8-bit reference) of length 3.
constexpr char kConcatHeaderStart[] = "050003";
constexpr uint8_t kConcatElement8Bit = 0x00;

// Fewer characters cannot hold the SMSC length octet and the first octet.
constexpr int kMinPduChars = 4;
// A seven-octet time stamp.
constexpr int kTimeStampChars = 14;
// A PDU is a few hundred characters; the cap only keeps position arithmetic inside an int.
constexpr size_t kMaxPduChars = INT_MAX / 2;

// Status values 00h to 1Fh report a delivered message (GSM 03.40 TP-ST).
constexpr uint8_t kLastDeliveredStatus = 0x1F;

// The relative validity formula lands a hair below whole octets for some values.
constexpr double kValidityEpsilon = 1e-9;

// Two decimal digits, units digit first.
void AppendSwappedBcd(std::string& out, int value) {
  // Only the last two decimal digits are written, a negative value wrapped into 0 to 99: 24 gives
  // "42", -5 gives 95 written "59".
  value = (value % 100 + 100) % 100;
  out += static_cast<char>('0' + value % 10);
  out += static_cast<char>('0' + value / 10);
}

// A format past the table's four entries sets no bits.
uint8_t VpPattern(uint8_t vpFormat) {
  return vpFormat < std::size(kVpPatterns) ? kVpPatterns[vpFormat] : 0;
}

// Returns days: 0 to 143 are five-minute steps up to half a day (143 gives 0.5), 144 to 167
// half-hour steps up to one day, 168 to 196 whole days from 2 to 30, and 197 up are weeks (197
// gives 35).
double DecodeRelativeValidity(uint8_t v) {
  if (v <= 143) return (v + 1) / 288.0;
  if (v <= 167) return 0.5 + (v - 143) / 48.0;
  if (v <= 196) return v - 166.0;
  return (v - 192) * 7.0;
}

// Values the one octet cannot hold go to its nearest end; 31 to 35 days, between the day and the week
// steps, to 30 days.
uint8_t EncodeRelativeValidity(double days) {
  double octet;
  // The negated test also sends NaN and negatives down this branch; NaN survives trunc and is
  // caught below, and negatives clamp to 0. Half a day gives 143 and one day 167, as
  // DecodeRelativeValidity reads them.
  if (!(days >= 0.5)) {
    octet = std::trunc(days * 288 + kValidityEpsilon) - 1;
  } else if (days < 2) {
    octet = std::trunc((days - 0.5) * 48 + kValidityEpsilon) + 143;
  } else if (days < 35) {
    octet = std::min(std::trunc(days + 166 + kValidityEpsilon), 196.0);
  } else {
    // 35 days gives 197 and 441 days the top value 255; anything longer clamps to 255.
    octet = std::trunc(days / 7 + 192 + kValidityEpsilon);
  }
  if (std::isnan(octet)) return 0;
  return static_cast<uint8_t>(std::clamp(octet, 0.0, 255.0));
}

// Gives 0, the record's "no time", for an hour, minute or second out of range or a date that
// EncodeDate answers with 0.
TDateTime DateTimeOrZero(int year, int month, int day, int hour, int minute, int second) {
  if (hour > 23 || minute > 59 || second > 59) return 0;
  const TDateTime date = EncodeDate(year, month, day);
  if (date == 0) return 0;
  return date + EncodeTime(hour, minute, second, 0);
}

// The address bytes of a GSM text mean Latin-1; the record keeps 8-bit text in the ANSI code page.
void Latin1ToAnsiInPlace(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    // A Latin-1 byte equals its Unicode code point, so it goes straight to the wide-to-ANSI
    // conversion.
    if (byte >= 0x80) text[i] = WideCharToAnsi(byte);
  }
}

// pos is 1-based into the hexadecimal text; a digitCount of 0 or less appends nothing.
void AppendAddress(std::string& out, std::string_view pdu, int pos, int digitCount, uint8_t typeOfAddress) {
  if (digitCount <= 0) return;
  if ((typeOfAddress & kTypeAlphanumeric) == kTypeAlphanumeric) {
    // The length counts useful semi-octets, so seven characters (49 bits) are 13, not 14.
    const int septets = digitCount * 4 / 7;
    std::string gsmText;
    // Unpacked with no fill bits; only the characters appended here get the Latin-1 pass.
    AppendUnpack7Bit(gsmText, pdu, pos, septets, 0);
    const size_t from = out.size();
    AppendGsmToAnsi(out, gsmText);
    Latin1ToAnsiInPlace(out, from);
    return;
  }
  // Numbers come in swapped pairs; an odd count has its filler F in the last pair.
  const int digits = digitCount + (digitCount & 1);
  // first and end are 0-based and clamped to the text, so a short text yields fewer digits.
  // Example: count 9 over "21436587F9" gives 12345678 from the first four pairs, then the pair F9
  // adds 9 and stops.
  const long long first = std::max(pos, 1) - 1;
  const long long end = std::min<long long>(static_cast<long long>(pos) - 1 + digits, pdu.size());
  for (long long i = first; i + 1 < end; i += 2) {
    if (pdu[i] == 'F') {
      out += pdu[i + 1];
      return;
    }
    out += pdu[i + 1];
    out += pdu[i];
  }
}

// The text coding that a data coding scheme names; the length check and the decode must agree on it.
uint8_t CodingOfDcs(uint8_t dcs) {
  // Bits 2 and 3 decide: 01 is 8-bit, 10 is UCS2, and 00 or 11 read as the GSM alphabet, so DCS
  // 0x0C counts as GSM.
  switch (dcs & 0x0C) {
    case kDcs8Bit:
      return kCoding8Bit;
    case kDcsUcs2:
      return kCodingUcs2;
    default:
      return kCodingGsm7;
  }
}

}  // namespace

bool IsPhoneNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EncodeAddress(std::string_view address, bool serviceCentre) {
  std::string out;
  if (IsPhoneNumber(address)) {
    if (!address.empty() && address.front() == '+') address.remove_prefix(1);
    // An empty number, or "+" alone, encodes as "00": a zero length and no type octet.
    if (address.empty()) return "00";
    // The service centre's length counts octets including the type octet, any other address's
    // counts digits: 11 digits give 07 and 0B.
    const size_t length = serviceCentre ? (address.size() + 1) / 2 + 1 : address.size();
    AppendHex2(out, length & 0xFF);
    AppendHex2(out, kTypeInternational);
    // An odd last digit is paired with filler F: "12345" gives "2143F5".
    for (size_t i = 0; i < address.size(); i += 2) {
      out += i + 1 < address.size() ? address[i + 1] : 'F';
      out += address[i];
    }
    return out;
  }
  // Any other text goes alphanumeric, converted ANSI to wide to Latin-1 to the GSM alphabet and
  // packed from bit 0; the length octet is the packed text's character count.
  const std::string packed = Pack7Bit(AnsiToGsm(WideToLatin1(AnsiToWide(address))), 0);
  AppendHex2(out, packed.size() & 0xFF);
  AppendHex2(out, kTypeAlphanumeric);
  out += packed;
  return out;
}

std::string DecodeAddress(std::string_view pdu, int pos, int digitCount, uint8_t typeOfAddress) {
  std::string address;
  AppendAddress(address, pdu, pos, digitCount, typeOfAddress);
  return address;
}

TvqPduSms::TvqPduSms(bool incoming) {
  Reset();
  Incoming = incoming;
  // No coding yet, so the first SetText detects one; an incoming record keeps VpFormat at kVpNone.
  Coding = kCodingNone;
  if (!incoming) {
    VpFormat = kVpRelative;
    Validity = kDefaultValidityDays;
  }
}

void TvqPduSms::Reset() {
  Number.clear();
  Smsc.clear();
  Text.clear();
  TimeStamp = 0;
  PartsCount = 1;
  PartNumber = 1;
  Reference = 0;
  Empty = true;
  Split = false;
  Status = 0;
  MessageReference = 0;
  StatusReport = false;
}

// UCS2 and any other value, kCodingNone included, give 70.
int32_t TvqPduSms::MaxCharsPerPart(uint8_t coding) {
  if (coding == kCodingGsm7) return 160;
  if (coding == kCoding8Bit) return 140;
  return 70;
}

void TvqPduSms::SetText(std::u16string text) {
  Text = std::move(text);
  // An empty text leaves the coding, part sizes and Empty as they were.
  if (Text.empty()) return;
  if (Coding == kCodingNone) Coding = DetectCoding(Text);
  const int32_t max = MaxCharsPerPart(Coding);
  std::string work;
  // headerCost is what the 6-octet concatenation header takes from a part in each coding's units:
  // a text longer than one part gets 153 septets, 134 octets or 67 characters per part.
  int32_t headerCost = 3;
  if (Coding == kCodingGsm7) {
    work = AnsiToGsm(WideToLatin1(Text));
    GsmText = work;
    headerCost = 7;
  } else {
    // 8-bit and UCS2 texts are measured in ANSI bytes, one per character.
    work = WideToAnsi(Text);
    if (Coding == kCoding8Bit) headerCost = 6;
  }
  CharsPerPart = static_cast<int64_t>(work.size()) > max ? max - headerCost : max;
  // Only a Split record counts its parts, e.g. 200 septets at 153 per part make 2; otherwise
  // PartsCount stays as it was.
  if (Split) PartsCount = CountParts(work);
  Empty = false;
}

size_t TvqPduSms::PartEnd(std::string_view source, size_t start) const {
  // A CharsPerPart of 0, before SetText has run, falls back to a whole part's size.
  const size_t perPart = CharsPerPart > 0 ? CharsPerPart : MaxCharsPerPart(Coding);
  size_t end = std::min(start + perPart, source.size());
  if (Coding == kCodingGsm7 && end < source.size()) {
    size_t i = start;
    // i steps character by character, so it lands past end only when an escape sits at end - 1;
    // with 153 per part and an escape at offset 152 the part ends at 152. The end - 1 > start test
    // keeps a part from becoming empty.
    while (i < end)
      i += source[i] == kGsmEscape ? 2 : 1;
    if (i > end && end - 1 > start) --end;  // the escape goes with its character into the next part
  }
  return end;
}

TvqPduSms::PartBounds TvqPduSms::FindPart(std::string_view source, int32_t number) const {
  size_t start = 0;
  for (int32_t k = 1; start < source.size(); ++k) {
    const size_t end = PartEnd(source, start);
    if (k >= number) return PartBounds{start, end - start};
    start = end;
  }
  return PartBounds{source.size(), 0};
}

int32_t TvqPduSms::CountParts(std::string_view source) const {
  int32_t count = 0;
  // PartEnd always returns more than start, so each step advances; an empty text counts 0 parts.
  for (size_t start = 0; start < source.size(); start = PartEnd(source, start))
    ++count;
  return count;
}

uint8_t TvqPduSms::GetFirstOctet() {
  uint8_t octet = 0;
  if (Incoming) {
    if (MoreMessages) octet |= kMoreMessages;
    if (StatusReport) octet |= kMtiStatusReport;
  } else {
    octet |= VpPattern(VpFormat) | kMtiSubmit;
  }
  if (StatusReportRequest) octet |= kReportRequest;
  // Udhi is set here but not cleared. EncodePdu calls this before GetUdh so that a text of several
  // parts gets its header. Example: an outgoing relative-validity multi-part record gives 0x10 |
  // 0x01 | 0x40 = 0x51.
  if (!Udhi) Udhi = PartsCount > 1;
  if (Udhi) octet |= kUdhiBit;
  return octet;
}

void TvqPduSms::SetFirstOctet(uint8_t octet) {
  // MTI bit 0 clear reads as a received record, bit 1 as a status report.
  Udhi = (octet & kUdhiBit) != 0;
  Incoming = (octet & kMtiSubmit) == 0;
  StatusReport = (octet & kMtiStatusReport) != 0;
  StatusReportRequest = (octet & kReportRequest) != 0;
  MoreMessages = (octet & kMoreMessages) != 0;
  VpFormat = kVpNone;
  // Patterns are tested from the fullest down, so 0x18 reads as absolute before its single bits
  // could match enhanced or relative. A received record gets a format too; the time-stamp code
  // checks Incoming first.
  for (uint8_t format = kVpAbsolute; format > kVpNone; --format) {
    if ((octet & kVpPatterns[format]) == kVpPatterns[format]) {
      VpFormat = format;
      break;
    }
  }
}

std::string TvqPduSms::GetUdh() const {
  std::string udh;
  if (!Udhi) return udh;
  // Six octets: reference 0x2A, 3 parts, part 2 gives "0500032A0302"; each value keeps only its
  // low byte.
  udh = kConcatHeaderStart;
  AppendHex2(udh, Reference & 0xFF);
  AppendHex2(udh, PartsCount & 0xFF);
  AppendHex2(udh, PartNumber & 0xFF);
  return udh;
}

TDateTime TvqPduSms::DecodeTimeStamp(std::string_view pdu, int& pos) {
  // Seven swapped-BCD octets: year, month, day, hour, minute, second and zone in quarter hours (12
  // gives Zone 3). An enhanced period is read as the same seven octets. Years up to 90 are 2000
  // plus the value, above that 1900 plus it.
  if (Incoming || VpFormat == kVpEnhanced || VpFormat == kVpAbsolute) {
    int values[7];
    for (int i = 0; i < 7; ++i)
      values[i] = SwappedBcdToInt(HexByteAt(pdu, pos + 2 * i));
    pos += 14;
    const int year = values[0] <= 90 ? 2000 + values[0] : 1900 + values[0];
    Zone = values[6] / 4;
    return DateTimeOrZero(year, values[1], values[2], values[3], values[4], values[5]);
  }
  if (VpFormat == kVpRelative) {
    const uint8_t v = HexByteAt(pdu, pos);
    pos += 2;
    return DecodeRelativeValidity(v);
  }
  // Without a validity field pos stays put, as TimeStampChars counts 0.
  return 0;
}

std::string TvqPduSms::EncodeTimeStamp(bool absolute, TDateTime value) const {
  std::string out;
  if (!absolute) {
    AppendHex2(out, EncodeRelativeValidity(value));
    return out;
  }
  // The zone goes back to quarter hours: Zone 3 writes 12 as "21".
  const DateParts parts = DecodeDateTime(value);
  for (int field : {parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, Zone * 4}) {
    AppendSwappedBcd(out, field);
  }
  return out;
}

std::string TvqPduSms::EncodePdu() {
  std::string pdu = EncodeAddress(Smsc, true);
  AppendHex2(pdu, GetFirstOctet());
  // Only a SUBMIT and a status report carry the message reference.
  if (!Incoming || StatusReport) AppendHex2(pdu, MessageReference);
  pdu += EncodeAddress(Number, false);
  if (StatusReport) {
    // A status report carries two stamps and the status in place of protocol, coding and user
    // data.
    pdu += EncodeTimeStamp(true, TimeStamp);
    pdu += EncodeTimeStamp(true, DischargeTime);
    AppendHex2(pdu, Status);
    Empty = false;
    return pdu;
  }
  pdu += "00";  // TP-PID
  const std::string udh = GetUdh();
  const int headerOctets = static_cast<int>(udh.size() / 2);
  const std::string ansiText = Coding == kCodingGsm7 ? std::string() : WideToAnsi(Text);
  // Both sources are in the units CharsPerPart counts: septets for GSM, ANSI bytes otherwise.
  const std::string_view source = Coding == kCodingGsm7 ? std::string_view(GsmText) : ansiText;
  if (CharsPerPart <= 0) CharsPerPart = MaxCharsPerPart(Coding);
  // Without Split the first part goes out whatever PartNumber says; a number past the last part
  // gives an empty part.
  const PartBounds bounds = FindPart(source, Split ? PartNumber : 1);
  const std::string_view part = source.substr(std::min(bounds.Start, source.size()), bounds.Length);
  const int n = static_cast<int>(part.size());

  std::string data;
  int udl;
  if (Coding == kCodingGsm7) {
    AppendHex2(pdu, kDcsGsm7);
    // Fill bits bring the data to a septet boundary after the header: a 6-octet header (48 bits)
    // takes 1 fill bit, so it counts 7 septets and 153 characters make UDL 160.
    const int fillBits = (7 - headerOctets % 7) % 7;
    data = Pack7Bit(part, fillBits);
    udl = n + (8 * headerOctets + fillBits) / 7;
  } else if (Coding == kCoding8Bit) {
    AppendHex2(pdu, kDcs8Bit);
    data = BytesToHex(part);
    udl = n + headerOctets;
  } else {
    AppendHex2(pdu, kDcsUcs2);
    data = Ucs2ToHex(AnsiToWide(part));
    // UDL counts octets: two per UCS2 character plus the header.
    udl = 2 * n + headerOctets;
  }
  if (Incoming) {
    pdu += EncodeTimeStamp(true, TimeStamp);
  } else if (VpFormat != kVpNone) {
    // The enhanced format is written as a seven-octet date, like the absolute one.
    pdu += EncodeTimeStamp(VpFormat > kVpRelative, Validity);
  }
  AppendHex2(pdu, udl & 0xFF);
  pdu += udh;
  pdu += data;
  Empty = false;
  return pdu;
}

bool TvqPduSms::DecodePdu(std::string_view pdu) {
  Reset();
  // Space around the text is trimmed and its length capped before any int position is computed.
  if (DecodeFields(TrimView(pdu).substr(0, kMaxPduChars))) return true;
  // Nothing of a PDU whose fields run past its end is a message: no address, no text.
  Reset();
  return false;
}

bool TvqPduSms::DecodeFields(std::string_view s) {
  const int length = static_cast<int>(s.size());
  if (length < kMinPduChars) return false;
  // Whether `chars` characters from 1-based position pos lie inside the text.
  const auto fits = [length](int pos, int chars) { return pos >= 1 && pos - 1 + chars <= length; };

  // The SMSC length counts octets including the type octet: 07 puts the type at 3 and 12
  // semi-octets from 5, so the first octet sits at 17; 00 puts it at 3.
  const int smscLength = HexByteAt(s, 1);
  int pos = 3;
  if (smscLength != 0) {
    if (!fits(1, 2 + 2 * smscLength)) return false;
    AppendAddress(Smsc, s, 5, 2 * (smscLength - 1), HexByteAt(s, 3));
    pos = 5 + 2 * (smscLength - 1);
  }

  if (!fits(pos, 2)) return false;
  FirstOctet = HexByteAt(s, pos);
  SetFirstOctet(FirstOctet);
  pos += 2;
  // TP-MTI 11 is reserved: no layout to read it by.
  if (!Incoming && StatusReport) return false;
  if (!Incoming || StatusReport) {
    if (!fits(pos, 2)) return false;
    MessageReference = HexByteAt(s, pos);
    pos += 2;
  }

  // The length and type octets, then the semi-octets the length counts (a filler F makes them even).
  if (!fits(pos, 4)) return false;
  const int addressLength = HexByteAt(s, pos);
  // The length counts semi-octets but the text holds whole octets: 11 digits take 12 characters,
  // and pos moves 16 with the length and type octets.
  const int addressChars = addressLength + (addressLength & 1);
  if (!fits(pos + 4, addressChars)) return false;
  AppendAddress(Number, s, pos + 4, addressLength, HexByteAt(s, pos + 2));
  pos += 4 + addressChars;

  if (!StatusReport) {
    if (!fits(pos, 4)) return false;
    Pid = HexByteAt(s, pos);
    Dcs = HexByteAt(s, pos + 2);
    pos += 4;
  }
  // The value becomes the centre time stamp of a received record or the validity of a sent one.
  if (!fits(pos, TimeStampChars())) return false;
  const TDateTime stamp = DecodeTimeStamp(s, pos);
  if (Incoming) {
    TimeStamp = stamp;
  } else {
    Validity = stamp;
  }
  if (Incoming && StatusReport) {
    if (!fits(pos, kTimeStampChars + 2)) return false;
    DischargeTime = DecodeTimeStamp(s, pos);
    Status = HexByteAt(s, pos);
    pos += 2;
    if (pos < length) DecodeUserData(s, pos);  // the optional parameters that may follow, read as before
    Empty = false;
    return true;
  }
  // UDL must be present and its data, header included, must fit before DecodeUserData reads.
  if (!fits(pos, 2) || !UserDataFits(s, pos)) return false;
  DecodeUserData(s, pos);
  Empty = false;
  return true;
}

int TvqPduSms::TimeStampChars() const {
  if (Incoming || VpFormat == kVpEnhanced || VpFormat == kVpAbsolute) return kTimeStampChars;
  return VpFormat == kVpRelative ? 2 : 0;
}

bool TvqPduSms::UserDataFits(std::string_view pdu, int pos) const {
  const int udl = HexByteAt(pdu, pos);
  // Octets left after the UDL octet, which ends at character pos + 1; 160 septets need 140 of
  // them.
  const int octets = (static_cast<int>(pdu.size()) - (pos + 1)) / 2;
  // The length counts septets in the default alphabet, octets in the others; a header counts in it.
  const int needed = CodingOfDcs(Dcs) == kCodingGsm7 ? (udl * 7 + 7) / 8 : udl;
  if (needed > octets) return false;
  if (!Udhi) return true;
  // The header length octet plus the octets it counts must fit inside the user data.
  const int headerOctets = HexByteAt(pdu, pos + 2) + 1;
  return headerOctets <= needed;
}

void TvqPduSms::DecodeUserData(std::string_view pdu, int pos) {
  const int udl = HexByteAt(pdu, pos);
  pos += 2;
  // Coding follows the DCS on every decode, replacing any chosen by SetText.
  Coding = CodingOfDcs(Dcs);

  int headerOctets = 0;
  if (Udhi) {
    headerOctets = HexByteAt(pdu, pos) + 1;
    // Only an 8-bit concatenation element at the head of the header sets these; otherwise they
    // stay at Reset's 0, 1 and 1.
    if (HexByteAt(pdu, pos + 2) == kConcatElement8Bit) {
      Reference = HexByteAt(pdu, pos + 6);
      PartsCount = HexByteAt(pdu, pos + 8);
      PartNumber = HexByteAt(pdu, pos + 10);
    }
  }
  const int dataStart = pos + 2 * headerOctets;
  const int size = static_cast<int>(pdu.size());

  if (Coding == kCoding8Bit) {
    // 8-bit data reads every octet to the end of the text rather than UDL octets; UCS2 takes two
    // octets per unit, high octet first.
    for (int p = dataStart; p <= size; p += 2)
      Text += AnsiCharToWide(static_cast<char>(HexByteAt(pdu, p)));
  } else if (Coding == kCodingUcs2) {
    // Through the ANSI code page, as every text that reaches the host goes.
    for (int p = dataStart; p <= size; p += 4) {
      const auto unit = static_cast<char16_t>(HexByteAt(pdu, p) * 256 + HexByteAt(pdu, p + 2));
      Text += AnsiCharToWide(WideCharToAnsi(unit));
    }
  } else {
    // The septet count leaves out the header and its fill: UDL 160 with a 6-octet header gives
    // 153.
    const int fillBits = (7 - headerOctets % 7) % 7;
    GsmText.clear();
    AppendUnpack7Bit(GsmText, pdu, dataStart, udl - (8 * headerOctets + fillBits) / 7, fillBits);
    AppendGsmToWide(Text, GsmText);
  }
}

std::string TvqPduSms::GetReportText() const {
  if (!StatusReport) return {};
  // Statuses 00h to 1Fh count as delivered; any other adds its hexadecimal value, e.g. ", status
  // 41h". The time shown is the centre time stamp, not DischargeTime.
  std::string text =
      Status <= kLastDeliveredStatus ? "REPORT: Sms is Delivered to " : "REPORT: Sms is not Delivered to ";
  text += Number;
  text += " at ";
  text += DateTimeToStr(TimeStamp);
  if (Status > kLastDeliveredStatus) {
    text += ", status ";
    AppendHex2(text, Status);
    text += 'h';
  }
  return text;
}

}  // namespace gsm
