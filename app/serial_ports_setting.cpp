/*
 * Splits the variable's text on ';' and trims each entry. Each non-empty entry is checked with
 * PortNumber, giving one log line for each unreadable entry. A set of the numbers seen so far
 * catches repeats.
 */
#include "app/serial_ports_setting.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

namespace kordan {
namespace {

constexpr const char* kExample = "3=/dev/ttyUSB0";
constexpr uint32_t kHighestPortNumber = 65535;

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// The port number of an entry, when the library reads one there.
std::optional<uint32_t> PortNumber(std::string_view entry) {
  const size_t equals = entry.find('=');
  // An entry with no '=', or with only spaces after it such as "3= ", fails here.
  if (equals == std::string_view::npos || Trimmed(entry.substr(equals + 1)).empty()) return std::nullopt;
  const std::string_view digits = Trimmed(entry.substr(0, equals));
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars must use up the whole trimmed text, so "3x" and "+3" fail, and so does a value too
  // large for uint32.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (number == 0 || number > kHighestPortNumber) return std::nullopt;
  return number;
}

std::string Line(std::string_view entry, const std::string& why) {
  return std::string(kSerialPortsVariable) + ": запись \"" + std::string(entry) + "\" не прочитана, " + why;
}

}  // namespace

std::vector<std::string> SerialPortsFaults(std::string_view text) {
  std::vector<std::string> lines;
  std::set<uint32_t> named;
  while (!text.empty()) {
    // With no ';' left, find gives npos and min takes the rest. remove_prefix is clamped, so the
    // last entry leaves text empty.
    const size_t end = std::min(text.find(';'), text.size());
    const std::string_view entry = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (entry.empty()) continue;
    const std::optional<uint32_t> number = PortNumber(entry);
    if (!number) {
      lines.push_back(Line(entry, "нужен вид \"" + std::string(kExample) + "\", номер от 1 до 65535"));
    } else if (!named.insert(*number).second) {
      lines.push_back(Line(entry, "порт " + std::to_string(*number) + " уже назван"));
    }
  }
  return lines;
}

}  // namespace kordan
