#include "app/position.h"

#include <fmt/format.h>

namespace kordan {
namespace {

constexpr std::string_view kSentenceId = "$GPRMC";
constexpr size_t kSentenceLength = 40;

// Character n of the text, counted from 1.
char At(std::string_view text, size_t n) {
  return text[n - 1];
}

bool DigitsAt(std::string_view text, size_t first, size_t last) {
  for (size_t n = first; n <= last; ++n) {
    if (At(text, n) < '0' || At(text, n) > '9') return false;
  }
  return true;
}

int64_t NumberAt(std::string_view text, size_t first, size_t last) {
  int64_t value = 0;
  for (size_t n = first; n <= last; ++n) {
    if (At(text, n) != '.') value = value * 10 + (At(text, n) - '0');
  }
  return value;
}

// Degrees plus minutes given in ten-thousandths, as degrees rounded to six decimals. Integer arithmetic keeps
// the rounding exact: millionths of a degree = minutes * 10^4 * 100 / 60.
std::string Degrees(int64_t degrees, int64_t minutesE4) {
  const int64_t micro = degrees * 1000000 + (minutesE4 * 10 + 3) / 6;
  return fmt::format("{}.{:06}", micro / 1000000, micro % 1000000);
}

}  // namespace

bool IsPositionSentence(std::string_view text) {
  return text.substr(0, kSentenceId.size()) == kSentenceId;
}

std::optional<Position> ParsePosition(std::string_view text) {
  if (text.size() < kSentenceLength) return std::nullopt;
  if (!DigitsAt(text, 19, 22) || At(text, 23) != '.' || !DigitsAt(text, 24, 27)) return std::nullopt;
  if (!DigitsAt(text, 31, 35) || At(text, 36) != '.' || !DigitsAt(text, 37, 40)) return std::nullopt;
  return Position{Degrees(NumberAt(text, 19, 20), NumberAt(text, 21, 27)),
                  Degrees(NumberAt(text, 31, 33), NumberAt(text, 34, 40))};
}

}  // namespace kordan
