#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/component.h"
#include "gsm/comm/custom_edit.h"
#include "gsm/comm/custom_log_file.h"
#include "gsm/comm/device.h"
#include "gsm/comm/log_client.h"
#include "gsm/comm/notify_list.h"
#include "gsm/comm/thread_io.h"
#include "gsm/platform/handle_table.h"
#include "gsm/platform/in_use_ptr.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/overlapped.h"
#include "gsm/platform/waitable_event.h"
#include "gsm/platform/window_message.h"

namespace gsm {

class TvqBaseIO;
class TvqCustomDataProcessor;

enum TTerminalUsage : uint8_t { tuNone = 0, tuSend = 1, tuReceive = 2, tuBoth = 3 };

using TOnReceived = std::function<void(TvqBaseIO* Com, const char* Buffer, uint32_t Received)>;
using TOnSent = std::function<void(TvqBaseIO* Com)>;

// An entry of a string list with an object, as FillDeviceList hands the device list out.
struct TStringItem {
  std::string Text;
  TObject* Object = nullptr;
};
using TStrings = std::vector<TStringItem>;

// The medium: owns a device handle, tells the attached processors when it opened, closed or changed, and
// hands every received block to its processor, its terminal and OnAfterReceive. Replacing or detaching the
// processor, the terminal or the log (also by destroying it) waits until the port's threads have left it.
class TvqBaseIO : public TLoggingComponent {
 public:
  // Kinds sent through the notify list.
  static constexpr int kNotifyClosed = 1;
  static constexpr int kNotifyOpened = 2;
  static constexpr int kNotifyDevicesChanged = 3;

  struct DeviceEntry {
    std::string Text;
    std::unique_ptr<TvqDevice> Device;
  };

  TvqBaseIO();
  ~TvqBaseIO() override;

  // Events: assign them while the device is closed (the port's threads read them).
  TOnFatalErrorEvent OnFatalError;
  TNotifyEvent OnClose;
  TOnReceived OnAfterReceive;

  bool TerminalEcho = false;
  bool OwnsDevices = true;
  bool UseWorkerThread = false;

  OVERLAPPED ReadOverlapped;
  OVERLAPPED WriteOverlapped;
  OVERLAPPED SendOverlapped;

  bool Active() const;
  void SetActive(bool value);
  bool StoredActive() const { return storedActive_; }

  TvqCustomDataProcessor* DataProcessor() const { return dataProcessor_.Get(); }
  void SetDataProcessor(TvqCustomDataProcessor* processor);

  TCustomEdit* Terminal() const { return terminal_.Get(); }
  void SetTerminal(TCustomEdit* edit);
  TTerminalUsage TerminalUsage() const { return terminalUsage_.load(); }
  void SetTerminalUsage(TTerminalUsage usage);
  uintptr_t TerminalHandle() const { return terminalHandle_.load(); }
  bool WritingToTerminal() const { return writingThread_.load() != std::thread::id(); }

  THandle Handle() const { return handle_.load(); }
  TvqThreadIO* WorkerThread() const { return workerThread_.get(); }
  bool WorkerStopped() const { return workerStopped_; }

  virtual bool IsOpen() const;
  virtual void Open();
  virtual void Close();
  // Returns once a close that another thread has under way has finished, its processors told of it; at
  // once when there is none, or on the thread running it.
  virtual void AwaitClose();
  virtual void StartThread();
  virtual void StopThread();
  virtual void ThreadExecute(TvqThreadIO& Thread);
  virtual void FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg, bool ShowOnly);
  virtual void Notify(int Kind);
  virtual void DoReceived(const char* Buf, uint32_t Len);
  virtual bool DoTxEmpty();
  virtual bool HasReceiver() const;
  virtual void SelectDevice(int Index);
  virtual int IndexOfCurrentDevice() = 0;
  virtual int AddDevice(std::unique_ptr<TvqDevice> Device);
  // Takes the device (moving it out of the argument) unless the list already has its port number: then the
  // result is -1 and the device stays the caller's.
  virtual int InsertDeviceSorted(std::unique_ptr<TvqDevice>& Device);
  virtual void EnumerateDevices() = 0;
  virtual void ClearDevices();
  virtual void TerminalWrite(const char* Buf, uint32_t Len);
  virtual void DevicesChanged();
  virtual int AddNotify(const TIONotifyEvent& Handler);
  virtual void RemoveNotify(const TIONotifyEvent& Handler);
  virtual void SendChar(char Ch) = 0;
  virtual void SendString(const std::string& S) = 0;
  virtual void SendData(const void* Buf, uint32_t Len) = 0;
  virtual void ClearBuffers() = 0;
  virtual void AbortWrite() = 0;
  virtual void PurgeAll() = 0;
  virtual void FillDeviceList(TStrings* Strings);
  virtual bool HandleDeviceChange(TMessage& Msg);

  void Loaded() override;

  void LogMessage(TDetailLevel Level, const std::string& Msg) const;
  void LogMessageFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) const;

  TvqDevice* GetDevice(int Index) const;
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  int IndexOfPort(int PortNumber) const;
  const std::vector<DeviceEntry>& Devices() const { return devices_; }
  const TvqNotifyList& NotifyList() const { return notifyList_; }

  // The handler that replaces the terminal edit's own: typed characters go to the device.
  void TerminalWndProc(TMessage& Msg);

 protected:
  virtual THandle OpenHandle();
  virtual void CloseDeviceHandle(THandle Handle);
  void SetHandle(THandle handle) { handle_.store(handle); }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TvqNotifyList notifyList_;

  mutable InUsePtr<TvqCustomDataProcessor> dataProcessor_;
  mutable InUsePtr<TCustomEdit> terminal_;
  mutable Mutex refMutex_;
  TWndMethod savedWindowProc_ GSM_GUARDED_BY(refMutex_);

  std::atomic<TTerminalUsage> terminalUsage_{tuNone};
  std::atomic<uintptr_t> terminalHandle_{0};
  // The thread that is writing a received block into the terminal: characters reaching the hook on that
  // thread are shown, not sent back; a key typed meanwhile on the owner thread is still sent.
  std::atomic<std::thread::id> writingThread_{};
  std::atomic<THandle> handle_{INVALID_HANDLE_VALUE};

  std::vector<DeviceEntry> devices_;  // owner thread only
  std::unique_ptr<TvqThreadIO> workerThread_;
  bool workerStopped_ = false;
  bool storedActive_ = false;

  WaitableEvent readEvent_{EventReset::Auto};
  WaitableEvent writeEvent_{EventReset::Auto};
};

}  // namespace gsm
