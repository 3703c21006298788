/*
 * Tests TvqPduSms in both directions. DecodePdu fills a record from a hex PDU, while SetNumber,
 * SetText, SetPartNumber and EncodePdu build one back, and the address and time-stamp helpers are
 * checked on their own. Most decodes go through DecodeExact, which copies the text into a heap
 * buffer of exactly its size so the sanitizer catches any read past the end. Four reference PDUs
 * anchor the round trips, and split texts pass through SendAndReceive, which encodes each part and
 * decodes it again. The last tests feed cut, padded, random and damaged texts and require that a
 * failed decode leaves an empty record.
 */
#include "gsm/modem/pdu_sms.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "gsm/modem/sms_text.h"
#include "gsm/platform/codepage_1251.h"

namespace gsm {
namespace {

// Expected time of the reference stamps. Their swapped semi-octets read 24-01-26 12:05:00, and the
// zone octet 21 swaps to 12 quarter hours.
const TDateTime kJan26At1205 = EncodeDate(2024, 1, 26) + EncodeTime(12, 5, 0, 0);

// A delivery from service centre 1234567 and sender 12345, with "hello" in the default alphabet,
// as DecodesADeliver checks.
constexpr char kDeliver[] = "0591214365F70405912143F500004210622150002105E8329BFD06";
// A status report with message reference 2Ah for recipient 12345, carrying the reference stamp and
// a discharge time one second later.
constexpr char kStatusReport[] = "00062A05912143F5421062215000214210622150102100";
// A submit with no service centre and first octet 11h, whose relative validity octet AAh stands
// for 4 days.
constexpr char kSubmit[] = "00110005912143F50000AA05E8329BFD06";
// First octet 51h adds the header flag. The concatenation header carries reference 7, two parts
// and part 1.
constexpr char kSubmitPart[] = "00510005912143F50000AA0C050003070201D06536FB0D";

// Decodes from a buffer of exactly the text's size, so that AddressSanitizer sees any read past its end.
bool DecodeExact(TvqPduSms& sms, const std::string& text) {
  // No terminator and no spare byte follow the copied characters.
  auto buffer = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), buffer.get());
  return sms.DecodePdu(std::string_view(buffer.get(), text.size()));
}

// Returns the record even when decoding failed, so callers check Empty or the fields.
TvqPduSms Decoded(const std::string& pdu) {
  TvqPduSms sms(true);
  DecodeExact(sms, pdu);
  return sms;
}

std::u16string DecodedText(const std::string& pdu) {
  return Decoded(pdu).Text;
}

TEST(PduSmsTest, CreateSetsTheDefaultsOfEachKind) {
  TvqPduSms in(true);
  EXPECT_TRUE(in.Incoming);
  EXPECT_TRUE(in.Empty);
  EXPECT_EQ(in.VpFormat, kVpNone);
  EXPECT_EQ(in.PartsCount, 1);
  EXPECT_EQ(in.PartNumber, 1);
  // An outgoing record starts with relative validity of 4 days and no coding until SetText picks
  // one.
  TvqPduSms out(false);
  EXPECT_FALSE(out.Incoming);
  EXPECT_EQ(out.VpFormat, kVpRelative);
  EXPECT_EQ(out.Validity, 4.0);
  EXPECT_EQ(out.Coding, kCodingNone);
}

TEST(PduSmsTest, DecodesADeliver) {
  const TvqPduSms sms = Decoded(kDeliver);
  EXPECT_FALSE(sms.Empty);
  EXPECT_TRUE(sms.Incoming);
  EXPECT_FALSE(sms.StatusReport);
  EXPECT_EQ(sms.Smsc, "1234567");
  EXPECT_EQ(sms.Number, "12345");
  EXPECT_DOUBLE_EQ(sms.TimeStamp, kJan26At1205);
  // Zone is kept in hours: the 12 quarter hours of the stamp's last octet make 3.
  EXPECT_EQ(sms.Zone, 3);
  EXPECT_EQ(sms.Text, u"hello");
  EXPECT_EQ(sms.GsmText, "hello");
  EXPECT_EQ(sms.Coding, kCodingGsm7);
  EXPECT_EQ(sms.PartsCount, 1);
  EXPECT_EQ(sms.PartNumber, 1);
  EXPECT_EQ(sms.Reference, 0);
}

TEST(PduSmsTest, DecodesAStatusReportAndItsDeliveryLine) {
  // Fixes day.month.year and 24-hour formats so the report texts are stable. They are restored
  // with nullopt at the end of the test.
  SetDateTimeFormats(DateTimeFormats{"%d.%m.%Y", "%H:%M:%S"});
  TvqPduSms sms = Decoded(kStatusReport);
  EXPECT_FALSE(sms.Empty);
  EXPECT_TRUE(sms.Incoming);
  EXPECT_TRUE(sms.StatusReport);
  EXPECT_EQ(sms.MessageReference, 0x2A);
  EXPECT_EQ(sms.Number, "12345");
  EXPECT_DOUBLE_EQ(sms.TimeStamp, kJan26At1205);
  EXPECT_DOUBLE_EQ(sms.DischargeTime, EncodeDate(2024, 1, 26) + EncodeTime(12, 5, 1, 0));
  EXPECT_EQ(sms.Status, 0);
  EXPECT_EQ(sms.Text, u"");
  EXPECT_EQ(sms.GetReportText(), "REPORT: Sms is Delivered to 12345 at 26.01.2024 12:05:00");

  struct Case {
    uint8_t status;
    std::string text;
  } cases[] = {
      {0x1F, "REPORT: Sms is Delivered to 12345 at 26.01.2024 12:05:00"},
      {0x20, "REPORT: Sms is not Delivered to 12345 at 26.01.2024 12:05:00, status 20h"},
      {0x41, "REPORT: Sms is not Delivered to 12345 at 26.01.2024 12:05:00, status 41h"},
  };
  for (const Case& c : cases) {
    sms.Status = c.status;
    EXPECT_EQ(sms.GetReportText(), c.text);
  }
  // A time stamp with no time part prints only the date.
  sms.TimeStamp = EncodeDate(2024, 1, 26);
  sms.Status = 0;
  EXPECT_EQ(sms.GetReportText(), "REPORT: Sms is Delivered to 12345 at 26.01.2024");
  // A delivery is not a report, so its report text is empty.
  EXPECT_EQ(Decoded(kDeliver).GetReportText(), "");
  SetDateTimeFormats(std::nullopt);
}

TEST(PduSmsTest, DecodesSentMessages) {
  for (const char* pdu : {kSubmit, kSubmitPart}) {
    const TvqPduSms sms = Decoded(pdu);
    EXPECT_FALSE(sms.Incoming) << pdu;
    EXPECT_EQ(sms.MessageReference, 0);
    EXPECT_EQ(sms.Number, "12345");
    EXPECT_DOUBLE_EQ(sms.Validity, 4.0);
    // A submit carries no service-centre stamp, so TimeStamp stays 0.
    EXPECT_EQ(sms.TimeStamp, 0);
    EXPECT_EQ(sms.Text, u"hello");
  }
  const TvqPduSms part = Decoded(kSubmitPart);
  EXPECT_EQ(part.Reference, 7);
  EXPECT_EQ(part.PartsCount, 2);
  EXPECT_EQ(part.PartNumber, 1);
  EXPECT_TRUE(part.Udhi);
}

TEST(PduSmsTest, EncodesTheExampleSubmitsAndReproducesDecodedRecords) {
  TvqPduSms single(false);
  single.SetNumber("+12345");
  single.SetText(u"hello");
  EXPECT_EQ(single.EncodePdu(), kSubmit);
  EXPECT_FALSE(single.Empty);

  TvqPduSms part(false);
  part.SetNumber("+12345");
  part.Split = true;
  part.SetText(u"hello");
  part.SetReference(0x107);  // the header carries the low 8 bits
  part.PartsCount = 2;
  part.SetPartNumber(1);
  EXPECT_EQ(part.EncodePdu(), kSubmitPart);

  // Decoding and then encoding must give the same hex for all four references. Split is set from
  // the decoded part count, since an unsplit record is encoded without the header.
  for (const char* pdu : {kDeliver, kStatusReport, kSubmit, kSubmitPart}) {
    TvqPduSms sms = Decoded(pdu);
    sms.Split = sms.PartsCount > 1;
    EXPECT_EQ(sms.EncodePdu(), pdu);
  }
}

TEST(PduSmsTest, SentRecordsWithoutOrWithASevenOctetValidity) {
  // TP-VPF 00 carries no TP-VP; 01 (enhanced) and 11 (absolute) carry seven octets, read as a time stamp.
  struct Case {
    const char* pdu;
    uint8_t vpFormat;
    TDateTime validity;
  } cases[] = {
      {"00010005912143F5000005E8329BFD06", kVpNone, 0},
      {"00090005912143F500004210622150002105E8329BFD06", kVpEnhanced, kJan26At1205},
      {"00190005912143F500004210622150002105E8329BFD06", kVpAbsolute, kJan26At1205},
  };
  for (const Case& c : cases) {
    TvqPduSms sms = Decoded(c.pdu);
    EXPECT_FALSE(sms.Incoming) << c.pdu;
    EXPECT_EQ(sms.VpFormat, c.vpFormat) << c.pdu;
    EXPECT_DOUBLE_EQ(sms.Validity, c.validity) << c.pdu;
    EXPECT_EQ(sms.TimeStamp, 0) << c.pdu;
    EXPECT_EQ(sms.Text, u"hello") << c.pdu;
    EXPECT_EQ(sms.EncodePdu(), c.pdu);
  }
}

TEST(PduSmsTest, FirstOctetBothWays) {
  struct Case {
    bool reportRequest;
    int parts;
    int expected;
  } cases[] = {{false, 1, 0x11}, {true, 1, 0x31}, {false, 2, 0x51}, {true, 2, 0x71}};
  for (const Case& c : cases) {
    TvqPduSms sms(false);
    sms.SetStatusReportRequest(c.reportRequest);
    sms.PartsCount = c.parts;
    EXPECT_EQ(sms.GetFirstOctet(), c.expected);
  }

  // By the table, the low two bits pick delivery (00), status report (10) or submit (01). Bit 04h
  // sets MoreMessages and 40h sets Udhi, while bits 08h and 10h choose a submit's validity format.
  struct Kind {
    uint8_t octet;
    bool incoming, statusReport, udhi, more;
    uint8_t vpFormat;
  } kinds[] = {
      {0x00, true, false, false, false, kVpNone},      {0x06, true, true, false, true, kVpNone},
      {0x11, false, false, false, false, kVpRelative}, {0x09, false, false, false, false, kVpEnhanced},
      {0x19, false, false, false, false, kVpAbsolute}, {0x44, true, false, true, true, kVpNone},
  };
  for (const Kind& k : kinds) {
    TvqPduSms sms(true);
    sms.SetFirstOctet(k.octet);
    EXPECT_EQ(sms.Incoming, k.incoming) << int(k.octet);
    EXPECT_EQ(sms.StatusReport, k.statusReport) << int(k.octet);
    EXPECT_EQ(sms.Udhi, k.udhi) << int(k.octet);
    EXPECT_EQ(sms.MoreMessages, k.more) << int(k.octet);
    EXPECT_EQ(sms.VpFormat, k.vpFormat) << int(k.octet);
  }
}

TEST(PduSmsTest, AddressesBothWays) {
  // For a number, the length octet counts digits and 91 is the type. Digits are swapped in pairs,
  // with F padding an odd count, so "+12345" gives 05 91 21 43 F5. A service-centre length counts
  // octets, type included: 1234567 gives 05 and 123456 gives 04. "Info" uses type D0 with a length
  // of 8.
  struct Case {
    std::string address;
    bool serviceCentre;
    std::string hex;
  } cases[] = {
      {"", true, "00"},
      {"+", false, "00"},
      {"+12345", false, "05912143F5"},
      {"12345", false, "05912143F5"},  // type 91 without '+' too
      {"1234567", true, "0591214365F7"},
      {"123456", true, "0491214365"},
      {"Info", false, "08D049B7F90D"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeAddress(c.address, c.serviceCentre), c.hex) << c.address;
  // Empty text and a leading '+' before digits pass. A '+' elsewhere or a space fails.
  EXPECT_TRUE(IsPhoneNumber(""));
  EXPECT_TRUE(IsPhoneNumber("+7901"));
  EXPECT_FALSE(IsPhoneNumber("7+901"));
  EXPECT_FALSE(IsPhoneNumber("12 3"));

  // Arguments are the hex text, a 1-based start position, a count of semi-octets and the type
  // octet.
  EXPECT_EQ(DecodeAddress("2143F5", 1, 6, 0x91), "12345");
  EXPECT_EQ(DecodeAddress("2143F5", 1, 5, 0x91), "12345");  // an odd count keeps its last digit
  EXPECT_EQ(DecodeAddress("BADC", 1, 4, 0x81), "ABCD");     // semi-octets keep their letters
  EXPECT_EQ(DecodeAddress("2143", 1, 8, 0x91), "1234");     // clipped to the text
  // Type D0 unpacks 7-bit default-alphabet characters instead of digits.
  EXPECT_EQ(DecodeAddress("49B7F90D", 1, 8, 0xD0), "Info");
}

TEST(PduSmsTest, AlphanumericSendersCountTheirSeptetsFromTheLengthOctet) {
  // Seven characters are 49 bits: 13 useful semi-octets, in 7 octets with 7 spare bits.
  const std::string packed = Pack7Bit(AnsiToGsm("Alarm77"), 0);
  // Pack7Bit returns hex, two characters per octet, so 7 octets give 14.
  ASSERT_EQ(packed.size(), 14u);
  EXPECT_EQ(DecodeAddress(packed, 1, 13, 0xD0), "Alarm77");
  // A delivery with no service centre, first octet 04, a 13 semi-octet D0 sender, then PID, DCS,
  // the reference stamp and one septet of user data.
  const std::string pdu = "00040DD0" + packed + "0000421062215000210100";
  EXPECT_EQ(Decoded(pdu).Number, "Alarm77");
  // Eight characters fill the same 7 octets; their length octet is 14.
  EXPECT_EQ(DecodeAddress(Pack7Bit("Alarm777", 0), 1, 14, 0xD0), "Alarm777");
}

TEST(PduSmsTest, GsmLettersKeepTheirLatin1MeaningThroughTheCodePage) {
  // "Café" in the default alphabet: é is GSM 05h, Latin-1 E9h, which Windows-1251 reads as 'й'.
  const std::string deliver =
      "000405912143F5000042106221500021"
      "04" +
      Pack7Bit(AnsiToGsm("Caf\xE9"), 0);
  const TvqPduSms sms = Decoded(deliver);
  EXPECT_EQ(sms.Text, u"Café");
  EXPECT_EQ(WideToAnsi(sms.Text), "Caf?");
  // ¤ and § exist in Windows-1251 and survive; Ä does not.
  const std::string sender = Pack7Bit(AnsiToGsm("\xA4\xA7\xC4"), 0);
  // DecodeAddress returns code-page text, so Ä, which Windows-1251 lacks, becomes '?'.
  // EncodeAddress maps back through the code page: two characters give a length of 4 semi-octets.
  EXPECT_EQ(DecodeAddress(sender, 1, 6, 0xD0), "\xA4\xA7?");
  EXPECT_EQ(EncodeAddress("\xA4\xA7", false), "04D0A42F");
}

TEST(PduSmsTest, Ucs2UserDataStartingWith80hIsNotMisaligned) {
  // DCS 08 selects UCS2, and length 04 covers two characters. A first octet of 80h must be read
  // only as the high byte of U+8041.
  const std::string deliver =
      "000405912143F5000842106221500021"
      "04"
      "80410042";
  EXPECT_EQ(DecodedText(deliver), u"?B");  // U+8041 lacks a Windows-1251 form
  const std::string cyrillic =
      "000405912143F5000842106221500021"
      "04"
      "04100411";
  // U+0410 and U+0411 are in Windows-1251 and come back unchanged.
  EXPECT_EQ(DecodedText(cyrillic), u"АБ");
}

TEST(PduSmsTest, TimeStampsAndTheCenturyBoundary) {
  // Stamps are YYMMDDhhmmss plus a zone, each pair swapped. "09" reads 90 and maps to 2090, and
  // "19" reads 91 and maps to 1991. An impossible month or hour yields 0.
  struct Case {
    std::string stamp;
    TDateTime expected;
  } cases[] = {
      {"09106221500021", EncodeDate(2090, 1, 26) + EncodeTime(12, 5, 0, 0)},
      {"19106221500021", EncodeDate(1991, 1, 26) + EncodeTime(12, 5, 0, 0)},
      {"42312221500021", 0},  // month 13
      {"42104052500021", 0},  // hour 25
      {"42101300000000", EncodeDate(2024, 1, 31)},
  };
  for (const Case& c : cases) {
    TvqPduSms sms(true);
    // Positions are 1-based, and a full stamp moves seven octets, 14 characters, from 1 to 15.
    int pos = 1;
    EXPECT_DOUBLE_EQ(sms.DecodeTimeStamp(c.stamp, pos), c.expected) << c.stamp;
    EXPECT_EQ(pos, 15);
  }
  TvqPduSms sms(true);
  sms.Zone = 3;
  // The absolute form writes the record's Zone of 3 hours back as 21.
  EXPECT_EQ(sms.EncodeTimeStamp(true, kJan26At1205), "42106221500021");
}

TEST(PduSmsTest, EveryRelativeValidityOctetRoundTrips) {
  TvqPduSms sms(false);
  // Read as a relative octet, two characters are consumed, and every octet value must encode back
  // unchanged from the days it decoded to.
  for (int octet = 0; octet < 256; ++octet) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", octet);
    int pos = 1;
    const double days = sms.DecodeTimeStamp(hex, pos);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(sms.EncodeTimeStamp(false, days), hex) << days << " days";
  }
  struct Case {
    const char* hex;
    double days;
  } named[] = {{"0B", 1.0 / 24}, {"8F", 0.5}, {"A7", 1}, {"AA", 4}, {"C4", 30}, {"C5", 35}, {"FF", 441}};
  for (const Case& c : named) {
    int pos = 1;
    EXPECT_DOUBLE_EQ(sms.DecodeTimeStamp(c.hex, pos), c.days) << c.hex;
    EXPECT_EQ(sms.EncodeTimeStamp(false, c.days), c.hex);
  }
  // What one octet cannot hold goes to its nearest end.
  EXPECT_EQ(sms.EncodeTimeStamp(false, 33), "C4");
  EXPECT_EQ(sms.EncodeTimeStamp(false, 1000), "FF");
  EXPECT_EQ(sms.EncodeTimeStamp(false, 0.0001), "00");
  EXPECT_EQ(sms.EncodeTimeStamp(false, -1), "00");
}

// One row of SplitBoundaries: the text with its expected coding, part count and characters per
// part.
struct SplitCase {
  const char* name;
  std::u16string text;
  uint8_t coding;
  int parts;
  int charsPerPart;
};

std::u16string Repeat(char16_t c, size_t n) {
  return std::u16string(n, c);
}

// Encodes every part, decodes each back and joins the texts.
std::u16string SendAndReceive(TvqPduSms& sms) {
  std::u16string joined;
  // Part numbers are 1-based, and a single-part record decodes as part 1 of 1.
  for (int k = 1; k <= sms.PartsCount; ++k) {
    sms.SetPartNumber(k);
    const TvqPduSms part = Decoded(sms.EncodePdu());
    EXPECT_EQ(part.PartNumber, sms.PartsCount > 1 ? k : 1);
    EXPECT_EQ(part.PartsCount, sms.PartsCount);
    joined += part.Text;
  }
  return joined;
}

TEST(PduSmsTest, SplitBoundaries) {
  // One message holds 160 septets, 140 octets or 70 UCS2 characters. Once split, the six-octet
  // concatenation header leaves 153 septets, 134 octets or 67 characters per part. '{' needs an
  // escape septet, so 80 of them fill 160. Empty text picks no coding and stays Empty.
  const SplitCase cases[] = {
      {"160 septets", Repeat(u'a', 160), kCodingGsm7, 1, 160},
      {"161 septets", Repeat(u'a', 161), kCodingGsm7, 2, 153},
      {"80 escapes", Repeat(u'{', 80), kCodingGsm7, 1, 160},
      {"140 bytes", Repeat(u'§', 140), kCoding8Bit, 1, 140},
      {"141 bytes", Repeat(u'§', 141), kCoding8Bit, 2, 134},
      {"70 UCS2", Repeat(u'Ж', 70), kCodingUcs2, 1, 70},
      {"71 UCS2", Repeat(u'Ж', 71), kCodingUcs2, 2, 67},
      {"empty", u"", kCodingNone, 1, 0},
  };
  for (const SplitCase& c : cases) {
    TvqPduSms sms(false);
    sms.SetNumber("12345");
    sms.Split = true;
    sms.SetText(c.text);
    EXPECT_EQ(sms.Coding, c.coding) << c.name;
    EXPECT_EQ(sms.PartsCount, c.parts) << c.name;
    EXPECT_EQ(sms.CharsPerPart, c.charsPerPart) << c.name;
    EXPECT_EQ(sms.Empty, c.text.empty()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(SendAndReceive(sms), c.text) << c.name;
    }
  }
}

TEST(PduSmsTest, TheLastPartOfEightSeptetsDecodesToEightCharacters) {
  // 161 septets split into 153 and 8, so part 2 carries the last 8.
  TvqPduSms sms(false);
  sms.SetNumber("12345");
  sms.Split = true;
  sms.SetText(Repeat(u'a', 161));
  sms.SetPartNumber(2);
  const TvqPduSms part = Decoded(sms.EncodePdu());
  EXPECT_EQ(part.Text, Repeat(u'a', 8));
}

TEST(PduSmsTest, AnEscapeIsNeverCutFromItsCharacter) {
  // 152 + 2 + 152 septets: the first cut would fall inside "{", so part one ends a septet early, and
  // the parts are counted from the actual cuts: 152, 153 and 1.
  const std::u16string text = Repeat(u'a', 152) + u"{" + Repeat(u'b', 152);
  TvqPduSms sms(false);
  sms.SetNumber("12345");
  sms.Split = true;
  sms.SetText(text);
  EXPECT_EQ(sms.CharsPerPart, 153);
  EXPECT_EQ(sms.PartsCount, 3);
  EXPECT_EQ(SendAndReceive(sms), text);

  sms.SetPartNumber(1);
  EXPECT_EQ(Decoded(sms.EncodePdu()).Text, Repeat(u'a', 152));
  sms.SetPartNumber(4);
  EXPECT_EQ(Decoded(sms.EncodePdu()).Text, u"");  // past the last part

  // A cut right after a whole pair stays where it is.
  TvqPduSms whole(false);
  whole.SetNumber("12345");
  whole.Split = true;
  whole.SetText(Repeat(u'a', 151) + u"{" + Repeat(u'b', 10));
  EXPECT_EQ(whole.PartsCount, 2);
  whole.SetPartNumber(1);
  EXPECT_EQ(Decoded(whole.EncodePdu()).Text, Repeat(u'a', 151) + u"{");
}

TEST(PduSmsTest, AnUnsplitRecordSendsItsFirstPartWithoutAHeader) {
  TvqPduSms sms(false);
  sms.SetNumber("12345");
  // Split is not set, so PartsCount stays 1 and the message carries no header. The decoded text
  // stops at 153 characters.
  sms.SetText(Repeat(u'a', 200));
  EXPECT_EQ(sms.PartsCount, 1);
  const TvqPduSms sent = Decoded(sms.EncodePdu());
  EXPECT_FALSE(sent.Udhi);
  EXPECT_EQ(sent.Text, Repeat(u'a', 153));
}

TEST(PduSmsTest, TextsRoundTripInEveryCoding) {
  // The texts cover the default alphabet with its escaped characters, symbols outside it,
  // Cyrillic, and an empty text. Each must decode back unchanged, and the number returns without
  // its '+', which became the international type.
  const std::u16string texts[] = {u"Alarm @ $5 _ {ok} [1] ~ | \\ ^ \f€", u"Zone §1 «on»", u"Тревога: зона 3",
                                  u""};
  for (const std::u16string& text : texts) {
    TvqPduSms sms(false);
    sms.SetNumber("+79001234567");
    sms.SetText(text);
    const TvqPduSms back = Decoded(sms.EncodePdu());
    EXPECT_EQ(back.Text, text);
    EXPECT_EQ(back.Number, "79001234567");
  }
}

TEST(PduSmsTest, HeadersOtherThanThe8BitConcatenationAreSkipped) {
  // A 16-bit reference header (element 08h, length 4): six octets, then the text.
  const std::string deliver =
      "004405912143F5000442106221500021"
      "0C"
      "0608041234020168656C6C6F";
  // Length 0C counts twelve octets: the header's length octet, its six octets and five of text.
  // Only the 8-bit concatenation element sets parts and reference, so these keep their defaults.
  const TvqPduSms sms = Decoded(deliver);
  EXPECT_EQ(sms.Text, u"hello");
  EXPECT_EQ(sms.PartsCount, 1);
  EXPECT_EQ(sms.PartNumber, 1);
  EXPECT_EQ(sms.Reference, 0);
}

TEST(PduSmsTest, ShortBlankAndLowerCaseTexts) {
  // An empty text, a lone 00 and white space around a short fragment all fail to produce a
  // message.
  EXPECT_TRUE(Decoded("").Empty);
  EXPECT_TRUE(Decoded("00").Empty);
  EXPECT_TRUE(Decoded(" \r\n001\t").Empty);

  TvqPduSms sms(true);
  // Line breaks and spaces around a PDU, as they come in a modem reply, are trimmed before
  // decoding.
  DecodeExact(sms, std::string("\r\n ") + kDeliver + "\r\n");
  EXPECT_EQ(sms.Text, u"hello");
  // Lower-case digits read as 0: "e8" becomes 00h, the '@' of the default alphabet.
  std::string lower = kDeliver;
  lower.replace(lower.size() - 10, 2, "e8");
  EXPECT_EQ(DecodedText(lower).substr(0, 1), u"@");
}

TEST(PduSmsTest, DecodingAReusedRecordReplacesTheMessage) {
  TvqPduSms sms(true);
  // Each decode starts from a clean record. The split submit's part count does not carry into the
  // report, and the one-character text empties the record, Number and report flag included.
  DecodeExact(sms, kSubmitPart);
  DecodeExact(sms, kStatusReport);
  EXPECT_EQ(sms.Text, u"");
  EXPECT_EQ(sms.PartsCount, 1);
  DecodeExact(sms, "0");
  EXPECT_TRUE(sms.Empty);
  EXPECT_EQ(sms.Number, "");
  EXPECT_FALSE(sms.StatusReport);
}

TEST(PduSmsTest, AnyTextDecodesWithoutReadingOutsideIt) {
  const std::string vectors[] = {kDeliver, kStatusReport, kSubmit, kSubmitPart};
  for (const std::string& pdu : vectors) {
    // Every prefix shorter than the whole vector must fail and leave Empty set; only the full text
    // decodes.
    for (size_t n = 0; n <= pdu.size(); ++n) {
      TvqPduSms sms(true);
      const bool decoded = DecodeExact(sms, pdu.substr(0, n));
      EXPECT_EQ(decoded, n == pdu.size()) << pdu.substr(0, n);
      EXPECT_EQ(sms.Empty, !decoded) << pdu.substr(0, n);
    }
    // Long trailing padding must be handled without reading outside the buffer; the outcome itself
    // is not checked.
    Decoded(pdu + std::string(600, 'F'));
    Decoded(pdu + std::string(601, '0'));
  }
  // A fixed seed keeps the 2000 random hex strings, of up to 119 characters, the same on each run.
  // Whatever the outcome, the return value must agree with Empty.
  std::mt19937 random(11);
  const char alphabet[] = "0123456789ABCDEF";
  for (int round = 0; round < 2000; ++round) {
    std::string pdu(random() % 120, '0');
    for (char& c : pdu)
      c = alphabet[random() % 16];
    TvqPduSms sms(true);
    const bool decoded = DecodeExact(sms, pdu);
    EXPECT_EQ(decoded, !sms.Empty) << pdu;
  }
}

TEST(PduSmsTest, FieldsRunningPastTheEndFailTheDecodeAndLeaveNoMessage) {
  const char* damaged[] = {
      "FF04",                                                // service-centre length 255
      "0004FF91214365870921436587092143658709",              // address length 255
      "0004FFD0C176D85EB6DD6E0000421062215000210100",        // alphanumeric address length 255
      "000405912143F5000042106221500021FFE8329BFD06",        // 255 septets of user data in five octets
      "000405912143F5000842106221500021FF0410",              // 255 UCS2 octets in two
      "0044059121F30000421062215000210AFF00",                // a header longer than the user data
      "0591214365F70405912143F500004210622150002105E8329B",  // user data cut short
      "00062A05912143F542106221500021421062",                // a status report without its discharge time
      "000405912143F5000042106221",                          // a time stamp cut short
      "0004FF91",
      "FFFFFFFFFFFFFFFF",
      "0000",
      "00030005912143F50000AA05E8329BFD06",  // the reserved message type 11
  };
  for (const char* pdu : damaged) {
    TvqPduSms sms(true);
    // A good message is decoded first, so each row shows that a failed decode clears fields left
    // by the previous one.
    ASSERT_TRUE(DecodeExact(sms, kDeliver));
    EXPECT_FALSE(DecodeExact(sms, pdu)) << pdu;
    EXPECT_TRUE(sms.Empty) << pdu;
    EXPECT_EQ(sms.Number, "") << pdu;
    EXPECT_EQ(sms.Smsc, "") << pdu;
    EXPECT_EQ(sms.Text, u"") << pdu;
  }
  // What may follow a status report's status is read as before, and no user data is no damage.
  TvqPduSms sms(true);
  EXPECT_TRUE(DecodeExact(sms, std::string(kStatusReport) + "00"));
  EXPECT_EQ(sms.Number, "12345");
  // A zero user-data length succeeds and gives empty text.
  EXPECT_TRUE(DecodeExact(sms, "000405912143F500004210622150002100"));
  EXPECT_EQ(sms.Text, u"");
}

}  // namespace
}  // namespace gsm
