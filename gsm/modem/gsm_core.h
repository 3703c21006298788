#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "gsm/comm/component.h"
#include "gsm/modem/gsm_api.h"
#include "gsm/platform/in_use_ptr.h"
#include "gsm/platform/owner_context.h"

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

  // Only Create makes a core: a core without its components is never handed out.
  class Key {
    friend class TGsmCore;
    Key() = default;
  };
  explicit TGsmCore(Key);
  ~TGsmCore() override;

  TGsmCore(const TGsmCore&) = delete;
  TGsmCore& operator=(const TGsmCore&) = delete;

  TvqComm* Comm() const { return comm_.get(); }
  TvqGsm* Gsm() const { return gsm_.get(); }
  TvqLogFile* Log() const { return log_.get(); }
  TTerminalDlg* TerminalDlg() const { return terminalDlg_.get(); }
  // The context of the thread that built the core, its owner thread: the library's timers run there.
  const OwnerContext& Owner() const { return owner_; }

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
    explicit Call(TGsmCore& core);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    // No other call was in flight when this one began. The ready test is asked before a call begins, so
    // two threads can both pass it: only the one that began first may use the modem.
    bool Sole() const { return sole_; }

   private:
    TGsmCore& core_;
    bool sole_ = false;
  };
  // A call holds the modem, on whichever thread.
  bool InCall() const { return calls_.load() > 0; }
  // The calling thread is inside the library already: in a call, so what it runs now runs nested in that
  // call's wait, or in one of the host's callbacks.
  static bool InsideOnThisThread();
  // The calling thread is inside one of the host's callbacks.
  static bool InHostCallback();

 private:
  void Build();
  void BuildLog();
  void BuildModem();
  void BuildPort();

  const OwnerContext owner_;
  std::unique_ptr<TvqLogFile> log_;
  std::unique_ptr<TTerminalDlg> terminalDlg_;
  std::unique_ptr<TvqGsm> gsm_;
  std::unique_ptr<TvqComm> comm_;

  std::string hangUpCommand_ = kDefaultHangUpCommand;  // owner thread only
  std::atomic<TGsmSmsCallback> smsCallback_{nullptr};
  std::atomic<TGsmRingCallback> ringCallback_{nullptr};
  std::atomic<int> calls_{0};
};

// The library's one core, from Gsm_Initialization to Gsm_Finalization. A call reaches it only through a
// CoreUse, held for the length of the call; detaching the core waits until no other thread holds one, so a
// call from another thread never meets a core that is being freed.
using CoreUse = InUsePtr<TGsmCore>::Use;
CoreUse EnterCore();
void SetCore(std::unique_ptr<TGsmCore> core);
// Detaches the core and hands it over once no other thread is inside a call on it; null when there is none.
std::unique_ptr<TGsmCore> TakeCore();

// Runs what is due in the owner thread's context, without blocking, when called on that thread outside any
// call and callback: inside one, a wait or a dispatch of that context is under way already.
void RunOwnerDueWork();

// The ring text as the host receives it: at most kRingBufferSize - 1 characters and a NUL, in a buffer of
// kRingBufferSize bytes that is zero beyond the text.
std::array<char, TGsmCore::kRingBufferSize> RingBuffer(const std::string& text, int32_t& length);

}  // namespace gsm
