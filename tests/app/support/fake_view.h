/*
 * Stands in for the main window and the alarm in tests. Each MonitorView method reads or writes a
 * public field, so a test sets its inputs directly and reads back what the program did: log lines,
 * ports, navigations and errors.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/map_page.h"
#include "app/monitor.h"

namespace kordan::test {

// The main window's controls as plain values, with the log box's text rules.
class FakeView final : public MonitorView {
 public:
  std::vector<std::string> log;
  std::vector<std::pair<std::string, int>> ports;
  // Index into ports, or empty when no port is chosen.
  std::optional<size_t> selectedPort;
  std::string latitude = kDefaultLatitude;
  std::string longitude = kDefaultLongitude;
  int zoom = kDefaultZoomIndex;
  std::string mapType = "NORMAL";
  std::string key;
  // -1 means no memory type is chosen.
  int memTypeIndex = -1;
  int messIndex = 0;
  std::vector<std::string> navigations;
  std::vector<std::string> errors;

  void ClearLog() override { log.clear(); }
  void AppendLog(const std::string& line) override { log.push_back(line); }
  // Ends every line, including the last, with CRLF, so an empty log gives an empty string.
  std::string LogText() const override {
    std::string text;
    for (const std::string& line : log)
      text += line + "\r\n";
    return text;
  }
  // Dropping the ports also drops the selection, so SelectedPort then returns nullopt.
  void ClearPorts() override {
    ports.clear();
    selectedPort.reset();
  }
  // Each added port becomes the selected one, so after a refill the last port added is chosen.
  void AddPort(const std::string& caption, int number) override {
    ports.emplace_back(caption, number);
    selectedPort = ports.size() - 1;
  }
  std::optional<int> SelectedPort() const override {
    if (!selectedPort) return std::nullopt;
    return ports[*selectedPort].second;
  }
  std::string Latitude() const override { return latitude; }
  std::string Longitude() const override { return longitude; }
  void SetPosition(const std::string& lat, const std::string& lon) override {
    latitude = lat;
    longitude = lon;
  }
  int ZoomIndex() const override { return zoom; }
  std::string MapType() const override { return mapType; }
  std::string Key() const override { return key; }
  int MemTypeIndex() const override { return memTypeIndex; }
  // Returns an empty string for any index outside 0 to 2, including -1.
  std::string MemTypeText(int index) const override {
    static const char* const kItems[] = {"Память СИМ-карты", "Память аппарата", "Специальная память"};
    return index >= 0 && index < 3 ? kItems[index] : "";
  }
  int MessIndex() const override { return messIndex; }
  void Navigate(const std::string& path) override { navigations.push_back(path); }
  void ShowError(const std::string& message) override { errors.push_back(message); }
};

// Counts how often the sound is set up and played.
class FakeAlarm final : public Alarm {
 public:
  int opens = 0;
  int plays = 0;
  void SetSound() override { ++opens; }
  void Play() override { ++plays; }
};

}  // namespace kordan::test
