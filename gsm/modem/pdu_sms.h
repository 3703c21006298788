#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gsm/comm/component.h"
#include "gsm/platform/date_time.h"

namespace gsm {

// Validity-period formats, indexes of the first octet's TP-VPF patterns.
inline constexpr uint8_t kVpNone = 0;
inline constexpr uint8_t kVpRelative = 1;
inline constexpr uint8_t kVpEnhanced = 2;
inline constexpr uint8_t kVpAbsolute = 3;

inline constexpr double kDefaultValidityDays = 4.0;

// One short message as the modem exchanges it in PDU mode, after GSM 03.40: a received record (an
// SMS-DELIVER or an SMS-STATUS-REPORT) or a sent record (an SMS-SUBMIT). A record is used by one thread
// at a time.
class TvqPduSms : public TObject {
 public:
  explicit TvqPduSms(bool incoming);

  // Clears the message; the coding, header flag, validity and GSM text stay.
  void Reset();

  TDateTime GetTimeStamp() const { return TimeStamp; }
  bool GetUdhi() const { return Udhi; }
  int32_t GetPartsCount() const { return PartsCount; }
  int32_t GetReference() const { return Reference; }
  int32_t GetPartNumber() const { return PartNumber; }
  const std::string& GetNumber() const { return Number; }
  const std::string& GetSmsc() const { return Smsc; }
  const std::u16string& GetText() const { return Text; }

  void SetStatusReportRequest(bool value) { StatusReportRequest = value; }
  void SetTimeStamp(TDateTime value) { TimeStamp = value; }
  void SetNumber(std::string value) { Number = std::move(value); }
  void SetSmsc(std::string value) { Smsc = std::move(value); }
  void SetReference(int32_t value) { Reference = value; }
  void SetPartNumber(int32_t value) { PartNumber = value; }

  // Stores the text and, the first time, chooses its coding; fills the GSM text, the characters per part
  // and, for a split record, the number of parts.
  void SetText(std::u16string text);
  static int32_t MaxCharsPerPart(uint8_t coding);

  // The PDU text of the record, of the part that PartNumber selects when Split.
  std::string EncodePdu();
  // Replaces the message with the one the PDU text holds. False, and the record reset, when a field or a
  // length field runs past the end of the text; any text is read without reading outside it.
  bool DecodePdu(std::string_view pdu);
  // The delivery line of a status report; empty for any other record.
  std::string GetReportText() const;

  // Sets Udhi once there is more than one part.
  uint8_t GetFirstOctet();
  void SetFirstOctet(uint8_t octet);
  // The concatenation header as hexadecimal text, or empty without Udhi.
  std::string GetUdh() const;
  TDateTime DecodeTimeStamp(std::string_view pdu, int& pos);
  std::string EncodeTimeStamp(bool absolute, TDateTime value) const;

  std::string Number;
  std::string Smsc;
  std::u16string Text;
  std::string GsmText;
  TDateTime TimeStamp = 0;
  int32_t Zone = 0;
  uint8_t FirstOctet = 0;
  uint8_t Pid = 0;
  uint8_t Dcs = 0;
  int32_t PartNumber = 1;
  int32_t Reference = 0;
  int32_t PartsCount = 1;
  uint8_t Coding = 0;
  bool StatusReportRequest = false;
  bool Udhi = false;
  int32_t CharsPerPart = 0;
  bool Empty = true;
  bool Incoming = false;
  bool MoreMessages = false;
  double Validity = 0;
  uint8_t VpFormat = kVpNone;
  bool Split = false;
  bool StatusReport = false;
  uint8_t Status = 0;
  uint8_t MessageReference = 0;
  TDateTime DischargeTime = 0;

 private:
  struct PartBounds {
    size_t Start = 0;
    size_t Length = 0;
  };
  // Parts are CharsPerPart characters long, except that a GSM text is never cut between an escape and
  // its character: that part ends one septet early.
  size_t PartEnd(std::string_view source, size_t start) const;
  // Part `number` (1-based; below 1 reads as 1); empty past the last part.
  PartBounds FindPart(std::string_view source, int32_t number) const;
  int32_t CountParts(std::string_view source) const;

  bool DecodeFields(std::string_view pdu);
  // Characters of the validity period or time stamp that the first octet says follow.
  int TimeStampChars() const;
  // The user-data length at pos, with the header it starts with, lies inside the text.
  bool UserDataFits(std::string_view pdu, int pos) const;
  void DecodeUserData(std::string_view pdu, int pos);
};

// True for digits only, the first character optionally '+'; the empty text too.
bool IsPhoneNumber(std::string_view text);
// Length, type of address and digits (type 91 for every number) or packed alphanumeric text (type D0).
std::string EncodeAddress(std::string_view address, bool serviceCentre);
// digitCount is the address length octet: semi-octets of a number, or of packed alphanumeric text.
std::string DecodeAddress(std::string_view pdu, int pos, int digitCount, uint8_t typeOfAddress);

}  // namespace gsm
