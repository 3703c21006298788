// The map page: a fixed 20-line template filled with the map key, the centre, the zoom level and the map
// type.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kordan {

// The page file, in the current directory.
inline constexpr const char* kPageFileName = "ZEFMaps.html";

inline constexpr const char* kDefaultLatitude = "55.753709";
inline constexpr const char* kDefaultLongitude = "37.619867";
inline constexpr int kDefaultZoomIndex = 10;

// The zoom list's captions; an item's index is the map's zoom level.
extern const std::array<const char*, 20> kZoomCaptions;
// The map-type list's items.
extern const std::array<const char*, 4> kMapTypes;

struct PageValues {
  std::string key;
  std::string latitude;
  std::string longitude;
  int zoom = kDefaultZoomIndex;
  std::string mapType;
};

// The key when it holds only A-Z, a-z, 0-9, '-' and '_'; otherwise an empty key, so nothing else can reach
// the page's script address.
std::string FilterMapKey(std::string_view key);

// True for a plain decimal number ("55.75", "-3", "+0.5"): the only coordinate text that may enter the
// script.
bool IsCoordinateNumber(std::string_view text);

// The map service's type for an item of the map-type list ("NORMAL" is "roadmap").
std::string MapTypeId(std::string_view mapType);

// The page text, every line ended by CR LF. The values are put in as given: callers pass checked ones.
std::string GeneratePage(const PageValues& values);

// Replaces the page file with the text; throws std::runtime_error when it cannot be written.
void WritePage(const std::string& path, const std::string& text);

}  // namespace kordan
