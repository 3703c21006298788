#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gsm/comm/component.h"
#include "gsm/modem/gsm_api.h"

namespace gsm {

class TvqComm;
class TvqGsm;
class TvqLogFile;
class TTerminalDlg;
class TvqPduSms;

// The one object behind the exported functions: it builds the log, the debug terminal, the modem component
// and the port component on the thread that initialises the library (its owner thread), wires them together
// and forwards the modem's new-message and ring events to the host's callbacks.
class TGsmCore : public TObject {
 public:
  static constexpr const char* kDefaultHangUpCommand = "ATH0";
  static constexpr const char* kLogFileName = "Doz_ovi.log";
  static constexpr uint32_t kLogSizeLimit = 204800;
  static constexpr uint32_t kModemTimeOut = 10000;
  static constexpr uint32_t kBaudRate = 115200;
  static constexpr uint16_t kBufferSize = 8192;
  static constexpr uint32_t kPortTimeout = 100;
  // The ring text reaches the host in a buffer of this size, so at most one byte less.
  static constexpr size_t kRingBufferSize = 256;

  // Builds a core with all its components; a failure destroys what was built so far and raises.
  static std::unique_ptr<TGsmCore> Create();
  ~TGsmCore() override;

  TGsmCore(const TGsmCore&) = delete;
  TGsmCore& operator=(const TGsmCore&) = delete;

  TvqComm* Comm() const { return comm_.get(); }
  TvqGsm* Gsm() const { return gsm_.get(); }
  TvqLogFile* Log() const { return log_.get(); }
  TTerminalDlg* TerminalDlg() const { return terminalDlg_.get(); }

  const std::string& HangUpCommand() const { return hangUpCommand_; }
  void SetHangUpCommand(std::string command) { hangUpCommand_ = std::move(command); }

  // Set once by Gsm_Initialization after the core is complete; read by the port's threads.
  void SetCallbacks(TGsmSmsCallback sms, TGsmRingCallback ring);
  TGsmSmsCallback SmsCallback() const { return smsCallback_.load(); }
  TGsmRingCallback RingCallback() const { return ringCallback_.load(); }

  // The handlers bound to the modem component.
  void DoSmsReceived(TObject* Sender, const std::string& aMem, int32_t idSms, const TvqPduSms* aSms);
  void DoRing(TObject* Sender, const std::string& sData);

  // An exported call that uses the modem holds one for its whole run. Its waits service the owner thread's
  // context, where a host's timer can call the library again: such a nested call must not take over the
  // outer command's reply, nor free the core under it.
  class Call {
   public:
    explicit Call(TGsmCore& core) : core_(core) { core_.calls_.fetch_add(1); }
    ~Call() { core_.calls_.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    TGsmCore& core_;
  };
  bool InCall() const { return calls_.load() > 0; }

 private:
  TGsmCore();
  void Build();
  void BuildLog();
  void BuildModem();
  void BuildPort();

  std::unique_ptr<TvqLogFile> log_;
  std::unique_ptr<TTerminalDlg> terminalDlg_;
  std::unique_ptr<TvqGsm> gsm_;
  std::unique_ptr<TvqComm> comm_;

  std::string hangUpCommand_ = kDefaultHangUpCommand;  // owner thread only
  std::atomic<TGsmSmsCallback> smsCallback_{nullptr};
  std::atomic<TGsmRingCallback> ringCallback_{nullptr};
  std::atomic<int> calls_{0};
};

// The library's one core: null until Gsm_Initialization and again from the start of Gsm_Finalization.
// Only the owner thread sets and clears it.
TGsmCore* Core();
void SetCore(std::unique_ptr<TGsmCore> core);
std::unique_ptr<TGsmCore> TakeCore();

// The ring text as the host receives it: at most kRingBufferSize - 1 characters and a NUL, in a buffer of
// kRingBufferSize bytes that is zero beyond the text.
std::array<char, TGsmCore::kRingBufferSize> RingBuffer(const std::string& text, int32_t& length);

}  // namespace gsm
