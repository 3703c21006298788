#pragma once

#include <atomic>
#include <string>

#include "gsm/comm/custom_log_file.h"
#include "gsm/platform/in_use_ptr.h"
#include "gsm/platform/mutex.h"

namespace gsm {

// The logging members that the IO base and the processor base declare alike: the attached log, the switch
// and the prefix. Lines come from the owner thread and the port's threads, so each member is guarded, and
// detaching the log (as its removal notice does) waits until no other thread is writing to it.
class LogClient {
 public:
  explicit LogClient(std::string prefix) : prefix_(std::move(prefix)) {}

  TvqCustomLogFile* Log() const { return log_.Get(); }
  void SetLog(TvqCustomLogFile* log) { log_.Set(log); }
  bool LogEnabled() const { return enabled_.load(); }
  void SetLogEnabled(bool enabled) { enabled_.store(enabled); }
  std::string LogPrefix() const;
  void SetLogPrefix(std::string prefix);

  // The log to write a switched line to, held for the call; empty when the switch is off or no log is
  // attached.
  InUsePtr<TvqCustomLogFile>::Use EnabledLog() const;

  void LogMessage(TDetailLevel level, const std::string& msg) const;
  void LogMessageFmt(TDetailLevel level, const std::string& fmt, const FormatArgs& args) const;

  // Steps shared by the components' FatalError: the handler, then the "Fatal Error" line, written whatever
  // the switch says and without the prefix. Returns whether the component should still raise.
  bool ReportFatalError(TObject* sender, const TOnFatalErrorEvent& handler, uint32_t errorCode,
                        uint32_t detail, const std::string& errorMsg) const;

 private:
  mutable InUsePtr<TvqCustomLogFile> log_;
  std::atomic<bool> enabled_{false};
  mutable Mutex prefixMutex_;
  std::string prefix_ GSM_GUARDED_BY(prefixMutex_);
};

// The logging members of the IO base and the processor base, in one place: the attached log (a component,
// so its removal detaches it), the switch and the prefix.
class TLoggingComponent : public TComponent {
 public:
  TvqCustomLogFile* Log() const { return logging_.Log(); }
  void SetLog(TvqCustomLogFile* log);
  bool LogEnabled() const { return logging_.LogEnabled(); }
  void SetLogEnabled(bool enabled) { logging_.SetLogEnabled(enabled); }
  std::string LogPrefix() const { return logging_.LogPrefix(); }
  void SetLogPrefix(std::string prefix) { logging_.SetLogPrefix(std::move(prefix)); }

 protected:
  explicit TLoggingComponent(std::string prefix) : logging_(std::move(prefix)) {}
  // Forgets the log when it is destroyed.
  void Notification(TComponent* component, TOperation operation) override;

  LogClient logging_;
};

}  // namespace gsm
