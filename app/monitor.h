// The main window's logic: start-up, the poll, the read and delete buttons, storing a reading, the position,
// the alarm and the map page. The window is a thin shell that implements MonitorView and calls these
// handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/alarm.h"
#include "app/gsm_library.h"
#include "app/map_page.h"
#include "app/reading_store.h"

namespace kordan {

// What the logic reads from and writes to the window's controls. Texts are UTF-8.
class MonitorView {
 public:
  virtual ~MonitorView() = default;

  // The log box.
  virtual void ClearLog() = 0;
  virtual void AppendLog(const std::string& line) = 0;
  // Every line followed by CR LF.
  virtual std::string LogText() const = 0;

  // The port list: an added item is selected.
  virtual void ClearPorts() = 0;
  virtual void AddPort(const std::string& caption, int number) = 0;
  virtual std::optional<int> SelectedPort() const = 0;

  virtual std::string Latitude() const = 0;
  virtual std::string Longitude() const = 0;
  virtual void SetPosition(const std::string& latitude, const std::string& longitude) = 0;
  virtual int ZoomIndex() const = 0;
  virtual std::string MapType() const = 0;
  virtual std::string Key() const = 0;

  // The hidden memory-type list and message index of the delete button; text of item i, empty when i is no
  // item.
  virtual int MemTypeIndex() const = 0;
  virtual std::string MemTypeText(int index) const = 0;
  virtual int MessIndex() const = 0;

  virtual void Navigate(const std::string& pagePath) = 0;
  // The standard error box; must not wait for the user.
  virtual void ShowError(const std::string& message) = 0;
};

class Monitor {
 public:
  Monitor(MonitorView& view, GsmLibrary& library, ReadingStore& store, Alarm& alarm,
          std::string pagePath = kPageFileName);

  // The creation handler: binds the library, lists the ports, sets up the alarm, shows the map page and opens
  // the highest port found.
  void FormCreate();
  // The 30-second timer: reads message 0 of the SIM, stores it, and on a position moves the map. A read that
  // finds the port closed (the modem unplugged and plugged in again) opens the port again for the next poll.
  void Timer2Timer();
  // "Считать смс": reads and stores like the poll; on a position only sounds the alarm.
  void Button1Click();
  // "Удалить СМС".
  void DeleteMessageBtnClick();
  // "Считать карту", a zoom or a map type chosen: each shows the map page again.
  void Button2Click();
  void ZoomSelect() { Button2Click(); }
  void MapTypeSelect() { Button2Click(); }

  const std::string& PageText() const { return pageText_; }

 private:
  class CallScope;

  void Log(const std::string& line);
  void LogResult(const std::string& function, int32_t code);
  // Steps shared by the poll and the read button; returns the read text, in Windows-1251, when the read
  // succeeded.
  std::optional<std::string> ReadMessage(int32_t& result);
  // Logs a scan's result; the ports found, in rising order, or nullopt when the list could not be read.
  std::optional<std::vector<int>> LogScan(uint32_t mask);
  // A line for each entry of GSM_SERIAL_PORTS that the library cannot read.
  void LogSerialPortsFaults();
  // Opens the port, or logs that none is chosen.
  void OpenPort(std::optional<int> port);
  // Scans again and opens the port chosen at start-up, or the highest port found when it is gone.
  void ReopenPort();
  // Stores the box; a failure is kept for the caller to raise after the alarm.
  std::exception_ptr StoreReading();
  // Builds the page text from the key, the checked coordinates, the zoom and the map type.
  void HTMLGenerat();
  // Generate, save, navigate.
  void ShowMapPage();
  std::string CheckedCoordinate(const std::string& text, std::string& lastGood);
  // Runs a handler; an error it raises goes to the error box.
  template <typename Body>
  void Handle(Body body);
  // Handle for a handler that calls the library: skipped while another handler is inside a call.
  template <typename Body>
  void HandleLibraryCall(Body body);

  MonitorView& view_;
  GsmLibrary& library_;
  ReadingStore& store_;
  Alarm& alarm_;
  std::string pagePath_;
  std::string pageText_;
  std::string lastLatitude_;
  std::string lastLongitude_;
  // The port start-up chose to open; none when it found none.
  std::optional<int> startUpPort_;
  // True while a handler is inside a library call: the library runs the GUI thread's events while it waits,
  // and a poll, read or delete arriving then is skipped instead of nesting a second call into the first.
  bool inLibraryCall_ = false;
};

}  // namespace kordan
