/*
 * Tests the library's export helpers one at a time, apart from the modem: the copy-out rule for
 * caller buffers, how integer arguments become booleans and port bits, PIN packing,
 * Cyrillic-to-Latin transliteration, memory names, and the port mask built from the serial-port
 * registry key. The port scan reads values injected into the registry layer, and the PortScan
 * fixture clears them when each test ends.
 */
#include "gsm/modem/export_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gsm/modem/gsm_api.h"
#include "gsm/platform/registry.h"

namespace gsm {
namespace {

// Each case pits the text's length against the size the caller gives. For "12345", Size 5 succeeds
// because the NUL is the extra byte, and Size 4 fails. The buffer is filled with 'x' first, so any
// write past the NUL, or any write at all on failure, shows up. Size 1023 passes with a 16-byte
// buffer because only length + 1 = 6 bytes are written.
TEST(BufferRule, CopiesOnlyWhenTheSizeHoldsTheTextWithoutItsNul) {
  struct Case {
    std::string Text;
    uint32_t Size;
    int32_t Result;
  };
  const Case cases[] = {
      {"12345", 5, GSM_OK},                      // size = length: the NUL is the extra byte
      {"12345", 4, GSM_ERR_COMMON_BUF_TOOSMALL},  // length - 1
      {"12345", 0, GSM_ERR_COMMON_BUF_TOOSMALL},
      {"", 0, GSM_OK},
      {"12345", 1023, GSM_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " in " + std::to_string(c.Size));
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(CopyToBuffer(c.Text, buf, c.Size), c.Result);
    if (c.Result == GSM_OK) {
      EXPECT_EQ(std::string(buf), c.Text);
      // Index size + 1 is the first byte after the NUL. For "" that is buf[1], which must still
      // hold 'x'.
      EXPECT_EQ(buf[c.Text.size() + 1], 'x') << "wrote past the NUL";
    } else {
      EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x')) << "touched the buffer";
    }
  }
}

// Only the low byte is tested for zero. -1 and 0x1FF have 0xFF there, so both are true. 256 and
// 0x7FFFFF00 have 0x00 there, so both are false.
TEST(Booleans, OnlyTheLowByteCounts) {
  EXPECT_TRUE(BoolArg(1));
  EXPECT_TRUE(BoolArg(2));
  EXPECT_TRUE(BoolArg(-1));
  EXPECT_TRUE(BoolArg(0x1FF));
  EXPECT_FALSE(BoolArg(0));
  EXPECT_FALSE(BoolArg(256));
  EXPECT_FALSE(BoolArg(0x7FFFFF00));
}

// Port n maps to bit (n - 1) mod 32. Port 3 gives bit 2 (0x4). Port 33 wraps to bit 0. Port 0
// wraps the other way to bit 31.
TEST(PortBit, WrapsModulo32) {
  EXPECT_EQ(PortBit(1), 0x1u);
  EXPECT_EQ(PortBit(3), 0x4u);
  EXPECT_EQ(PortBit(32), 0x80000000u);
  EXPECT_EQ(PortBit(33), 0x1u);
  EXPECT_EQ(PortBit(0), 0x80000000u);
}

// PinEncode puts the first digit in the top byte and keeps only the low byte of each argument, so
// 257 packs as 1. PinDigits refuses the whole PIN if any byte is above 9, whichever position it is
// in.
TEST(Pin, PacksTheLowByteOfEachDigitAndDecodesOnlyDigitsUpToNine) {
  EXPECT_EQ(PinEncode(1, 2, 3, 4), 0x01020304u);
  EXPECT_EQ(PinEncode(257, 2, 3, 4), 0x01020304u);
  EXPECT_EQ(PinEncode(10, 0, 0, 0), 0x0A000000u) << "digits above 9 pack unchanged";
  EXPECT_EQ(PinDigits(0x01020304u), "1234");
  EXPECT_EQ(PinDigits(0), "0000");
  EXPECT_EQ(PinDigits(0x09090909u), "9999");
  for (const uint32_t bad : {0x0A000000u, 0x00000A00u, 0x0000000Au, 0x01020330u, 0xFF000000u})
    EXPECT_EQ(PinDigits(bad), std::nullopt) << std::hex << bad;
}

// Windows-1251 text written out byte by byte, so the test reads the same whatever the source's encoding.
std::string Cp1251(std::initializer_list<int> bytes) {
  std::string s;
  for (const int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// A letter spelt with several Latin letters keeps only its first one in upper case, so the result
// is "Shchuka". Each letter is spelt on its own, whatever its neighbours are, which gives "ShchI".
// Both sign letters become an apostrophe, and ASCII passes through unchanged.
TEST(Transliteration, SpellsCyrillicInLatinWithOnlyTheFirstLetterOfAnUpperCaseSpellingInUpperCase) {
  struct Case {
    std::string Source;
    std::string Latin;
  };
  const Case cases[] = {
      {Cp1251({0xD9, 0xF3, 0xEA, 0xE0}), "Shchuka"},                    // Щука
      {Cp1251({0xA8, 0xE6}), "Yozh"},                                    // Ёж
      {Cp1251({0xEE, 0xE1, 0xFA, 0xB8, 0xEC}), "ob'yom"},                // объём
      {Cp1251({0xEF, 0xEE, 0xE4, 0xFA, 0xE5, 0xE7, 0xE4}), "pod'ezd"},  // подъезд
      {Cp1251({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), "Privet"},         // Привет
      {Cp1251({0xDC, 0xDA, 0xDB, 0xFB}), "''Yy"},                        // ЬЪЫы
      {Cp1251({0xD9, 0xC8}), "ShchI"},                                   // ЩИ: neighbours change nothing
      {"Latin 0-9 ,.;:!?\"$GPRMC", "Latin 0-9 ,.;:!?\"$GPRMC"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TranslitToLat(c.Source), c.Latin);
}

TEST(Transliteration, CopiesEveryByteOutsideTheTableUnchanged) {
  std::set<uint8_t> letters;
  // Both the lower- and upper-case byte of every table entry is collected. The count below shows
  // no byte is shared between entries or between cases.
  for (const TranslitEntry& entry : kTranslitTable) {
    letters.insert(entry.Lower);
    letters.insert(entry.Upper);
  }
  ASSERT_EQ(letters.size(), 66u) << "each letter occurs once in each case";
  // Every byte from 1 to 255 that no table entry names must come back as itself.
  for (int b = 1; b < 256; ++b) {
    if (letters.count(static_cast<uint8_t>(b)) != 0) continue;
    const std::string s(1, static_cast<char>(b));
    EXPECT_EQ(TranslitToLat(s), s) << "byte " << b;
  }
}

// MemTypeToCode empties the name when it fails. MemCodeToType compares case-sensitively and
// returns 2 for anything that is not exactly "SM" or "ME", including "SP", "sm" and "".
TEST(MemoryNames, MapTypesToNamesAndNamesBack) {
  std::string name = "stale";
  EXPECT_EQ(MemTypeToCode(0, name), GSM_OK);
  EXPECT_EQ(name, "SM");
  EXPECT_EQ(MemTypeToCode(1, name), GSM_OK);
  EXPECT_EQ(name, "ME");
  EXPECT_EQ(MemTypeToCode(2, name), GSM_OK);
  EXPECT_EQ(name, "SP");
  for (const int32_t bad : {-1, 3, 256}) {
    name = "stale";
    EXPECT_EQ(MemTypeToCode(bad, name), GSM_ERR_NO_MEM);
    EXPECT_EQ(name, "");
  }
  EXPECT_EQ(MemCodeToType("SM"), 0);
  EXPECT_EQ(MemCodeToType("ME"), 1);
  EXPECT_EQ(MemCodeToType("SP"), 2);
  EXPECT_EQ(MemCodeToType("sm"), 2);
  EXPECT_EQ(MemCodeToType("MT"), 2);
  EXPECT_EQ(MemCodeToType(""), 2);
}

// Registry string data here carries its terminating NUL inside the value.
std::string Port(const std::string& name) {
  return name + std::string(1, '\0');
}

// Clearing in the destructor means no injected value outlives a test, even one that failed.
class PortScan : public testing::Test {
 protected:
  ~PortScan() override { ClearSerialCommValues(); }
};

// Each value whose data reads COMn sets PortBit(n): COM3 and COM5 give 0x4 | 0x10 = 0x14, and
// COM12 gives bit 11 (0x800). Data without the COM prefix is skipped. A suffix that is not a
// number ends the scan but keeps the bits found so far. Data over 256 bytes, or a 256-character
// name, fails the whole scan even after a valid port.
TEST_F(PortScan, BuildsTheMaskFromTheSerialPortKey) {
  struct Case {
    const char* Name;
    std::optional<std::vector<RegistryValue>> Values;
    uint32_t Mask;
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt, kPortScanError},
      {"no values", std::vector<RegistryValue>{}, 0},
      {"COM3 and COM5", std::vector<RegistryValue>{{"/dev/ttyS2", REG_SZ, Port("COM3")},
                                                   {"/dev/ttyUSB0", REG_SZ, Port("COM5")}},
       0x14},
      {"a device path without COM is skipped",
       std::vector<RegistryValue>{{"a", REG_SZ, Port("/dev/ttyACM0")}, {"b", REG_SZ, Port("COM2")}}, 0x2},
      {"COMX ends the scan, the ports before it stand",
       std::vector<RegistryValue>{{"a", REG_SZ, Port("COM1")},
                                  {"b", REG_SZ, Port("COMX")},
                                  {"c", REG_SZ, Port("COM4")}},
       0x1},
      {"COM alone has no number", std::vector<RegistryValue>{{"a", REG_SZ, Port("COM")}}, 0},
      {"COM32 alone looks like the error value", std::vector<RegistryValue>{{"a", REG_SZ, Port("COM32")}},
       0x80000000u},
      {"COM33 shares COM1's bit", std::vector<RegistryValue>{{"a", REG_SZ, Port("COM33")}}, 0x1},
      {"COM12", std::vector<RegistryValue>{{"a", REG_SZ, Port("COM12")}}, 0x800},
      {"data that does not fit 256 bytes fails the scan",
       std::vector<RegistryValue>{{"a", REG_SZ, Port("COM1")}, {"b", REG_SZ, Port("COM" + std::string(300, '1'))}},
       kPortScanError},
      {"a name that does not fit 256 characters fails the scan",
       std::vector<RegistryValue>{{std::string(256, 'n'), REG_SZ, Port("COM1")}}, kPortScanError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // nullopt stands for a missing key. An empty vector stands for a key with no values.
    InjectSerialCommValues(c.Values);
    EXPECT_EQ(ScanSerialPorts(), c.Mask);
  }
}

}  // namespace
}  // namespace gsm
