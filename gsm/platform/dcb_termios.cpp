/*
 * Translates between a DCB and a termios record in both directions. DcbToTermios validates the DCB
 * first, then starts from the current termios, forces raw mode and adds the DCB's framing, flow
 * control and Xon/Xoff characters. A speed with no standard code, and the DTR and RTS levels, come
 * back as separate fields. TermiosToDcb rebuilds a DCB from what termios records and fills in
 * fixed values for the rest.
 */
#include "gsm/platform/dcb_termios.h"

#include <cerrno>

#include "gsm/platform/termios_speed.h"

namespace gsm {
namespace {

// Returns the errno value for the first field that is out of range, or 0 when every field passes.
int ValidationError(const DCB& dcb) {
  if (dcb.BaudRate == 0) return EINVAL;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return EINVAL;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return EINVAL;
  // termios reads CSTOPB as 1.5 stop bits with 5 data bits and as 2 otherwise.
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return EINVAL;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return EINVAL;
  // Software flow control in either direction needs distinct start and stop characters.
  if ((dcb.Flags & (kDcbOutX | kDcbInX)) != 0 && dcb.XonChar == dcb.XoffChar) return EINVAL;
  return 0;
}

tcflag_t SizeFlag(uint8_t byteSize) {
  switch (byteSize) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// With VMIN and VTIME at 0 a read returns at once with whatever is waiting, possibly nothing;
// CLOCAL makes the line ignore modem control, and CREAD enables the receiver.
void MakeRaw(termios& tio) {
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK |
                   IGNPAR | IUCLC | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
}

}  // namespace

TermiosSettings DcbToTermios(const DCB& dcb, const termios& current) {
  TermiosSettings out;
  out.Error = ValidationError(dcb);
  if (out.Error != 0) return out;

  termios& tio = out.Tio;
  // Starting from the current record keeps the fields the DCB has no say in.
  tio = current;
  MakeRaw(tio);
  tio.c_cflag |= SizeFlag(dcb.ByteSize);
  switch (dcb.Parity) {
    case ODDPARITY:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tio.c_cflag |= PARENB;
      break;
    case MARKPARITY:
      // Mark and space parity are both PARENB plus CMSPAR, told apart by PARODD.
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if ((dcb.Flags & kDcbParity) != 0 && dcb.Parity != NOPARITY) tio.c_iflag |= INPCK;
  // Both 1.5 and 2 stop bits map to CSTOPB; validation has already paired each with the byte size
  // under which termios reads CSTOPB that way.
  if (dcb.StopBits != ONESTOPBIT) tio.c_cflag |= CSTOPB;
  if ((dcb.Flags & kDcbOutxCtsFlow) != 0 || RtsControl(dcb) == RTS_CONTROL_HANDSHAKE) tio.c_cflag |= CRTSCTS;
  if ((dcb.Flags & kDcbOutX) != 0) tio.c_iflag |= IXON;
  if ((dcb.Flags & kDcbInX) != 0) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);

  const uint32_t code = StandardSpeedCode(dcb.BaudRate);
  // A code of 0 means the rate has no Bnnn constant: the termios speed is left as it was, and the
  // rate goes out in ArbitrarySpeed.
  if (code != 0) {
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
  } else {
    out.ArbitrarySpeed = dcb.BaudRate;
  }

  const uint32_t dtr = DtrControl(dcb);
  // Handshake and toggle modes leave the line field at -1, so that line is not touched.
  if (dtr == DTR_CONTROL_ENABLE) out.DtrLine = 1;
  if (dtr == DTR_CONTROL_DISABLE) out.DtrLine = 0;
  const uint32_t rts = RtsControl(dcb);
  if (rts == RTS_CONTROL_ENABLE) out.RtsLine = 1;
  if (rts == RTS_CONTROL_DISABLE) out.RtsLine = 0;
  return out;
}

DCB TermiosToDcb(const termios& tio, uint32_t arbitrarySpeed) {
  DCB dcb;
  dcb.BaudRate = arbitrarySpeed != 0 ? arbitrarySpeed : BaudOfSpeedCode(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  if ((tio.c_cflag & PARENB) != 0) {
    const bool odd = (tio.c_cflag & PARODD) != 0;
    if ((tio.c_cflag & CMSPAR) != 0) {
      dcb.Parity = odd ? MARKPARITY : SPACEPARITY;
    } else {
      dcb.Parity = odd ? ODDPARITY : EVENPARITY;
    }
  }
  if ((tio.c_cflag & CSTOPB) != 0) dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;

  // termios keeps no DTR setting, so every DCB read back reports DTR enabled, and binary mode is
  // always set.
  dcb.Flags = kDcbBinary | (DTR_CONTROL_ENABLE << kDcbDtrControlShift);
  if ((tio.c_iflag & INPCK) != 0) dcb.Flags |= kDcbParity;
  if ((tio.c_cflag & CRTSCTS) != 0) {
    dcb.Flags |= kDcbOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << kDcbRtsControlShift);
  } else {
    dcb.Flags |= RTS_CONTROL_ENABLE << kDcbRtsControlShift;
  }
  if ((tio.c_iflag & IXON) != 0) dcb.Flags |= kDcbOutX;
  if ((tio.c_iflag & IXOFF) != 0) dcb.Flags |= kDcbInX;
  dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  return dcb;
}

}  // namespace gsm
