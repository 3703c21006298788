#include "gsm/comm/log_file.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "gsm/platform/date_time.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/disk_file.h"
#include "gsm/platform/format.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kFormatErrorLine = "Log format ERROR!!!";
constexpr const char* kSaveErrorText = "Error when save log file:";
constexpr const char* kLogExtension = ".log";

std::string Prefix(TLogOptions options, const DateParts& now) {
  std::string text;
  if (options.Contains(loDate)) text = DateToStr(now);
  if (options.Contains(loTime)) text.append(" ").append(TimeToStr(now));
  if (options.Contains(loMSec)) text = Format("%s +%0.3d", {text, now.MSec});
  text = Trim(text);
  return text.empty() ? text : "[" + text + "] ";
}

// Control characters would break the entry's line, so they are written as "\0Dh".
std::string Escape(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32) {
      out += c;
      continue;
    }
    out += '\\';
    AppendHex2(out, code);
    out += 'h';
  }
  return out;
}

}  // namespace

TvqLogFile::TvqLogFile() = default;

TvqLogFile::~TvqLogFile() {
  // Off every component first: once that returns, no other thread is inside this log.
  Destroying();
  try {
    WaitIdle(kFinalWaitMs);
    // In safe mode every line was saved as it came, except those logged from a save's events or whose
    // save failed; only such leftovers are written here.
    if (!Options().Contains(loSafeMode) || !PendingText().empty()) SaveToDisk();
  } catch (...) {
    // A failed final save was already reported through OnFatalError; destruction goes on.
  }
}

std::string TvqLogFile::PendingText() const {
  MutexLock lock(mutex_);
  return pendingText_;
}

std::string TvqLogFile::FileName() const {
  MutexLock lock(mutex_);
  return fileName_;
}

void TvqLogFile::SetFileName(const std::string& name) {
  std::string trimmed = Trim(name);
  MutexLock lock(mutex_);
  fileName_ = std::move(trimmed);
}

bool TvqLogFile::Busy() const {
  MutexLock lock(mutex_);
  return busy_;
}

bool TvqLogFile::FirstLine() const {
  MutexLock lock(mutex_);
  return firstLine_;
}

TCustomEdit* TvqLogFile::VisualOut() const {
  return visualOut_.Get();
}

void TvqLogFile::SetVisualOut(TCustomEdit* edit) {
  visualOut_.Set(edit);
  if (edit != nullptr) FreeNotification(edit);
}

void TvqLogFile::Notification(TComponent* component, TOperation operation) {
  TvqCustomLogFile::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  TCustomEdit* edit = visualOut_.Get();
  if (edit != nullptr && component == edit) visualOut_.Clear(edit);
}

void TvqLogFile::Log(TDetailLevel Level, const std::string& S) {
  if (Admits(Level)) AddLine(S);
}

void TvqLogFile::LogFmt(TDetailLevel Level, const std::string& Fmt, const FormatArgs& Args) {
  if (Admits(Level)) AddFmtLine(Fmt, Args);
}

void TvqLogFile::AddFmtLine(const std::string& Fmt, const FormatArgs& Args) {
  std::string line;
  try {
    line = Format(Fmt, Args);
  } catch (...) {
    line = kFormatErrorLine;
  }
  AddLine(line);
}

bool TvqLogFile::TakeFirstLine() {
  MutexLock lock(mutex_);
  return std::exchange(firstLine_, false);
}

void TvqLogFile::AddLine(const std::string& S) {
  if (TakeFirstLine()) BeforeFirstLine();
  const TLogOptions options = Options();
  const std::string line = Prefix(options, LocalNow()) + Escape(S);
  if (options.Contains(loDebugOut)) OutputDebugString(line);
  const std::string entry = kLineBreak + line;
  {
    MutexLock lock(mutex_);
    pendingText_ += entry;
    if (visualOut_.Get() != nullptr) visualQueue_ += entry;
  }
  if (!ShowQueued()) FatalError(0, 0, "");
  if (options.Contains(loSafeMode)) SaveToDisk();
}

bool TvqLogFile::ShowQueued() {
  bool shown = true;
  MutexLock lock(mutex_);
  if (showing_) return true;
  showing_ = true;
  while (!visualQueue_.empty()) {
    const std::string text = std::exchange(visualQueue_, std::string());
    lock.Unlock();
    if (const auto edit = visualOut_.Enter()) shown = AppendToVisualOut(*edit, text) && shown;
    lock.Lock();
  }
  showing_ = false;
  return shown;
}

bool TvqLogFile::AppendToVisualOut(TCustomEdit& edit, const std::string& text) {
  try {
    const auto length = static_cast<size_t>(std::max<intptr_t>(edit.Perform(WM_GETTEXTLENGTH, 0, 0), 0));
    std::string all(length + 1, '\0');
    const intptr_t copied = edit.Perform(WM_GETTEXT, all.size(), reinterpret_cast<intptr_t>(all.data()));
    all.resize(static_cast<size_t>(std::clamp<intptr_t>(copied, 0, static_cast<intptr_t>(length))));
    all += text;
    edit.Perform(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(all.c_str()));
    return true;
  } catch (...) {
    return false;  // the caller reports the failed display as the log's fatal error
  }
}

void TvqLogFile::SaveToDisk() {
  DiskWork(kSaveWork);
}

void TvqLogFile::ClearLog() {
  {
    MutexLock lock(mutex_);
    pendingText_.clear();
    ++clears_;
  }
  DiskWork(kRemoveWork);
}

void TvqLogFile::DiskWork(uint8_t work) {
  MutexLock lock(mutex_);
  if (busy_) {
    // A save asked for by the running save's own events would start over inside it: it waits for the
    // next save. A removal must not be lost behind the write under way.
    if (diskThread_ != std::this_thread::get_id() || work == kRemoveWork) diskRequests_ |= work;
    return;
  }
  busy_ = true;
  diskThread_ = std::this_thread::get_id();
  diskRequests_ |= work;
  std::string failed;
  while (diskRequests_ != 0) {
    // A removal first: the pending text it left (entries logged since) is what a save then writes.
    const uint8_t step = (diskRequests_ & kRemoveWork) != 0 ? kRemoveWork : kSaveWork;
    diskRequests_ &= static_cast<uint8_t>(~step);
    const std::string name = GetLogFileNameLocked();
    if (name.empty() || (step == kSaveWork && !failed.empty())) continue;
    if (step == kRemoveWork) {
      lock.Unlock();
      DeleteFile(name);
      lock.Lock();
      continue;
    }
    const std::string text = pendingText_;
    const uint64_t clears = clears_;
    lock.Unlock();
    bool written = false;
    try {
      written = WriteToFile(text);
    } catch (...) {
      lock.Lock();
      EndDiskWork();
      throw;
    }
    lock.Lock();
    if (!written) {
      failed = name;
    } else if (clears == clears_) {
      // Entries added while the file was written stay pending; only what reached the file goes.
      pendingText_.erase(0, text.size());
    }
  }
  if (failed.empty()) {
    EndDiskWork();
    return;
  }
  // Reported while still busy: a handler that logs does not start a save that would fail again.
  lock.Unlock();
  try {
    FatalError(0, 0, kSaveErrorText + failed);
  } catch (...) {
    lock.Lock();
    EndDiskWork();
    throw;
  }
  lock.Lock();
  EndDiskWork();
}

void TvqLogFile::EndDiskWork() {
  busy_ = false;
  diskThread_ = std::thread::id();
}

std::string TvqLogFile::GetLogFileName() const {
  MutexLock lock(mutex_);
  return GetLogFileNameLocked();
}

std::string TvqLogFile::GetLogFileNameLocked() const {
  if (Options().Contains(loAutoFileName)) return ChangeFileExt(ExecutablePath(), kLogExtension);
  if (fileName_.empty()) return {};
  if (ExtractFilePath(fileName_).size() >= 2) return fileName_;
  return ExtractFilePath(ExecutablePath()) + fileName_;
}

bool TvqLogFile::WaitIdle(uint32_t Milliseconds) {
  if (Busy()) Sleep(Milliseconds);
  return !Busy();
}

bool TvqLogFile::WriteToFile(const std::string& Text) {
  const std::string path = Trim(GetLogFileName());
  if (path.empty()) return false;
  DiskFile file;
  const bool opened =
      FileExists(path) ? file.OpenExisting(path, Options().Contains(loSharedLogFile)) : file.Create(path);
  if (!opened) return false;

  const uint64_t limit = SizeLimit();
  if (limit > 0) {
    const std::optional<uint64_t> size = file.Size();
    if (!size) return false;
    const uint64_t length = std::min<uint64_t>(Text.size(), limit);
    if (*size + length > limit) {
      if (OnReachLimit) OnReachLimit(this);
      // The cut falls where the byte count says, also in the middle of an entry.
      const uint64_t cut = *size + length - limit;
      uint64_t kept = 0;
      if (cut < *size) {
        std::string tail(*size - cut, '\0');
        if (!file.ReadAt(cut, tail.data(), tail.size()) || !file.WriteAt(0, tail)) return false;
        kept = tail.size();
        if (onLogMessage) onLogMessage(Text);
      }
      if (!file.Resize(kept)) return false;
    }
  }
  // Never clipped: a text longer than the limit is written whole.
  return file.Append(Text);
}

}  // namespace gsm
