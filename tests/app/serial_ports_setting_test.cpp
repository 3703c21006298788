/*
 * Checks SerialPortsFaults, which turns a GSM_SERIAL_PORTS value into one line for each entry it
 * cannot read, against a table of texts. It also checks that Gsm_ScanSerialPorts returns
 * 0x80000000u for exactly those texts that get at least one line.
 */
#include "app/serial_ports_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gsm/modem/gsm_api.h"
#include "tests/support/scoped_env.h"

namespace kordan {
namespace {

const std::string kForm = "\" не прочитана, нужен вид \"3=/dev/ttyUSB0\", номер от 1 до 65535";

// The expected line for one unread entry, ending with the expected form and range.
std::string Unread(const std::string& entry) {
  return "GSM_SERIAL_PORTS: запись \"" + entry + kForm;
}

// Entries are split on ';'; spaces around parts are allowed and empty entries are skipped. A
// number must be 1 to 65535 with '=' and a path, and a second entry for the same port is refused.
const struct {
  const char* text;
  std::vector<std::string> lines;
} kCases[] = {
    {"3=/dev/ttyUSB0", {}},
    {" 3 = /dev/ttyUSB0 ;; 7=/dev/pts/4;", {}},
    {"", {}},
    {"65535=/dev/ttyUSB0", {}},
    {"/dev/ttyUSB0", {Unread("/dev/ttyUSB0")}},
    {"3=/dev/ttyUSB0;/dev/ttyUSB1", {Unread("/dev/ttyUSB1")}},
    {"COM3=/dev/ttyUSB0", {Unread("COM3=/dev/ttyUSB0")}},
    {"0=/dev/ttyUSB0", {Unread("0=/dev/ttyUSB0")}},
    {"65536=/dev/ttyUSB0", {Unread("65536=/dev/ttyUSB0")}},
    {"-3=/dev/ttyUSB0", {Unread("-3=/dev/ttyUSB0")}},
    {"3=", {Unread("3=")}},
    {"=/dev/ttyUSB0", {Unread("=/dev/ttyUSB0")}},
    {"3:/dev/ttyUSB0, 7=/dev/pts/4", {Unread("3:/dev/ttyUSB0, 7=/dev/pts/4")}},
    {"3=/dev/a;x;3=/dev/b",
     {Unread("x"), "GSM_SERIAL_PORTS: запись \"3=/dev/b\" не прочитана, порт 3 уже назван"}},
};

TEST(SerialPortsFaultsTest, EachEntryTheLibraryCannotReadGetsALineNamingItAndTheFormExpected) {
  for (const auto& c : kCases)
    EXPECT_EQ(SerialPortsFaults(c.text), c.lines) << c.text;
}

// The program reads the variable on its own: its lines come for the very maps the library refuses.
TEST(SerialPortsFaultsTest, TheLibraryListsNoPortForExactlyTheMapsThatGetALine) {
  for (const auto& c : kCases) {
    // Sets the variable for this case only and restores it on scope exit.
    const gsm::test::ScopedEnv ports("GSM_SERIAL_PORTS", c.text);
    EXPECT_EQ(Gsm_ScanSerialPorts() == 0x80000000u, !c.lines.empty()) << c.text;
  }
}

}  // namespace
}  // namespace kordan
