// scripted_modem: serves one scripted GSM modem on a pseudo-terminal until SIGINT or SIGTERM, for scripts
// and for trying the library or the program without hardware.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/scripted_modem.h"

namespace {

// Printed to stderr whenever parsing fails, which includes --help, since ParseOptions does not
// recognise it.
constexpr const char* kUsage = R"(usage: scripted_modem [options]

Serves a GSM modem on a new pseudo-terminal. Prints the slave path on the first line and the
GSM_SERIAL_PORTS value that maps the COM number to it on the second, then answers AT commands
until SIGINT or SIGTERM.

options:
  --port N            COM number for the printed mapping (default 3)
  --seed FILE         stores messages from FILE (format below)
  --pin PIN           the SIM asks for PIN before it is ready
  --no-echo           echo off after power-on and ATZ
  --empty-slot-error  AT+CMGR of an empty slot answers +CMS ERROR: 321 instead of OK
  --verbose           every command line received goes to stderr
  --help

seed file: one entry a line, '#' starts a comment
  first-index <0|1>                       where indexes start (0 lets message 0 exist)
  capacity <memory> <count>               adds a memory or changes its capacity (SM 20, ME 50, SR 10)
  <memory> <index> pdu <hex>              a stored PDU
  <memory> <index> text <sender> <text>   an SMS-DELIVER in the 7-bit alphabet; text to the end of the line

example, the position message the program reads as message 0 of the SIM (the program takes the
latitude from characters 19-27 and the longitude from characters 31-40 of the text, so the time
keeps its ".0" and the minutes four decimals):
  first-index 0
  SM 0 text +79161234567 $GPRMC,123519.0,A,5545.1234,N,03737.1190,E,000.0,000.0,170324,,,A*6C

then, for instance:
  GSM_SERIAL_PORTS=3=/dev/pts/7 ./Kordan
)";

struct Options {
  uint32_t Port = 3;
  std::string Seed;
  std::string Pin;
  bool NoEcho = false;
  bool EmptySlotError = false;
  bool Verbose = false;
};

// Returns false on any unknown word, and on a valued option given as the last argument, because
// hasValue is then false and the chain falls through to the final else.
bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--port" && hasValue) {
      // strtoul gives 0 for text that is not a number, so "--port abc" is refused along with
      // "--port 0".
      options.Port = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      if (options.Port == 0) return false;
    } else if (arg == "--seed" && hasValue) {
      options.Seed = argv[++i];
    } else if (arg == "--pin" && hasValue) {
      options.Pin = argv[++i];
    } else if (arg == "--no-echo") {
      options.NoEcho = true;
    } else if (arg == "--empty-slot-error") {
      options.EmptySlotError = true;
    } else if (arg == "--verbose") {
      options.Verbose = true;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the whole file unchanged; false only when it cannot be opened, and an empty file yields
// empty text.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    // Only argv[1] is checked, so "--help" exits 0 while "--port 3 --help" exits 2.
    return argc > 1 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  std::string seed;
  // With no --seed the text stays empty, and SeedModem takes it as having no lines, so no fault is
  // reported.
  if (!options.Seed.empty() && !ReadFile(options.Seed, seed)) {
    std::fprintf(stderr, "scripted_modem: cannot read %s\n", options.Seed.c_str());
    return 1;
  }

  // The signals wait for the main thread; the modem's thread, started below, inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // This must come before the modem is constructed: a thread without the mask could receive SIGINT
  // itself, and its default action would end the process before sigtimedwait sees it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  gsm::test::ScriptedModem modem(options.Port);
  if (const std::string fault = gsm::test::SeedModem(modem, seed); !fault.empty()) {
    std::fprintf(stderr, "scripted_modem: %s: %s\n", options.Seed.c_str(), fault.c_str());
    return 1;
  }
  // The SIM then allows the header's default of three wrong entries before asking for its PUK.
  if (!options.Pin.empty()) modem.RequirePin(options.Pin);
  if (options.NoEcho) modem.SetEcho(false);
  if (options.EmptySlotError) modem.SetEmptySlotReply(gsm::test::EmptySlotReply::Error321);

  // The slave path comes first and the mapping second, so scripts can read them by line.
  std::printf("%s\nGSM_SERIAL_PORTS=%s\n", modem.SlavePath().c_str(), modem.PortMapEntry().c_str());
  // A flush is needed because stdout to a pipe is block-buffered, and a script waiting for these
  // lines would otherwise stall.
  std::fflush(stdout);

  const timespec slice{0, 200 * 1000 * 1000};
  size_t shown = 0;
  // sigtimedwait returns -1 after each 200 ms slice and the signal number once SIGINT or SIGTERM
  // arrives. shown carries over between slices, so each command line is printed once, in order.
  while (sigtimedwait(&stopSignals, nullptr, &slice) < 0) {
    if (!options.Verbose) continue;
    const std::vector<std::string> commands = modem.Commands();
    for (; shown < commands.size(); ++shown)
      std::fprintf(stderr, "> %s\n", commands[shown].c_str());
  }
  return 0;
}
