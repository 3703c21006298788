#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gsm/comm/component.h"
#include "gsm/platform/format.h"

namespace gsm {

// The level of a log line; a log writes a line when its own detail level is at least the line's.
enum TDetailLevel : uint8_t { dlSimple = 0, dlDetail = 1, dlDebug = 2 };

// Fatal-error hook of the log, IO and processor components; clearing RaiseException stops the raise.
using TOnFatalErrorEvent = std::function<void(TObject* Sender, uint32_t ErrorCode, uint32_t Detail,
                                              const std::string& ErrorMsg, bool& RaiseException)>;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The log that components write to; TvqLogFile makes it concrete.
class TvqCustomLogFile : public TComponent {
 public:
  TOnFatalErrorEvent OnFatalError;

  // Reports a failure of the log itself: the handler runs, then the library's exception is raised unless
  // it said not to. A log does not log its own failure.
  virtual void FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg);
  virtual void SaveToDisk() = 0;
  virtual void ClearLog() = 0;
  virtual void AddLine(const std::string& S) = 0;
  virtual void BeforeFirstLine() = 0;
  virtual void Log(TDetailLevel Level, const std::string& S) = 0;
  virtual void AddFmtLine(const std::string& Fmt, const FormatArgs& Args) = 0;
  virtual void LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) = 0;
};

}  // namespace gsm
