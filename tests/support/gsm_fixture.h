// The modem component on the real port component, opened on the scripted modem's pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gsm/comm/custom_serial_comm.h"
#include "gsm/modem/gsm.h"
#include "tests/support/recording_log.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/service_until.h"

namespace gsm::test {

// What the component's events reported, from whichever thread fired them.
class EventRecord {
 public:
  struct Sms {
    std::string Mem;
    int32_t Index = 0;
    bool Present = false;  // a record came with the event
    bool Empty = true;
    std::string Number;
    std::u16string Text;
    int32_t Reference = 0;
    int32_t PartNumber = 0;
    bool OnTestThread = false;
  };

  void Attach(TvqGsm& gsm, bool withSms) {
    const std::thread::id testThread = std::this_thread::get_id();
    gsm.OnAfterInit = [this](TObject*) { ++afterInit; };
    gsm.OnGsmError = [this](TObject*, const std::string& data) { Add(errors, data); };
    gsm.OnRing = [this](TObject*, const std::string& data) { Add(rings, data); };
    if (!withSms) return;
    gsm.OnSmsReceived = [this, testThread](TObject*, const std::string& mem, int32_t id,
                                           const TvqPduSms* sms) {
      Add(received, Describe(mem, id, sms, testThread));
    };
    gsm.OnSmsSent = [this, testThread](TObject*, const std::string& line, int32_t id, const TvqPduSms* sms) {
      Add(sent, Describe(line, id, sms, testThread));
    };
  }

  // The diagnostics' reports: each line's command and reply, then the end as two empty texts.
  void AttachDiagnostics(TvqGsm& gsm) {
    gsm.OnDiagnostic = [this](TObject*, const std::string& at, const std::string& reply, bool&) {
      Add(diagnostics, std::make_pair(at, reply));
    };
  }
  void CountStateChanges(TvqGsm& gsm) {
    gsm.OnGsmChangeState = [this](TObject*) { ++stateChanges; };
  }
  // What a handler that a test sets itself notes.
  void Note(std::string text) { Add(notes, std::move(text)); }
  // Lets go of the component's handlers, which may point here or at the fixture: it outlives both.
  static void Detach(TvqGsm& gsm) {
    gsm.OnAfterInit = nullptr;
    gsm.OnGsmError = nullptr;
    gsm.OnRing = nullptr;
    gsm.OnSmsReceived = nullptr;
    gsm.OnSmsSent = nullptr;
    gsm.OnGsmChangeState = nullptr;
    gsm.OnDiagnostic = nullptr;
  }

  template <typename T>
  std::vector<T> Get(const std::vector<T>& list) const {
    std::lock_guard lock(mutex_);
    return list;
  }
  std::vector<std::string> Errors() const { return Get(errors); }
  std::vector<std::string> Rings() const { return Get(rings); }
  std::vector<Sms> Received() const { return Get(received); }
  std::vector<Sms> Sent() const { return Get(sent); }
  std::vector<std::pair<std::string, std::string>> Diagnostics() const { return Get(diagnostics); }
  std::vector<std::string> Notes() const { return Get(notes); }

  std::atomic<int> afterInit{0};
  std::atomic<int> stateChanges{0};

 private:
  static Sms Describe(const std::string& mem, int32_t id, const TvqPduSms* sms, std::thread::id testThread) {
    Sms s;
    s.Mem = mem;
    s.Index = id;
    s.OnTestThread = std::this_thread::get_id() == testThread;
    if (sms != nullptr) {
      s.Present = true;
      s.Empty = sms->Empty;
      s.Number = sms->Number;
      s.Text = sms->Text;
      s.Reference = sms->Reference;
      s.PartNumber = sms->PartNumber;
    }
    return s;
  }
  template <typename T>
  void Add(std::vector<T>& list, T value) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(value));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> errors;
  std::vector<std::string> rings;
  std::vector<Sms> received;
  std::vector<Sms> sent;
  std::vector<std::pair<std::string, std::string>> diagnostics;
  std::vector<std::string> notes;
};

// The fixture's reply time-out: long enough for any answer under the sanitizers on a busy machine, so that
// only a line that gets none waits it out.
inline constexpr uint32_t kReplyTimeOut = 5000;

class GsmFixture : public ::testing::Test {
 protected:
  GsmFixture() {
    comm.SetComPortNo(static_cast<uint16_t>(modem.Port()));
    comm.UseMainThread = false;  // as the library core sets it: replies arrive on the message thread
    comm.SetBaudRate(115200);
    comm.SetDataProcessor(&gsm);
    gsm.SetLog(&log);
    gsm.SetLogEnabled(true);
    gsm.SetTimeOut(kReplyTimeOut);
    gsm.SetAutodetect(false);
    gsm.SetIgnoreInitErrors(true);
    gsm.SetActive(true);
  }
  // Handlers that the tests set write to the fixture, never to a test's own frame: a handler may still run
  // after the test's body has ended, until the port closes here.
  ~GsmFixture() override {
    comm.SetActive(false);
    EventRecord::Detach(gsm);
  }

  void Open() { comm.SetActive(true); }
  // Opens and waits until the initialisation queue has ended, one way or the other.
  void OpenAndInit() {
    Open();
    ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); })) << "initialisation did not end";
  }
  bool WaitAfterInit(int count = 1) {
    return ServiceUntil([&] { return events.afterInit.load() >= count && !gsm.IsBusy(); });
  }

  std::vector<std::string> LogTexts() const { return log.Texts(); }
  int CountLog(const std::string& text) const {
    const auto texts = log.Texts();
    return static_cast<int>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; }));
  }
  int CountCommands(const std::string& line) const {
    const auto commands = modem.Commands();
    return static_cast<int>(std::count(commands.begin(), commands.end(), line));
  }

  ScriptedModem modem{3};
  RecordingLog log;
  TvqGsm gsm;
  TvqComm comm;
  EventRecord events;
};

// The lines of a standard modem's initialisation with a ready SIM, as driver 0 sends them.
inline const std::vector<std::string> kInitLines = {
    "ATZ",     "ATE0",     "AT+CGMI", "AT+CGMM", "AT+CGMR",   "AT+CPIN?",          "AT+CGSN",
    "AT+CIMI", "AT+CPMS?", "AT+CBC",  "AT+CSQ",  "AT+CMGF=0", "AT+CNMI=2,1,0,0,0", "AT+CLIP=1"};

// The engine's synchronisation line, which also goes first at every opening.
inline const std::string kSyncLine = "AT";

// Every line of an opening: the synchronisation, then the initialisation.
inline const std::vector<std::string> kOpeningLines = [] {
  std::vector<std::string> lines{kSyncLine};
  lines.insert(lines.end(), kInitLines.begin(), kInitLines.end());
  return lines;
}();

}  // namespace gsm::test
