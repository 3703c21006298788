/*
 * Keeps the log prefix under its own mutex and passes each line to the attached log while the log
 * is held. Prefixed lines depend on the switch. A fatal error goes to the handler first and is
 * then logged unconditionally. A component registers for the log's removal notice so that
 * destroying the log detaches it.
 */
#include "gsm/comm/log_client.h"

namespace gsm {

std::string LogClient::LogPrefix() const {
  MutexLock lock(prefixMutex_);
  return prefix_;
}

void LogClient::SetLogPrefix(std::string prefix) {
  MutexLock lock(prefixMutex_);
  prefix_ = std::move(prefix);
}

// Enter holds the log for as long as the returned Use lives, so a detach waits for this line to
// finish; with the switch off no hold is taken at all.
InUsePtr<TvqCustomLogFile>::Use LogClient::EnabledLog() const {
  return LogEnabled() ? log_.Enter() : InUsePtr<TvqCustomLogFile>::Use();
}

void LogClient::LogMessage(TDetailLevel level, const std::string& msg) const {
  if (const auto log = EnabledLog()) log->Log(level, LogPrefix() + msg);
}

void LogClient::LogMessageFmt(TDetailLevel level, const std::string& fmt, const FormatArgs& args) const {
  // The prefix becomes part of the format.
  if (const auto log = EnabledLog()) log->LogFmt(level, LogPrefix() + fmt, args);
}

bool LogClient::ReportFatalError(TObject* sender, const TOnFatalErrorEvent& handler, uint32_t errorCode,
                                 uint32_t detail, const std::string& errorMsg) const {
  bool raise = true;
  // The handler may clear raise; the line below is written either way, even with the switch off.
  if (handler) handler(sender, errorCode, detail, errorMsg, raise);
  if (const auto log = log_.Enter())
    log->LogFmt(dlSimple, "Fatal Error: %u, %u, %s", {errorCode, detail, errorMsg});
  return raise;
}

void TLoggingComponent::SetLog(TvqCustomLogFile* log) {
  logging_.SetLog(log);
  if (log != nullptr) FreeNotification(log);
}

void TLoggingComponent::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  TvqCustomLogFile* log = Log();
  // Only the removal of the attached log clears it; removals of other components leave it in
  // place.
  if (operation == TOperation::opRemove && log != nullptr && component == log) logging_.SetLog(nullptr);
}

}  // namespace gsm
