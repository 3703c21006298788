#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gsm/comm/component.h"
#include "gsm/comm/custom_log_file.h"
#include "gsm/comm/log_client.h"
#include "gsm/comm/notify_list.h"
#include "gsm/comm/timer.h"
#include "gsm/platform/in_use_ptr.h"
#include "gsm/platform/mutex.h"

namespace gsm {

class TvqBaseIO;
class TvqCustomDataProcessor;

// Lets a handler take over what a processor sends: set flHandled and the bytes do not reach the IO.
using TDataSendEvent = std::function<void(TvqCustomDataProcessor* Sender, const void* ptrBuffer, uint32_t Len,
                                          bool flSynchro, bool& flHandled)>;

// The protocol layer's base: attached to one IO component, it hears the medium open and close, receives
// every block the IO reads, sends through it and runs one reply timer.
//
// The port's threads call into a processor until it is detached, and detaching waits for them to leave.
// A class derived from it calls Destroying() first in its destructor, so that the detach happens while its
// own members still exist (the base destructor would be too late).
class TvqCustomDataProcessor : public TLoggingComponent {
 public:
  TvqCustomDataProcessor();
  ~TvqCustomDataProcessor() override;

  // Events: assign them before the medium opens (the port's threads read them).
  TOnFatalErrorEvent OnFatalError;
  TDataSendEvent OnDataSend;

  TvqBaseIO* IO() const;
  virtual void SetIO(TvqBaseIO* V);

  TvqCustomDataProcessor* DataProcessor() const { return dataProcessor_.Get(); }
  virtual void SetDataProcessor(TvqCustomDataProcessor* P);

  bool Active() const { return active_.load(); }
  virtual void SetActive(bool Value);

  TvqTimer& ReplyTimer() { return *replyTimer_; }

  // The handler registered in the IO component's notify list.
  virtual void MediumNotify(TObject* Sender, int Kind);
  virtual void SendBuffer(const void* Buf, uint32_t Len);
  virtual void SendText(const std::string& S);
  virtual void TimerExpired();
  // 0 stops the reply timer; any other value (re)starts its count with that interval.
  virtual void StartTimer(uint32_t Ms);
  virtual void FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg);
  virtual void DataReceived(const char* Buf, uint32_t Len, bool& Handled);
  virtual void DataReceivedNoFlag(const char* Buf, uint32_t Len);
  virtual void DoIdle(bool& Handled);

  bool IsOpen() const;
  // For a wait that the medium's closing ended: returns once that close has finished and DoMediumClosed has
  // run, so the waiter's caller finds the processor as the close left it.
  void AwaitMediumClosed() const;

  void LogMessage(TDetailLevel Level, const std::string& Msg) const { logging_.LogMessage(Level, Msg); }
  void LogMessageFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) const {
    logging_.LogMessageFmt(Level, Fmt, Args);
  }

 protected:
  virtual void DoMediumClosed();
  virtual void DoMediumOpened();
  void Notification(TComponent* component, TOperation operation) override;

  TIONotifyEvent MediumNotifyHandler() {
    return TIONotifyEvent::Bind<&TvqCustomDataProcessor::MediumNotify>(this);
  }

 private:
  std::atomic<bool> active_{false};

  mutable Mutex refMutex_;
  TvqBaseIO* io_ GSM_GUARDED_BY(refMutex_) = nullptr;
  InUsePtr<TvqCustomDataProcessor> dataProcessor_;  // the chained processor

  std::unique_ptr<TvqTimer> replyTimer_;
};

}  // namespace gsm
