/*
 * A processor attaches to an IO medium and subscribes to its open and close notifications. It may
 * chain to a next processor, which takes this one's medium and receives each DataReceived call.
 * Every send passes through OnDataSend first, and a handler that marks the data handled keeps it
 * from the medium. A reply timer, armed by StartTimer or by a handled binary send, calls DoIdle
 * once when it expires.
 */
#include "gsm/comm/data_processor.h"

#include "gsm/comm/base_io.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/exception.h"

namespace gsm {

TvqCustomDataProcessor::TvqCustomDataProcessor()
    : TLoggingComponent(""), replyTimer_(std::make_unique<TvqTimer>()) {
  replyTimer_->SetEnabled(false);
  // MediumNotify and TimerExpired are virtual: the descendant's replacement is the one that runs.
  replyTimer_->SetOnTimer([this](TObject*) { TimerExpired(); });
}

TvqCustomDataProcessor::~TvqCustomDataProcessor() {
  Destroying();
  // Detaching unsubscribes from the medium before the timer goes, so the medium stops calling into
  // this object.
  SetIO(nullptr);
  replyTimer_.reset();
}

TvqBaseIO* TvqCustomDataProcessor::IO() const {
  MutexLock lock(refMutex_);
  return io_;
}

void TvqCustomDataProcessor::SetIO(TvqBaseIO* V) {
  TvqBaseIO* attached = IO();
  // The old medium loses the subscription only when it is cleared or replaced by another one.
  if ((V == nullptr || V != attached) && attached != nullptr) attached->RemoveNotify(MediumNotifyHandler());
  {
    MutexLock lock(refMutex_);
    io_ = V;
  }
  if (V != nullptr) {
    // The medium will report its destruction here, and Notification then detaches it.
    FreeNotification(V);
    V->AddNotify(MediumNotifyHandler());
  }
}

void TvqCustomDataProcessor::SetDataProcessor(TvqCustomDataProcessor* P) {
  // Chaining to itself is refused, because DataReceived would then recurse without end.
  if (P == this) return;
  dataProcessor_.Set(P);
  if (P != nullptr) {
    FreeNotification(P);
    // The chained processor is given this processor's current medium, so both send through the
    // same IO.
    P->SetIO(IO());
  }
}

void TvqCustomDataProcessor::SetActive(bool Value) {
  active_.store(Value);
}

void TvqCustomDataProcessor::MediumNotify(TObject*, int Kind) {
  if (Kind == TvqBaseIO::kNotifyClosed) {
    DoMediumClosed();
  } else if (Kind == TvqBaseIO::kNotifyOpened) {
    DoMediumOpened();
  }
}

void TvqCustomDataProcessor::DoMediumClosed() {
  LogMessage(dlDebug, "Medium Closed");
}

void TvqCustomDataProcessor::DoMediumOpened() {
  LogMessage(dlDebug, "Medium Opened");
}

void TvqCustomDataProcessor::SendBuffer(const void* Buf, uint32_t Len) {
  // An empty or null buffer sends nothing and leaves the timer alone.
  if (Len == 0 || Buf == nullptr) return;
  // A failed send is learned of only by the missing reply.
  try {
    bool handled = false;
    if (OnDataSend) OnDataSend(this, Buf, Len, false, handled);
    if (handled) {
      // Restarted with its current interval, whether it was running or not.
      replyTimer_->SetEnabled(false);
      replyTimer_->SetEnabled(true);
    } else {
      TvqBaseIO* io = IO();
      // With no medium the data is dropped and nothing is logged.
      if (io == nullptr) return;
      io->SendData(Buf, Len);
    }
    LogMessageFmt(dlDebug, "DoDataSend: %u bytes", {Len});
  } catch (...) {
    OutputCaughtException("SendBuffer");
  }
}

void TvqCustomDataProcessor::SendText(const std::string& S) {
  if (S.empty()) return;
  try {
    std::string text = S;  // the handler may write into this copy
    bool handled = false;
    if (OnDataSend) OnDataSend(this, text.data(), static_cast<uint32_t>(text.size()), true, handled);
    // Handled text skips the medium and, unlike SendBuffer, does not start the reply timer.
    if (handled) return;
    if (TvqBaseIO* io = IO()) io->SendString(text);
  } catch (...) {
    OutputCaughtException("SendText");
  }
}

void TvqCustomDataProcessor::TimerExpired() {
  // Stopped before DoIdle, so the timer fires once for each start.
  replyTimer_->SetEnabled(false);
  bool handled = false;
  DoIdle(handled);
}

void TvqCustomDataProcessor::StartTimer(uint32_t Ms) {
  replyTimer_->SetEnabled(false);
  // Zero only stops the timer, so StartTimer(0) cancels a pending reply wait.
  if (Ms == 0) return;
  replyTimer_->SetInterval(Ms);
  replyTimer_->SetEnabled(true);
}

void TvqCustomDataProcessor::FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg) {
  if (logging_.ReportFatalError(this, OnFatalError, ErrorCode, Detail, ErrorMsg)) throw Exception(ErrorMsg);
}

void TvqCustomDataProcessor::DataReceived(const char* Buf, uint32_t Len, bool& Handled) {
  // Passed on to the chained processor when there is one; otherwise Handled is left as the caller
  // set it.
  if (const auto chained = dataProcessor_.Enter()) chained->DataReceived(Buf, Len, Handled);
}

void TvqCustomDataProcessor::DataReceivedNoFlag(const char* Buf, uint32_t Len) {
  bool handled = false;
  DataReceived(Buf, Len, handled);
}

void TvqCustomDataProcessor::DoIdle(bool&) {}

bool TvqCustomDataProcessor::IsOpen() const {
  TvqBaseIO* io = IO();
  return io != nullptr && io->IsOpen();
}

void TvqCustomDataProcessor::AwaitMediumClosed() const {
  // With no medium this returns at once.
  if (TvqBaseIO* io = IO()) io->AwaitClose();
}

void TvqCustomDataProcessor::Notification(TComponent* component, TOperation operation) {
  TLoggingComponent::Notification(component, operation);
  // Only a removal matters: a removed chained processor or medium is detached, so no stale pointer
  // stays behind.
  if (operation != TOperation::opRemove) return;
  if (component == DataProcessor()) SetDataProcessor(nullptr);
  if (component == IO()) SetIO(nullptr);
}

}  // namespace gsm
