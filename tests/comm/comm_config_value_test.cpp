/*
 * Checks the byte layout of an encoded TCommConfigValue and which values the range check accepts.
 * Sample gives the fields distinct values, so a field written at the wrong offset or width shows
 * up in the table.
 */
#include "gsm/comm/comm_config_value.h"

#include <gtest/gtest.h>

#include <string>

namespace gsm {
namespace {

TCommConfigValue Sample() {
  TCommConfigValue value;
  value.Port = 0x03;
  value.Dcb.BaudRate = 0x00012345;
  value.Dcb.Flags = 0x80002015;
  value.Dcb.wReserved = 0x0102;
  value.Dcb.XonLim = 0x0800;
  value.Dcb.XoffLim = 0x0801;
  value.Dcb.ByteSize = 7;
  value.Dcb.Parity = 2;
  value.Dcb.StopBits = 1;
  value.Dcb.XonChar = 0x11;
  value.Dcb.XoffChar = 0x13;
  value.Dcb.ErrorChar = 0x3F;
  value.Dcb.EofChar = 0x1A;
  value.Dcb.EvtChar = 0x0D;
  value.Dcb.wReserved1 = 0xBEEF;
  value.Timeouts = {0x11111111, 0x22, 0x33, 0x44, 0x55667788};
  return value;
}

// Reads size bytes at offset as a little-endian number; each byte goes through uint8_t so that a
// byte of 0x80 or more does not sign-extend. Bytes 45 23 01 00 give 0x00012345.
uint32_t At(const std::string& bytes, size_t offset, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return v;
}

TEST(CommConfigValue, FieldsSitAtTheirOffsetsLittleEndian) {
  const std::string bytes = EncodeCommConfigValue(Sample());
  // The field table covers bytes 0 to 48 with no gaps; DCBlength is expected to be 28 although
  // Sample does not set it.
  ASSERT_EQ(bytes.size(), kCommConfigValueSize);
  struct Field {
    const char* name;
    size_t offset;
    size_t size;
    uint32_t value;
  } fields[] = {
      {"port", 0, 1, 0x03},
      {"DCBlength", 1, 4, 28},
      {"BaudRate", 5, 4, 0x00012345},
      {"flags", 9, 4, 0x80002015},
      {"wReserved", 13, 2, 0x0102},
      {"XonLim", 15, 2, 0x0800},
      {"XoffLim", 17, 2, 0x0801},
      {"ByteSize", 19, 1, 7},
      {"Parity", 20, 1, 2},
      {"StopBits", 21, 1, 1},
      {"XonChar", 22, 1, 0x11},
      {"XoffChar", 23, 1, 0x13},
      {"ErrorChar", 24, 1, 0x3F},
      {"EofChar", 25, 1, 0x1A},
      {"EvtChar", 26, 1, 0x0D},
      {"wReserved1", 27, 2, 0xBEEF},
      {"interval", 29, 4, 0x11111111},
      {"read multiplier", 33, 4, 0x22},
      {"read constant", 37, 4, 0x33},
      {"write multiplier", 41, 4, 0x44},
      {"write constant", 45, 4, 0x55667788},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(At(bytes, f.offset, f.size), f.value) << f.name;
  }
  // Decoding and then encoding again must give back the same bytes.
  EXPECT_EQ(EncodeCommConfigValue(DecodeCommConfigValue(bytes)), bytes);
}

// Sample passes the check; each case then breaks one field, and DCBlength 12, 3 or 9 data bits,
// parity 5 and stop bits 3 must each fail.
TEST(CommConfigValue, OnlyValuesTheComponentCouldHaveSavedAreInRange) {
  EXPECT_TRUE(CommConfigValueInRange(Sample()));
  // Port 256 saves as port byte 0, and a component holds speed 0 until it is given one.
  TCommConfigValue saveable = Sample();
  saveable.Port = 0;
  saveable.Dcb.BaudRate = 0;
  EXPECT_TRUE(CommConfigValueInRange(saveable));

  struct Case {
    const char* what;
    // Captureless lambdas convert to this function pointer.
    void (*damage)(TCommConfigValue&);
  } cases[] = {
      {"another DCB length", [](TCommConfigValue& v) { v.Dcb.DCBlength = 12; }},
      {"3 data bits", [](TCommConfigValue& v) { v.Dcb.ByteSize = 3; }},
      {"9 data bits", [](TCommConfigValue& v) { v.Dcb.ByteSize = 9; }},
      {"parity 5", [](TCommConfigValue& v) { v.Dcb.Parity = 5; }},
      {"stop bits 3", [](TCommConfigValue& v) { v.Dcb.StopBits = 3; }},
  };
  for (const Case& c : cases) {
    TCommConfigValue value = Sample();
    c.damage(value);
    EXPECT_FALSE(CommConfigValueInRange(value)) << c.what;
  }
}

}  // namespace
}  // namespace gsm
