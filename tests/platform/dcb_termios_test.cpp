/*
 * Tests DcbToTermios and TermiosToDcb, which turn a Windows-style DCB line record into termios
 * settings laid over an existing termios, and read it back. The result carries the termios, an
 * error code, a speed for termios2 when no Bnnn code exists, and the DTR and RTS levels to set,
 * with -1 meaning leave the line alone. Cooked supplies a prior state in canonical, echoing,
 * translating mode, so each case also proves the conversion forces raw mode.
 */
#include "gsm/platform/dcb_termios.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace gsm {
namespace {

// Builds a DCB with distinct Xon and Xoff characters, so the only settings that differ between
// cases are the ones passed in.
DCB Line(uint32_t baud, uint8_t bits, uint8_t parity, uint8_t stop, uint32_t flags = kDcbBinary) {
  DCB dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = bits;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  dcb.Flags = flags;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

// Every flag set here must be cleared or replaced by the conversion, including CS7 with parity and
// the blocking VMIN and VTIME.
termios Cooked() {
  termios tio{};
  tio.c_iflag = ICRNL | IXON | BRKINT;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ICANON | ECHO | ISIG;
  tio.c_cflag = CS7 | PARENB | HUPCL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 5;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  return tio;
}

// All the framing and hardware flow bits, so each case compares the whole set that DcbToTermios
// decides.
constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

struct MappingCase {
  const char* name;
  DCB dcb;
  tcflag_t framing;     // the expected c_cflag bits of kFraming
  speed_t speed;        // the expected Bnnn code, or 0 for a termios2 speed
  tcflag_t inputFlags;  // the expected INPCK|IXON|IXOFF bits
};

class DcbMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(DcbMapping, GivesRawModeWithTheLineOfTheRecord) {
  const MappingCase& c = GetParam();
  const TermiosSettings s = DcbToTermios(c.dcb, Cooked());
  ASSERT_EQ(s.Error, 0) << c.name;
  EXPECT_EQ(s.Tio.c_cflag & kFraming, c.framing) << c.name;
  EXPECT_EQ(s.Tio.c_iflag & (INPCK | IXON | IXOFF), c.inputFlags) << c.name;
  if (c.speed != 0) {
    EXPECT_EQ(cfgetospeed(&s.Tio), c.speed) << c.name;
    EXPECT_EQ(cfgetispeed(&s.Tio), c.speed) << c.name;
    EXPECT_EQ(s.ArbitrarySpeed, 0u) << c.name;
  } else {
    EXPECT_EQ(s.ArbitrarySpeed, c.dcb.BaudRate) << c.name;
  }
  // Raw whatever the line was before: no echo, no line editing, no translation, reads never block.
  EXPECT_EQ(s.Tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.name;
  EXPECT_EQ(s.Tio.c_oflag & OPOST, 0u) << c.name;
  EXPECT_EQ(s.Tio.c_iflag & (ICRNL | BRKINT), 0u) << c.name;
  EXPECT_EQ(s.Tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD) << c.name;
  EXPECT_EQ(s.Tio.c_cc[VMIN], 0) << c.name;
  EXPECT_EQ(s.Tio.c_cc[VTIME], 0) << c.name;
}

// Hardware handshake takes CTS output flow plus RTS in handshake mode, and maps to CRTSCTS.
constexpr uint32_t kHardware = kDcbBinary | kDcbOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << kDcbRtsControlShift);
constexpr uint32_t kXonXoff = kDcbBinary | kDcbOutX | kDcbInX;

// Cases are named by index because the readable names hold spaces and dots, which gtest does not
// allow in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, DcbMapping,
    testing::Values(
        MappingCase{"8N1 115200", Line(115200, 8, NOPARITY, ONESTOPBIT), CS8, B115200, 0},
        MappingCase{"7E1 checked", Line(9600, 7, EVENPARITY, ONESTOPBIT, kDcbBinary | kDcbParity),
                    CS7 | PARENB, B9600, INPCK},
        MappingCase{"7O1 unchecked", Line(9600, 7, ODDPARITY, ONESTOPBIT), CS7 | PARENB | PARODD, B9600, 0},
        MappingCase{"8M1", Line(19200, 8, MARKPARITY, ONESTOPBIT), CS8 | PARENB | PARODD | CMSPAR, B19200, 0},
        MappingCase{"8S1", Line(19200, 8, SPACEPARITY, ONESTOPBIT), CS8 | PARENB | CMSPAR, B19200, 0},
        MappingCase{"8N2", Line(4800, 8, NOPARITY, TWOSTOPBITS), CS8 | CSTOPB, B4800, 0},
        MappingCase{"5N1.5", Line(1200, 5, NOPARITY, ONE5STOPBITS), CS5 | CSTOPB, B1200, 0},
        MappingCase{"6N1", Line(1200, 6, NOPARITY, ONESTOPBIT), CS6, B1200, 0},
        MappingCase{"hardware handshake", Line(115200, 8, NOPARITY, ONESTOPBIT, kHardware), CS8 | CRTSCTS,
                    B115200, 0},
        MappingCase{"Xon/Xoff", Line(57600, 8, NOPARITY, ONESTOPBIT, kXonXoff), CS8, B57600, IXON | IXOFF},
        MappingCase{"250000 through termios2", Line(250000, 8, NOPARITY, ONESTOPBIT), CS8, 0, 0},
        MappingCase{"4000000", Line(4000000, 8, NOPARITY, ONESTOPBIT), CS8, B4000000, 0}),
    [](const testing::TestParamInfo<MappingCase>& info) { return "case" + std::to_string(info.index); });

// Every refusal returns EINVAL. This covers a zero speed, data bits outside 5 to 8, parity codes
// above 4, stop code 3, 1.5 stop bits with anything but 5 data bits, and 2 stop bits with 5 data
// bits.
TEST(DcbMapping, RefusesWhatNoLineCanCarry) {
  struct Refused {
    const char* name;
    DCB dcb;
  } cases[] = {
      {"no speed", Line(0, 8, NOPARITY, ONESTOPBIT)},
      {"4 data bits", Line(9600, 4, NOPARITY, ONESTOPBIT)},
      {"9 data bits", Line(9600, 9, NOPARITY, ONESTOPBIT)},
      {"parity code 5", Line(9600, 8, 5, ONESTOPBIT)},
      {"stop code 3", Line(9600, 8, NOPARITY, 3)},
      {"1.5 stop bits with 8 data bits", Line(9600, 8, NOPARITY, ONE5STOPBITS)},
      {"2 stop bits with 5 data bits", Line(9600, 5, NOPARITY, TWOSTOPBITS)},
  };
  for (const Refused& c : cases)
    EXPECT_EQ(DcbToTermios(c.dcb, Cooked()).Error, EINVAL) << c.name;

  // Equal Xon and Xoff characters are refused only while software flow control is on.
  DCB sameChars = Line(9600, 8, NOPARITY, ONESTOPBIT, kXonXoff);
  sameChars.XoffChar = sameChars.XonChar;
  EXPECT_EQ(DcbToTermios(sameChars, Cooked()).Error, EINVAL);
  sameChars.Flags = kDcbBinary;  // without Xon/Xoff the characters do not matter
  EXPECT_EQ(DcbToTermios(sameChars, Cooked()).Error, 0);
}

TEST(DcbMapping, XonXoffCharactersAndLineControls) {
  DCB dcb = Line(
      9600, 8, NOPARITY, ONESTOPBIT,
      kXonXoff | (DTR_CONTROL_ENABLE << kDcbDtrControlShift) | (RTS_CONTROL_DISABLE << kDcbRtsControlShift));
  dcb.XonChar = 0x01;
  dcb.XoffChar = 0x02;
  // The chosen characters go into VSTART and VSTOP, and DTR enable and RTS disable become levels 1
  // and 0.
  TermiosSettings s = DcbToTermios(dcb, Cooked());
  EXPECT_EQ(s.Tio.c_cc[VSTART], 0x01);
  EXPECT_EQ(s.Tio.c_cc[VSTOP], 0x02);
  EXPECT_EQ(s.DtrLine, 1);
  EXPECT_EQ(s.RtsLine, 0);

  // Handshake and toggle modes leave the lines to the driver (or to nobody, on Linux).
  dcb.Flags = kDcbBinary | (DTR_CONTROL_HANDSHAKE << kDcbDtrControlShift) |
              (RTS_CONTROL_TOGGLE << kDcbRtsControlShift);
  s = DcbToTermios(dcb, Cooked());
  EXPECT_EQ(s.DtrLine, -1);
  EXPECT_EQ(s.RtsLine, -1);
  EXPECT_EQ(s.Tio.c_cflag & CRTSCTS, 0u);
}

// Each line converts to termios and back to the same speed, framing and CTS flow bit. The
// arbitrary speed has to be passed back in for 250000 to survive the trip.
TEST(DcbMapping, TermiosReadsBackAsTheSameLine) {
  const DCB cases[] = {Line(115200, 8, NOPARITY, ONESTOPBIT), Line(9600, 7, EVENPARITY, ONESTOPBIT),
                       Line(2400, 8, MARKPARITY, TWOSTOPBITS), Line(1200, 5, SPACEPARITY, ONE5STOPBITS),
                       Line(38400, 8, ODDPARITY, ONESTOPBIT, kHardware)};
  for (const DCB& dcb : cases) {
    const TermiosSettings s = DcbToTermios(dcb, Cooked());
    const DCB back = TermiosToDcb(s.Tio, s.ArbitrarySpeed);
    EXPECT_EQ(back.BaudRate, dcb.BaudRate);
    EXPECT_EQ(back.ByteSize, dcb.ByteSize);
    EXPECT_EQ(back.Parity, dcb.Parity);
    EXPECT_EQ(back.StopBits, dcb.StopBits);
    EXPECT_EQ(back.Flags & kDcbOutxCtsFlow, dcb.Flags & kDcbOutxCtsFlow);
  }
  const TermiosSettings odd = DcbToTermios(Line(250000, 8, NOPARITY, ONESTOPBIT), Cooked());
  EXPECT_EQ(TermiosToDcb(odd.Tio, odd.ArbitrarySpeed).BaudRate, 250000u);
}

}  // namespace
}  // namespace gsm
