// Only the kernel's own termios headers here: glibc's <termios.h> declares a struct of the same name that
// lacks termios2, so the two cannot meet in one file.
#include "gsm/platform/termios_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <iterator>

namespace gsm {
namespace {

struct SpeedEntry {
  uint32_t baud;
  uint32_t code;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

uint32_t StandardSpeedCode(uint32_t baud) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baud == baud) return entry.code;
  }
  return 0;
}

uint32_t BaudOfSpeedCode(uint32_t code) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.code == code) return entry.baud;
  }
  return 0;
}

bool HasArbitrarySpeed(uint32_t cflag) {
  return (cflag & CBAUD) == BOTHER;
}

bool SetArbitrarySpeed(int fd, uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag = (tio.c_cflag & ~CBAUD) | BOTHER;
  tio.c_cflag &= ~(CBAUD << IBSHIFT);  // input speed follows the output speed
  tio.c_ospeed = baud;
  tio.c_ispeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

uint32_t ReadArbitrarySpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

}  // namespace gsm
