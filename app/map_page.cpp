/*
 * Builds the map page from a fixed template and writes it to a file. FilterMapKey and
 * IsCoordinateNumber decide which user text may enter the page, and MapTypeId turns a list item
 * into the service's type name. GeneratePage inserts the values unchecked, and WritePage replaces
 * the file.
 */
#include "app/map_page.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kordan {

const std::array<const char*, 20> kZoomCaptions = {
    "10000 KM 5000  mi",        "5000   KM 2000  mi",       "2000   KM 2000  mi",
    "1000   KM 1000  mi",       "500     KM 500    mi",     "200     KM 200    mi",
    "200     KM 100    mi",     "100     KM 50      mi",    "50       KM 20      mi",
    "20       KM 10      mi",   "10       KM 5        mi",  "5         KM 2        mi",
    "2         KM 2        mi", "1         KM 1        mi", "500  M  2000    pieds",
    "200  M  1000    pieds",    "200  M  500      pieds",   "100  M  200      pieds",
    "50    M 100       pieds",  "20    M 50         pieds",
};

const std::array<const char*, 4> kMapTypes = {"NORMAL", "SATELLITE", "HYBRID", "PHYSICAL"};

// One disallowed character rejects the whole key rather than being stripped, so "ab;c" gives an
// empty key.
std::string FilterMapKey(std::string_view key) {
  for (char c : key) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return {};
  }
  return std::string(key);
}

// Accepts an optional sign, at least one digit, and an optional point that must be followed by a
// digit. "12.", ".5", "1e5" and " 1" all fail.
bool IsCoordinateNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i, ++digits;
  if (digits == 0) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t decimals = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i, ++decimals;
    if (decimals == 0) return false;
  }
  return i == text.size();
}

std::string MapTypeId(std::string_view mapType) {
  if (mapType == "SATELLITE") return "satellite";
  if (mapType == "HYBRID") return "hybrid";
  if (mapType == "PHYSICAL") return "terrain";
  // Any other text, including an empty one, gives roadmap.
  return "roadmap";
}

std::string GeneratePage(const PageValues& v) {
  const char* const kEol = "\r\n";
  std::string page;
  auto line = [&](const std::string& text) { page += text + kEol; };
  line(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" )"
       R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)");
  line(R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:v="urn:schemas-microsoft-com:vml">)");
  line("<head>");
  line(R"(<meta http-equiv="content-type" content="text/html; charset=utf-8"/>)");
  line("<title>Google Maps JavaScript API Example: Simple Map</title>");
  // The key is placed inside the quoted src attribute, which is why only a filtered key may be
  // passed.
  line(R"(<script src="https://maps.googleapis.com/maps/api/js?key=)" + v.key + "\"");
  line(R"(type="text/javascript"></script>)");
  line(R"(<script type="text/javascript">)");
  line("function initialize() {");
  line("if (window.google && google.maps) {");
  line(R"(var map = new google.maps.Map(document.getElementById("map_canvas"));)");
  // Coordinates enter the script as raw number text, so they must pass IsCoordinateNumber. Zoom is
  // printed as an integer: 10 gives "zoom: 10".
  line("map.setOptions({center: new google.maps.LatLng(" + v.latitude + "," + v.longitude +
       "), zoom: " + std::to_string(v.zoom) + ", mapTypeId: \"" + MapTypeId(v.mapType) + "\"});");
  line("  }");
  line(" }");
  line("</script>");
  line("</head>");
  line(R"html(<body onload="initialize()">)html");
  line(R"(<div id="map_canvas" style="width: 800px; height: 600px"></div>)");
  line("</body>");
  line("</html>");
  return page;
}

void WritePage(const std::string& path, const std::string& text) {
  // Binary mode writes the CR LF line ends as they are, with no newline translation.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing is checked too, because buffered text may fail to be written only when the file is
  // closed.
  if (file) file.close();
  if (!file) {
    throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
  }
}

}  // namespace kordan
