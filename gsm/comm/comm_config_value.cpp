/*
 * Turns a TCommConfigValue into a byte string and back, one field at a time, low byte first and
 * with no padding, and checks whether a decoded value is in range. EachField lists the fields
 * once, in their stored order. The Writer and the Reader both walk that same list, so encoding and
 * decoding always agree on field order and width. Decoding input that is too short does not fail:
 * each missing trailing byte reads as 0.
 */
#include "gsm/comm/comm_config_value.h"

#include <type_traits>

namespace gsm {
namespace {

// Appends each field's bytes, low byte first.
class Writer {
 public:
  template <typename T>
  void operator()(T field) {
    // Converting to the unsigned type of the same width first stops sign extension. For example, a
    // char field holding -1 becomes 0xFF and writes exactly one byte, 0xFF.
    const uint64_t bits = static_cast<std::make_unsigned_t<T>>(field);
    for (size_t i = 0; i < sizeof(T); ++i)
      bytes_.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Fills each field from the bytes, low byte first; past their end a byte reads as 0.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  void operator()(T& field) {
    using Bits = std::make_unsigned_t<T>;
    Bits bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      bits |= static_cast<Bits>(static_cast<Bits>(Byte()) << (8 * i));
    field = static_cast<T>(bits);
  }

 private:
  // Once the input is used up, every later byte reads as 0 and pos_ stops advancing.
  uint8_t Byte() { return pos_ < bytes_.size() ? static_cast<uint8_t>(bytes_[pos_++]) : 0; }

  std::string_view bytes_;
  size_t pos_ = 0;
};

// The stored fields in their order, one list for writing and reading alike.
template <typename Visit, typename Value>
void EachField(Visit& visit, Value& value) {
  // This order is the byte layout. Reordering, adding or removing a visit changes both Encode and
  // Decode, and strings already stored would then decode into the wrong fields.
  visit(value.Port);
  auto& dcb = value.Dcb;
  visit(dcb.DCBlength);
  visit(dcb.BaudRate);
  visit(dcb.Flags);
  visit(dcb.wReserved);
  visit(dcb.XonLim);
  visit(dcb.XoffLim);
  visit(dcb.ByteSize);
  visit(dcb.Parity);
  visit(dcb.StopBits);
  visit(dcb.XonChar);
  visit(dcb.XoffChar);
  visit(dcb.ErrorChar);
  visit(dcb.EofChar);
  visit(dcb.EvtChar);
  visit(dcb.wReserved1);
  auto& t = value.Timeouts;
  visit(t.ReadIntervalTimeout);
  visit(t.ReadTotalTimeoutMultiplier);
  visit(t.ReadTotalTimeoutConstant);
  visit(t.WriteTotalTimeoutMultiplier);
  visit(t.WriteTotalTimeoutConstant);
}

}  // namespace

std::string EncodeCommConfigValue(const TCommConfigValue& value) {
  Writer out;
  EachField(out, value);
  return out.Take();
}

TCommConfigValue DecodeCommConfigValue(std::string_view bytes) {
  Reader in(bytes);
  TCommConfigValue value;
  EachField(in, value);
  return value;
}

bool CommConfigValueInRange(const TCommConfigValue& value) {
  const DCB& dcb = value.Dcb;
  return dcb.DCBlength == sizeof(DCB) && dcb.ByteSize >= 4 && dcb.ByteSize <= 8 &&
         dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS;
}

}  // namespace gsm
