// The position of a "$GPRMC" sentence, read from its fixed character positions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kordan {

struct Position {
  std::string latitude;  // decimal degrees, six decimals, '.' as separator
  std::string longitude;
};

// True when the text starts with "$GPRMC" (case-sensitive).
bool IsPositionSentence(std::string_view text);

// The position in a sentence whose latitude field is characters 19-27 (ddmm.mmmm) and longitude field
// characters 31-40 (dddmm.mmmm), counted from 1; nullopt when a digit or a point is not where it must be.
// Hemisphere letters are not read: the window shows north and east.
std::optional<Position> ParsePosition(std::string_view text);

}  // namespace kordan
