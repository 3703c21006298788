/*
 * Manages a communication medium: an open handle with an optional worker thread, a list of devices
 * kept in ascending port order, and the routing of received bytes. Received data goes first to the
 * data processor, then to the terminal edit if the processor did not handle it, and always to
 * OnAfterReceive. The terminal edit's window procedure is replaced by TerminalWndProc: typed
 * characters are sent, and the edit's own procedure is kept in savedWindowProc_ under refMutex_.
 * While the component is loading, Active is only stored; Loaded applies it together with the
 * terminal settings.
 */
#include "gsm/comm/base_io.h"

#include "gsm/comm/data_processor.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/message_box.h"

namespace gsm {

TvqBaseIO::TvqBaseIO() : TLoggingComponent("TvqBaseIO") {
  ReadOverlapped.hEvent = &readEvent_;
  WriteOverlapped.hEvent = &writeEvent_;
}

TvqBaseIO::~TvqBaseIO() {
  Destroying();
  ClearDevices();
  workerThread_.reset();
}

bool TvqBaseIO::Active() const {
  // During loading, the stored flag is reported instead of the handle, so a value set before
  // Loaded reads back unchanged.
  return Loading() ? storedActive_ : IsOpen();
}

void TvqBaseIO::SetActive(bool value) {
  if (Loading()) {
    storedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Open();
  } else {
    Close();
  }
}

void TvqBaseIO::SetDataProcessor(TvqCustomDataProcessor* processor) {
  // A replaced processor is detached as well, so it does not keep hearing this medium.
  TvqCustomDataProcessor* previous = DataProcessor();
  if (previous != nullptr && previous != processor) previous->SetIO(nullptr);
  dataProcessor_.Set(processor);
  if (processor != nullptr) {
    processor->SetIO(this);
    FreeNotification(processor);
  }
}

void TvqBaseIO::SetTerminal(TCustomEdit* edit) {
  TCustomEdit* hooked = Terminal();
  TWndMethod saved;
  {
    MutexLock lock(refMutex_);
    saved = savedWindowProc_;
  }
  // The previous edit gets its own procedure back before the new one is hooked, so only one edit
  // at a time routes through TerminalWndProc. Passing the same edit again restores its procedure,
  // saves it again and re-hooks, which leaves the same state.
  if (hooked != nullptr) hooked->SetWindowProc(saved);
  TWndMethod own = edit != nullptr ? edit->WindowProc() : TWndMethod{};
  if (edit != nullptr) edit->SetWindowProc([this](TMessage& msg) { TerminalWndProc(msg); });
  {
    MutexLock lock(refMutex_);
    savedWindowProc_ = std::move(own);
  }
  terminal_.Set(edit);
  // The handle is cleared and then recomputed from the current usage for the new edit.
  terminalHandle_.store(0);
  SetTerminalUsage(TerminalUsage());
  if (edit != nullptr) FreeNotification(edit);
}

void TvqBaseIO::SetTerminalUsage(TTerminalUsage usage) {
  terminalUsage_.store(usage);
  TCustomEdit* edit = Terminal();
  if (edit == nullptr) return;
  // A handle is kept only for tuReceive and tuBoth. TerminalWrite returns when it is 0, so a
  // tuSend terminal never shows received data.
  terminalHandle_.store(usage == tuReceive || usage == tuBoth ? edit->Handle() : 0);
}

bool TvqBaseIO::IsOpen() const {
  return Handle() != INVALID_HANDLE_VALUE;
}

THandle TvqBaseIO::OpenHandle() {
  return INVALID_HANDLE_VALUE;
}

void TvqBaseIO::CloseDeviceHandle(THandle handle) {
  CloseHandle(handle);
}

void TvqBaseIO::Open() {
  SetHandle(OpenHandle());
  if (!IsOpen()) return;
  if (UseWorkerThread) StartThread();
}

void TvqBaseIO::Close() {
  // Closing an already closed medium does nothing, and OnClose is not called a second time.
  if (Handle() == INVALID_HANDLE_VALUE) return;
  CloseDeviceHandle(Handle());
  if (UseWorkerThread) StopThread();
  SetHandle(INVALID_HANDLE_VALUE);
  if (OnClose) {
    try {
      OnClose(this);
    } catch (...) {
      // The handle is closed already; a failing handler must not make the close fail.
    }
  }
}

// The base closes within Close() on the caller's thread: nothing is left under way for another thread.
void TvqBaseIO::AwaitClose() {}

void TvqBaseIO::StartThread() {
  workerThread_.reset();  // joins a thread left from an earlier start
  workerStopped_ = false;
  workerThread_ = std::make_unique<TvqThreadIO>(this);
}

void TvqBaseIO::StopThread() {
  // The flag makes a second StopThread a no-op, even when no thread was made.
  if (workerStopped_) return;
  workerStopped_ = true;
  if (workerThread_) {
    workerThread_->Terminate();
    workerThread_->WaitFor();
    workerThread_.reset();
  }
}

void TvqBaseIO::ThreadExecute(TvqThreadIO&) {}

void TvqBaseIO::FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg, bool ShowOnly) {
  // If the logging's report returns false, the error goes no further. While loading, it is neither
  // shown nor thrown.
  if (!logging_.ReportFatalError(this, OnFatalError, ErrorCode, Detail, ErrorMsg)) return;
  if (Loading()) return;
  if (ShowOnly) {
    ShowMessageBox(ErrorMsg);
    return;
  }
  throw Exception(ErrorMsg);
}

void TvqBaseIO::Notify(int Kind) {
  notifyList_.Broadcast(this, Kind);
}

void TvqBaseIO::DoReceived(const char* Buf, uint32_t Len) {
  bool handled = false;
  // The processor sees the data first. If it sets handled, the terminal is skipped, but
  // OnAfterReceive still receives the bytes.
  if (auto processor = dataProcessor_.Enter()) processor->DataReceived(Buf, Len, handled);
  if (Terminal() != nullptr && !handled) TerminalWrite(Buf, Len);
  if (OnAfterReceive) OnAfterReceive(this, Buf, Len);
}

bool TvqBaseIO::DoTxEmpty() {
  bool handled = false;
  // With no processor, handled stays false.
  if (auto processor = dataProcessor_.Enter()) processor->DoIdle(handled);
  return handled;
}

bool TvqBaseIO::HasReceiver() const {
  return Terminal() != nullptr || static_cast<bool>(OnAfterReceive) || DataProcessor() != nullptr;
}

void TvqBaseIO::SelectDevice(int) {
  Notify(kNotifyDevicesChanged);
}

int TvqBaseIO::AddDevice(std::unique_ptr<TvqDevice> Device) {
  // The new index equals the count before appending; for example, with 3 devices the new one gets
  // index 3.
  const int index = DeviceCount();
  Device->Index = index;
  Device->Owner = this;
  std::string text = Device->Name;
  devices_.push_back(DeviceEntry{std::move(text), std::move(Device)});
  return index;
}

int TvqBaseIO::InsertDeviceSorted(std::unique_ptr<TvqDevice>& Device) {
  // When the new port is above the last one, the device is appended. Otherwise the loop inserts it
  // before the first larger port and renumbers every entry behind it. For ports 1,3,5, inserting 4
  // gives i=2, and the device on port 5 becomes index 3.
  if (devices_.empty() || devices_.back().Device->PortNumber < Device->PortNumber) {
    return AddDevice(std::move(Device));
  }
  for (int i = 0; i < DeviceCount(); ++i) {
    const int port = devices_[i].Device->PortNumber;
    // On a duplicate port, -1 is returned and the device is not moved, so the caller's pointer
    // still holds it.
    if (port == Device->PortNumber) return -1;
    if (port > Device->PortNumber) {
      Device->Index = i;
      Device->Owner = this;
      std::string text = Device->Name;
      devices_.insert(devices_.begin() + i, DeviceEntry{std::move(text), std::move(Device)});
      for (int behind = i + 1; behind < DeviceCount(); ++behind)
        devices_[behind].Device->Index = behind;
      return i;
    }
  }
  return -1;
}

void TvqBaseIO::ClearDevices() {
  // When the list does not own its devices, the pointers are released first, so clearing the list
  // does not delete them.
  if (!OwnsDevices) {
    for (DeviceEntry& entry : devices_)
      static_cast<void>(entry.Device.release());
  }
  devices_.clear();
}

void TvqBaseIO::TerminalWrite(const char* Buf, uint32_t Len) {
  // While set, the terminal hook takes characters written here for received ones, not typed ones.
  writingThread_.store(std::this_thread::get_id());
  struct Reset {
    std::atomic<std::thread::id>& writer;
    ~Reset() { writer.store(std::thread::id()); }
  } reset{writingThread_};

  const auto edit = terminal_.Enter();
  if (!edit || TerminalHandle() == 0) return;
  if (Len == 1) {
    // A single byte goes in as WM_CHAR. Because writingThread_ is set, TerminalWndProc takes it as
    // received and does not send it back.
    edit->Perform(WM_CHAR, static_cast<unsigned char>(Buf[0]), 1);
    return;
  }
  // NUL bytes split the block into runs; each run is inserted at the caret, the NULs are not shown.
  uint32_t start = 0;
  // Letting i reach Len flushes the last run. For "ab\0c" with Len 4, "ab" is inserted at i=2 and
  // "c" at i=4.
  for (uint32_t i = 0; i <= Len; ++i) {
    if (i < Len && Buf[i] != '\0') continue;
    if (i > start) {
      std::string run(Buf + start, i - start);
      edit->Perform(EM_REPLACESEL, 0, reinterpret_cast<intptr_t>(run.c_str()));
    }
    start = i + 1;
  }
}

void TvqBaseIO::DevicesChanged() {
  Notify(kNotifyDevicesChanged);
}

int TvqBaseIO::AddNotify(const TIONotifyEvent& Handler) {
  const int existing = notifyList_.IndexOf(Handler);
  // A handler already in the list is not added twice; its existing index is returned instead.
  return existing >= 0 ? existing : notifyList_.Add(Handler);
}

void TvqBaseIO::RemoveNotify(const TIONotifyEvent& Handler) {
  const int index = notifyList_.IndexOf(Handler);
  if (index >= 0) notifyList_.Delete(index);
}

void TvqBaseIO::FillDeviceList(TStrings* Strings) {
  // The list is only enumerated when it is empty, so a list that is already filled is not
  // refreshed here.
  if (devices_.empty()) EnumerateDevices();
  if (Strings == nullptr) return;
  Strings->clear();
  for (const DeviceEntry& entry : devices_)
    Strings->push_back(TStringItem{entry.Text, entry.Device.get()});
}

bool TvqBaseIO::HandleDeviceChange(TMessage& Msg) {
  if (Msg.Msg != WM_DEVICECHANGE) return false;
  bool ports = Msg.WParam == DBT_DEVNODES_CHANGED;
  // Arrival and removal count only when the broadcast header names a port. A null LParam leaves
  // them uncounted.
  if ((Msg.WParam == DBT_DEVICEARRIVAL || Msg.WParam == DBT_DEVICEREMOVECOMPLETE) && Msg.LParam != 0) {
    ports = reinterpret_cast<const DEV_BROADCAST_HDR*>(Msg.LParam)->dbch_devicetype == DBT_DEVTYP_PORT;
  }
  if (!ports) return false;
  DevicesChanged();
  return true;
}

void TvqBaseIO::Loaded() {
  TComponent::Loaded();
  try {
    // Applying the stored terminal, usage and Active state only now hooks the edit and opens the
    // medium after all properties are read.
    SetTerminal(Terminal());
    SetTerminalUsage(TerminalUsage());
    SetActive(storedActive_);
  } catch (...) {
    // A failure while applying the stored state is shown as a message box, not propagated out of
    // Loaded.
    ShowMessageBox("error", "Error");
  }
}

void TvqBaseIO::LogMessage(TDetailLevel Level, const std::string& Msg) const {
  const auto log = logging_.EnabledLog();
  if (!log) return;
  // An empty message does not log a line; it calls BeforeFirstLine on the enabled log.
  if (Msg.empty()) {
    log->BeforeFirstLine();
  } else {
    logging_.LogMessage(Level, Msg);
  }
}

void TvqBaseIO::LogMessageFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) const {
  logging_.LogMessageFmt(Level, Fmt, Args);
}

TvqDevice* TvqBaseIO::GetDevice(int Index) const {
  if (Index < 0 || Index >= DeviceCount()) return nullptr;
  return devices_[Index].Device.get();
}

int TvqBaseIO::IndexOfPort(int PortNumber) const {
  for (int i = 0; i < DeviceCount(); ++i) {
    if (devices_[i].Device->PortNumber == PortNumber) return i;
  }
  return -1;
}

void TvqBaseIO::TerminalWndProc(TMessage& Msg) {
  const TTerminalUsage usage = TerminalUsage();
  // The character counts as received only when this thread is the one inside TerminalWrite.
  const bool received = writingThread_.load() == std::this_thread::get_id();
  if (!received && Msg.Msg == WM_CHAR && (usage == tuSend || usage == tuBoth)) {
    SendChar(static_cast<char>(Msg.WParam & 0xFF));
    // With echo off, a typed character is sent but never reaches the edit. With echo on, it also
    // goes to the edit's own procedure.
    if (!TerminalEcho) return;
  }
  TWndMethod saved;
  {
    MutexLock lock(refMutex_);
    saved = savedWindowProc_;
  }
  if (saved) saved(Msg);
}

void TvqBaseIO::Notification(TComponent* component, TOperation operation) {
  TLoggingComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  TvqCustomDataProcessor* processor = DataProcessor();
  TCustomEdit* edit = Terminal();
  if (processor != nullptr && component == processor) {
    // The removed processor is detached from this medium before the reference is cleared.
    processor->SetIO(nullptr);
    dataProcessor_.Clear(processor);
  } else if (edit != nullptr && component == edit) {
    // The edit is going away: it is not given its handler back.
    {
      MutexLock lock(refMutex_);
      savedWindowProc_ = nullptr;
    }
    terminalHandle_.store(0);
    terminal_.Clear(edit);
  }
}

}  // namespace gsm
