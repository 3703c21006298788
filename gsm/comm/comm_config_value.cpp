#include "gsm/comm/comm_config_value.h"

namespace gsm {
namespace {

class Writer {
 public:
  void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint8_t U8() { return pos_ < bytes_.size() ? static_cast<uint8_t>(bytes_[pos_++]) : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

std::string EncodeCommConfigValue(const TCommConfigValue& value) {
  Writer out;
  out.U8(value.Port);
  const DCB& dcb = value.Dcb;
  out.U32(dcb.DCBlength);
  out.U32(dcb.BaudRate);
  out.U32(dcb.Flags);
  out.U16(dcb.wReserved);
  out.U16(dcb.XonLim);
  out.U16(dcb.XoffLim);
  out.U8(dcb.ByteSize);
  out.U8(dcb.Parity);
  out.U8(dcb.StopBits);
  out.U8(static_cast<uint8_t>(dcb.XonChar));
  out.U8(static_cast<uint8_t>(dcb.XoffChar));
  out.U8(static_cast<uint8_t>(dcb.ErrorChar));
  out.U8(static_cast<uint8_t>(dcb.EofChar));
  out.U8(static_cast<uint8_t>(dcb.EvtChar));
  out.U16(dcb.wReserved1);
  const COMMTIMEOUTS& t = value.Timeouts;
  out.U32(t.ReadIntervalTimeout);
  out.U32(t.ReadTotalTimeoutMultiplier);
  out.U32(t.ReadTotalTimeoutConstant);
  out.U32(t.WriteTotalTimeoutMultiplier);
  out.U32(t.WriteTotalTimeoutConstant);
  return out.Take();
}

TCommConfigValue DecodeCommConfigValue(std::string_view bytes) {
  Reader in(bytes);
  TCommConfigValue value;
  value.Port = in.U8();
  DCB& dcb = value.Dcb;
  dcb.DCBlength = in.U32();
  dcb.BaudRate = in.U32();
  dcb.Flags = in.U32();
  dcb.wReserved = in.U16();
  dcb.XonLim = in.U16();
  dcb.XoffLim = in.U16();
  dcb.ByteSize = in.U8();
  dcb.Parity = in.U8();
  dcb.StopBits = in.U8();
  dcb.XonChar = static_cast<char>(in.U8());
  dcb.XoffChar = static_cast<char>(in.U8());
  dcb.ErrorChar = static_cast<char>(in.U8());
  dcb.EofChar = static_cast<char>(in.U8());
  dcb.EvtChar = static_cast<char>(in.U8());
  dcb.wReserved1 = in.U16();
  COMMTIMEOUTS& t = value.Timeouts;
  t.ReadIntervalTimeout = in.U32();
  t.ReadTotalTimeoutMultiplier = in.U32();
  t.ReadTotalTimeoutConstant = in.U32();
  t.WriteTotalTimeoutMultiplier = in.U32();
  t.WriteTotalTimeoutConstant = in.U32();
  return value;
}

bool CommConfigValueInRange(const TCommConfigValue& value) {
  const DCB& dcb = value.Dcb;
  return value.Port != 0 && dcb.DCBlength == sizeof(DCB) && dcb.BaudRate != 0 && dcb.ByteSize >= 4 &&
         dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS;
}

}  // namespace gsm
