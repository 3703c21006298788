#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "gsm/comm/custom_edit.h"
#include "gsm/comm/custom_log_file.h"
#include "gsm/platform/in_use_ptr.h"
#include "gsm/platform/mutex.h"

namespace gsm {

enum TLogOption : uint8_t {
  loSafeMode,       // every line is saved at once; the destructor does not save
  loAutoFileName,   // the file is named after the host program, with ".log"
  loSharedLogFile,  // other processes may read the file while a save has it open
  loDate,
  loTime,
  loMSec,
  loDebugOut,  // every entry also goes to the debug output
};

// A set of TLogOption in one byte.
class TLogOptions {
 public:
  constexpr TLogOptions() = default;
  constexpr TLogOptions(std::initializer_list<TLogOption> options) {
    for (TLogOption option : options)
      bits_ |= Bit(option);
  }

  constexpr bool Contains(TLogOption option) const { return (bits_ & Bit(option)) != 0; }
  constexpr TLogOptions& Include(TLogOption option) {
    bits_ |= Bit(option);
    return *this;
  }
  constexpr TLogOptions& Exclude(TLogOption option) {
    bits_ &= static_cast<uint8_t>(~Bit(option));
    return *this;
  }
  constexpr bool operator==(const TLogOptions&) const = default;

 private:
  static constexpr uint8_t Bit(TLogOption option) { return static_cast<uint8_t>(1u << option); }

  uint8_t bits_ = 0;
};

using TonLogMessage = std::function<void(const std::string& aStr)>;

// The concrete log: each line becomes a time-stamped, escaped entry kept in PendingText and written to a
// size-limited file whose oldest bytes are trimmed from the front. Lines arrive from the owner thread and
// the port's threads at once. The lock guards only the texts and the state: the file and VisualOut are
// written outside it, by one thread at a time, which also writes what other threads add meanwhile, so the
// entries keep their order and a line never waits on the disk behind a lock. The events and fatal-error
// reports run outside it too, so they may log into this component again; an entry logged from the events
// of a save stays pending for the next save.
class TvqLogFile : public TvqCustomLogFile {
 public:
  static constexpr uint32_t kDefaultSizeLimit = 20480;
  static constexpr const char* kDefaultFileName = "Wirebox.log";
  static constexpr uint32_t kFinalWaitMs = 1000;
  static constexpr TLogOptions kDefaultOptions{loSafeMode, loAutoFileName, loDate, loTime, loDebugOut};

  TvqLogFile();
  ~TvqLogFile() override;

  // Events: assign them before lines arrive from other threads.
  TNotifyEvent OnReachLimit;
  TonLogMessage onLogMessage;

  std::string PendingText() const;
  uint32_t SizeLimit() const { return sizeLimit_.load(); }
  void SetSizeLimit(uint32_t limit) { sizeLimit_.store(limit); }
  std::string FileName() const;
  void SetFileName(const std::string& name);
  TDetailLevel DetailLevel() const { return detailLevel_.load(); }
  void SetDetailLevel(TDetailLevel level) { detailLevel_.store(level); }
  TLogOptions Options() const { return options_.load(); }
  void SetOptions(TLogOptions options) { options_.store(options); }
  bool Busy() const;
  bool FirstLine() const;
  TCustomEdit* VisualOut() const;
  void SetVisualOut(TCustomEdit* edit);

  void SaveToDisk() override;
  void ClearLog() override;
  void AddLine(const std::string& S) override;
  void BeforeFirstLine() override {}
  void Log(TDetailLevel Level, const std::string& S) override;
  void AddFmtLine(const std::string& Fmt, const FormatArgs& Args) override;
  void LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) override;

  std::string GetLogFileName() const;
  // Pauses once when a save is running; answers whether none is running afterwards.
  bool WaitIdle(uint32_t Milliseconds);

 protected:
  bool WriteToFile(const std::string& Text);
  void Notification(TComponent* component, TOperation operation) override;

 private:
  bool Admits(TDetailLevel level) const { return level <= DetailLevel(); }
  // What the disk work may be asked to do.
  static constexpr uint8_t kSaveWork = 1;
  static constexpr uint8_t kRemoveWork = 2;

  bool TakeFirstLine() GSM_EXCLUDES(mutex_);
  std::string GetLogFileNameLocked() const GSM_REQUIRES(mutex_);
  // Appends the entries queued for VisualOut, unless another thread is doing so (it takes them too);
  // false when the edit failed.
  bool ShowQueued() GSM_EXCLUDES(mutex_);
  static bool AppendToVisualOut(TCustomEdit& edit, const std::string& text);
  // Removes the file and saves the pending text as asked, unless another thread is at it: that thread
  // does it too before it lets go, except what its own events ask for (a removal excepted).
  void DiskWork(uint8_t work) GSM_EXCLUDES(mutex_);
  void EndDiskWork() GSM_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::string pendingText_ GSM_GUARDED_BY(mutex_);
  std::string fileName_ GSM_GUARDED_BY(mutex_) = kDefaultFileName;
  bool busy_ GSM_GUARDED_BY(mutex_) = false;
  std::thread::id diskThread_ GSM_GUARDED_BY(mutex_);  // the thread doing the disk work while busy_
  uint8_t diskRequests_ GSM_GUARDED_BY(mutex_) = 0;    // work asked for while busy_
  bool firstLine_ GSM_GUARDED_BY(mutex_) = true;
  uint64_t clears_ GSM_GUARDED_BY(mutex_) = 0;  // lets a save see that ClearLog ran meanwhile
  // Detaching the edit (also by destroying it) waits until no thread is writing to it.
  InUsePtr<TCustomEdit> visualOut_;
  std::string visualQueue_ GSM_GUARDED_BY(mutex_);  // entries not yet shown, in order
  bool showing_ GSM_GUARDED_BY(mutex_) = false;     // a thread is appending visualQueue_
  std::atomic<uint32_t> sizeLimit_{kDefaultSizeLimit};
  std::atomic<TDetailLevel> detailLevel_{dlSimple};
  std::atomic<TLogOptions> options_{kDefaultOptions};
};

}  // namespace gsm
