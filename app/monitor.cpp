#include "app/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "app/cp1251.h"
#include "app/gsm_codes.h"
#include "app/log_hand_over.h"
#include "app/position.h"
#include "app/serial_ports_setting.h"

namespace kordan {
namespace {

constexpr int kHighestPort = 16;
constexpr uint32_t kScanFailed = 0x80000000u;
// The read buffer is 1024 bytes and is offered as 1023 characters, so a NUL always ends it.
constexpr uint32_t kReadBufferSize = 1024;
constexpr int32_t kSimMemory = GSM_MEM_SIM;
constexpr int32_t kPolledIndex = 0;

std::string Unsigned(int32_t value) {
  return std::to_string(static_cast<uint32_t>(value));
}

std::string PortName(int number) {
  return "COM" + std::to_string(number);
}

}  // namespace

// Marks a handler's library calls; a handler that finds one already running is skipped.
class Monitor::CallScope {
 public:
  explicit CallScope(bool& flag) : flag_(flag), entered_(!flag) { flag_ = true; }
  ~CallScope() {
    if (entered_) flag_ = false;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool& flag_;
  bool entered_;
};

Monitor::Monitor(MonitorView& view, GsmLibrary& library, ReadingStore& store, Alarm& alarm,
                 std::string pagePath)
    : view_(view),
      library_(library),
      store_(store),
      alarm_(alarm),
      pagePath_(std::move(pagePath)),
      lastLatitude_(kDefaultLatitude),
      lastLongitude_(kDefaultLongitude) {}

template <typename Body>
void Monitor::Handle(Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
}

template <typename Body>
void Monitor::HandleLibraryCall(Body body) {
  CallScope scope(inLibraryCall_);
  if (scope.Entered()) Handle(body);
}

void Monitor::Log(const std::string& line) {
  view_.AppendLog(line);
}

void Monitor::LogResult(const std::string& function, int32_t code) {
  Log(function + ": " + GsmCodeToStr(code));
}

void Monitor::FormCreate() {
  HandleLibraryCall([&] {
    view_.ClearLog();
    LogResult("Gsm_Initialization", library_.Initialization(&SmsNotify, &RingNotify));
    view_.ClearPorts();
    const uint32_t mask = library_.ScanSerialPorts();
    alarm_.SetSound();
    const std::optional<std::vector<int>> ports = LogScan(mask);
    if (!ports) return;
    for (const int n : *ports)
      view_.AddPort(PortName(n), n);
    // A page that cannot be written is reported, but the modem is opened all the same.
    Handle([&] { ShowMapPage(); });
    startUpPort_ = view_.SelectedPort();
    OpenPort(startUpPort_);
  });
}

std::optional<std::vector<int>> Monitor::LogScan(uint32_t mask) {
  if (mask == kScanFailed) {
    LogResult("Gsm_ScanSerialPorts", static_cast<int32_t>(mask));
    // Nothing else says why no port is offered.
    LogSerialPortsFaults();
    return std::nullopt;
  }
  std::vector<int> ports;
  std::string found;
  for (int n = 1; n <= kHighestPort; ++n) {
    if ((mask & (1u << (n - 1))) == 0) continue;
    ports.push_back(n);
    found += (found.empty() ? "" : ",") + PortName(n);
  }
  Log("Gsm_ScanSerialPorts: " + found);
  return ports;
}

void Monitor::LogSerialPortsFaults() {
  if (const char* text = std::getenv(kSerialPortsVariable)) {
    for (const std::string& line : SerialPortsFaults(text))
      Log(line);
  }
}

void Monitor::OpenPort(std::optional<int> port) {
  if (port) {
    LogResult("Gsm_Open", library_.Open(*port, 0));
  } else {
    Log("Не выбран порт");
  }
}

void Monitor::ReopenPort() {
  const std::optional<std::vector<int>> ports = LogScan(library_.ScanSerialPorts());
  if (!ports) return;
  // An adapter that came back under another number is found as the highest port, as at start-up.
  std::optional<int> port;
  if (!ports->empty()) port = ports->back();
  if (startUpPort_ && std::ranges::find(*ports, *startUpPort_) != ports->end()) port = startUpPort_;
  OpenPort(port);
}

std::optional<std::string> Monitor::ReadMessage(int32_t& result) {
  view_.ClearLog();
  std::array<char, kReadBufferSize> buffer{};
  result = library_.ReadFromMemory(kSimMemory, kPolledIndex, buffer.data(), kReadBufferSize - 1);
  if (result == GSM_OK) {
    // The library's own text is kept for the position: one byte is one character, so the fixed character
    // places of the sentence hold whatever letters come before them.
    std::string text(buffer.data());
    Log(Cp1251ToUtf8(text));
    return text;
  }
  if (result == GSM_ERR_NO_MEM) {
    Log(view_.MemTypeText(0) + ": НЕ существует");
  } else {
    LogResult("Gsm_ReadFromMemory", result);
  }
  return std::nullopt;
}

std::exception_ptr Monitor::StoreReading() {
  try {
    store_.Store(view_.LogText());
  } catch (const std::exception&) {
    return std::current_exception();
  }
  return nullptr;
}

void Monitor::Timer2Timer() {
  HandleLibraryCall([&] {
    int32_t result = 0;
    const std::optional<std::string> text = ReadMessage(result);
    const std::exception_ptr storeError = StoreReading();
    // The read text decides, not the box: a callback line that reached the box during the read must not hide
    // a position. A storing error is raised only after the alarm and the map.
    if (text && IsPositionSentence(*text)) {
      if (const std::optional<Position> position = ParsePosition(*text)) {
        view_.SetPosition(position->latitude, position->longitude);
      }
      alarm_.Play();
      if (storeError) {
        Handle([&] { ShowMapPage(); });
      } else {
        ShowMapPage();
      }
    }
    // Before the database's errors: they must not keep the modem from coming back.
    if (result == GSM_ERR_PORT_NOT_OPEN) ReopenPort();
    // The reading waits in the store; the reconnect runs all the same, so that a connection left on a file
    // that was moved or replaced gives way to the file now in place.
    if (storeError) Handle([&] { std::rethrow_exception(storeError); });
    store_.Reconnect();
  });
}

void Monitor::Button1Click() {
  HandleLibraryCall([&] {
    int32_t result = 0;
    const std::optional<std::string> text = ReadMessage(result);
    const std::exception_ptr storeError = StoreReading();
    if (text && IsPositionSentence(*text)) alarm_.Play();
    if (storeError) std::rethrow_exception(storeError);
  });
}

void Monitor::DeleteMessageBtnClick() {
  HandleLibraryCall([&] {
    const int32_t memType = view_.MemTypeIndex();
    const int32_t index = view_.MessIndex();
    const std::string memoryName = view_.MemTypeText(memType);
    const int32_t r = library_.DeleteMessage(memType, index);
    if (r == GSM_OK) {
      Log("[" + Unsigned(index) + "]: удалено");
      int32_t used = 0;
      int32_t total = 0;
      const int32_t r2 = library_.MemoryStatus(memType, &used, &total);
      if (r2 == GSM_OK) {
        Log(memoryName + ": всего " + Unsigned(total) + ", исп.: " + Unsigned(used));
      } else if (r2 == GSM_ERR_NO_MEM) {
        Log(memoryName + ": НЕ существует");
      } else {
        LogResult("Gsm_MemoryStatus", r2);
      }
    } else if (r == GSM_ERR_NO_MEM) {
      Log(memoryName + ": НЕ существует");
    } else {
      LogResult("Gsm_DeleteMessage", r);
    }
  });
}

void Monitor::Button2Click() {
  Handle([&] { ShowMapPage(); });
}

std::string Monitor::CheckedCoordinate(const std::string& text, std::string& lastGood) {
  if (IsCoordinateNumber(text)) lastGood = text;
  return lastGood;
}

void Monitor::HTMLGenerat() {
  PageValues values;
  values.key = FilterMapKey(view_.Key());
  values.latitude = CheckedCoordinate(view_.Latitude(), lastLatitude_);
  values.longitude = CheckedCoordinate(view_.Longitude(), lastLongitude_);
  values.zoom = view_.ZoomIndex();
  values.mapType = view_.MapType();
  pageText_ = GeneratePage(values);
}

void Monitor::ShowMapPage() {
  HTMLGenerat();
  WritePage(pagePath_, pageText_);
  view_.Navigate(pagePath_);
}

}  // namespace kordan
