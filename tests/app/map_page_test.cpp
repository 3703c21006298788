/*
 * Tests the map page helpers. GeneratePage builds a fixed twenty-line HTML page from PageValues.
 * FilterMapKey and IsCoordinateNumber decide which typed text may enter the page, and WritePage
 * replaces the page file. The last test covers AlarmSoundPath, which picks the alarm's sound file.
 * Lines splits a page on CR LF so that each generated line can be compared on its own.
 */
#include "app/map_page.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/alarm.h"

namespace kordan {
namespace {

// A bare LF stays inside its line. Any text after the last CR LF fails the calling test, so a page
// without a final terminator is caught.
std::vector<std::string> Lines(const std::string& page) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = page.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(page.substr(start, end - start));
  }
  EXPECT_EQ(start, page.size()) << "text after the last CR LF";
  return lines;
}

TEST(MapPageTest, TwentyLinesEachEndedByCrLf) {
  // Braced fields in order: key, latitude, longitude, zoom, map type name.
  PageValues values{"AIzaSyA-key_1", "55.752057", "37.618650", 10, "NORMAL"};
  const std::vector<std::string> lines = Lines(GeneratePage(values));
  const std::vector<std::string> expected = {
      R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" )"
      R"("http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">)",
      R"(<html xmlns="http://www.w3.org/1999/xhtml" xmlns:v="urn:schemas-microsoft-com:vml">)",
      "<head>",
      R"(<meta http-equiv="content-type" content="text/html; charset=utf-8"/>)",
      "<title>Google Maps JavaScript API Example: Simple Map</title>",
      R"(<script src="https://maps.googleapis.com/maps/api/js?key=AIzaSyA-key_1")",
      R"(type="text/javascript"></script>)",
      R"(<script type="text/javascript">)",
      "function initialize() {",
      "if (window.google && google.maps) {",
      R"(var map = new google.maps.Map(document.getElementById("map_canvas"));)",
      R"(map.setOptions({center: new google.maps.LatLng(55.752057,37.618650), zoom: 10, mapTypeId: "roadmap"});)",
      "  }",
      " }",
      "</script>",
      "</head>",
      R"html(<body onload="initialize()">)html",
      R"(<div id="map_canvas" style="width: 800px; height: 600px"></div>)",
      "</body>",
      "</html>",
  };
  // ASSERT stops the test on a wrong count, so lines[i] below is never read past the end.
  ASSERT_EQ(lines.size(), 20u);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

TEST(MapPageTest, ZoomAndMapTypeReachTheCentreLine) {
  const struct {
    int zoom;
    const char* type;
    const char* line12;
  } cases[] = {
      {0, "SATELLITE",
       "map.setOptions({center: new google.maps.LatLng(1,2), zoom: 0, mapTypeId: \"satellite\"});"},
      {19, "HYBRID",
       "map.setOptions({center: new google.maps.LatLng(1,2), zoom: 19, mapTypeId: \"hybrid\"});"},
      {5, "PHYSICAL",
       "map.setOptions({center: new google.maps.LatLng(1,2), zoom: 5, mapTypeId: \"terrain\"});"},
  };
  for (const auto& c : cases) {
    // Index 11 is the twelfth line, the setOptions call. Each upper-case type name becomes a
    // lower-case mapTypeId, with PHYSICAL becoming terrain, and the empty key leaves this line
    // unchanged.
    EXPECT_EQ(Lines(GeneratePage({"", "1", "2", c.zoom, c.type}))[11], c.line12);
  }
}

TEST(MapPageTest, AKeyWithAnyCharacterOutsideTheAllowedSetIsLeftOut) {
  const struct {
    const char* key;
    const char* kept;
  } cases[] = {
      {"", ""},
      {"ABCxyz019-_", "ABCxyz019-_"},
      {"abc\"><script>alert(1)</script>", ""},
      {"abc&callback=evil", ""},
      {"abc def", ""},
      {"ключ", ""},
      {"abc\r\n", ""},
  };
  // The rule covers the whole key. A single character outside ASCII letters, digits, '-' and '_'
  // empties the key instead of being stripped, so "abc def" gives "" and not "abcdef".
  for (const auto& c : cases)
    EXPECT_EQ(FilterMapKey(c.key), c.kept) << c.key;
}

TEST(MapPageTest, OnlyAPlainDecimalNumberCountsAsACoordinate) {
  // Accepted form: an optional sign, at least one digit, and, if there is a point, at least one
  // digit after it.
  for (const char* number : {"55.753709", "0", "-3.5", "+12", "131.000000"}) {
    EXPECT_TRUE(IsCoordinateNumber(number)) << number;
  }
  for (const char* other :
       {"", "-", ".5", "5.", "1e3", "55,75", " 55", "1);alert(1", "NaN", "--1", "1.2.3"}) {
    // Rejected: empty text, a bare sign, a leading or trailing point, an exponent, a comma, a
    // space, letters, and repeated signs or points.
    EXPECT_FALSE(IsCoordinateNumber(other)) << other;
  }
}

TEST(MapPageTest, WritePageReplacesTheFileAndRaisesWhenItCannot) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("ZEFMaps.html").toStdString();
  WritePage(path, "first, longer text");
  WritePage(path, "second");
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The shorter second write leaves only "second", so the file is truncated, not written over in
  // place.
  EXPECT_EQ(file.readAll().toStdString(), "second");
  // A path in a folder that does not exist makes WritePage throw std::runtime_error.
  EXPECT_THROW(WritePage(dir.filePath("missing/ZEFMaps.html").toStdString(), "x"), std::runtime_error);
}

TEST(AlarmSoundPathTest, SoundWavWithoutAnArgumentElseTheNamedFileInTheSystemSoundFolder) {
  // No argument or an empty one gives the relative name Sound.wav. Any other name is joined under
  // /usr/share/sounds, or under the folder given as a second argument.
  EXPECT_EQ(AlarmSoundPath(std::nullopt), "Sound.wav");
  EXPECT_EQ(AlarmSoundPath(""), "Sound.wav");
  EXPECT_EQ(AlarmSoundPath("alarm.oga"), "/usr/share/sounds/alarm.oga");
  EXPECT_EQ(AlarmSoundPath("freedesktop/stereo/bell.oga"), "/usr/share/sounds/freedesktop/stereo/bell.oga");
  EXPECT_EQ(AlarmSoundPath("x.wav", "/opt/sounds"), "/opt/sounds/x.wav");
}

}  // namespace
}  // namespace kordan
