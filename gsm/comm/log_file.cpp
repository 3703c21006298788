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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32) {
      out += c;
      continue;
    }
    out += '\\';
    out += kHex[code >> 4];
    out += kHex[code & 0x0F];
    out += 'h';
  }
  return out;
}

// Runs an event with the lock released, so the event may log into the component; the lock is held again
// afterwards, also when the event throws.
template <typename Call>
void Unlocked(std::unique_lock<std::mutex>& lock, Call&& call) {
  lock.unlock();
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() { lock.lock(); }
  } relock{lock};
  call();
}

}  // namespace

TvqLogFile::TvqLogFile() = default;

TvqLogFile::~TvqLogFile() {
  try {
    WaitIdle(kFinalWaitMs);
    // In safe mode every line was saved as it came, except those that arrived while a save ran or whose
    // save failed; only such leftovers are written here.
    if (!Options().Contains(loSafeMode) || !PendingText().empty()) SaveToDisk();
  } catch (...) {
    // A failed final save was already reported through OnFatalError; destruction goes on.
  }
  Destroying();
}

std::string TvqLogFile::PendingText() const {
  std::lock_guard lock(mutex_);
  return pendingText_;
}

std::string TvqLogFile::FileName() const {
  std::lock_guard lock(mutex_);
  return fileName_;
}

void TvqLogFile::SetFileName(const std::string& name) {
  std::string trimmed = Trim(name);
  std::lock_guard lock(mutex_);
  fileName_ = std::move(trimmed);
}

bool TvqLogFile::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool TvqLogFile::FirstLine() const {
  std::lock_guard lock(mutex_);
  return firstLine_;
}

TCustomEdit* TvqLogFile::VisualOut() const {
  std::lock_guard lock(mutex_);
  return visualOut_;
}

void TvqLogFile::SetVisualOut(TCustomEdit* edit) {
  {
    std::lock_guard lock(mutex_);
    visualOut_ = edit;
  }
  if (edit != nullptr) FreeNotification(edit);
}

void TvqLogFile::Notification(TComponent* component, TOperation operation) {
  TvqCustomLogFile::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  std::lock_guard lock(mutex_);
  if (component == visualOut_) visualOut_ = nullptr;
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
  std::lock_guard lock(mutex_);
  return std::exchange(firstLine_, false);
}

void TvqLogFile::AddLine(const std::string& S) {
  if (TakeFirstLine()) BeforeFirstLine();
  const TLogOptions options = Options();
  const std::string line = Prefix(options, LocalNow()) + Escape(S);
  if (options.Contains(loDebugOut)) OutputDebugString(line);
  const std::string entry = kLineBreak + line;
  bool shown;
  {
    std::lock_guard lock(mutex_);
    pendingText_ += entry;
    shown = AppendToVisualOutLocked(entry);
  }
  if (!shown) FatalError(0, 0, "");
  if (options.Contains(loSafeMode)) SaveToDisk();
}

bool TvqLogFile::AppendToVisualOutLocked(const std::string& entry) {
  if (visualOut_ == nullptr) return true;
  try {
    const auto length =
        static_cast<size_t>(std::max<intptr_t>(visualOut_->Perform(WM_GETTEXTLENGTH, 0, 0), 0));
    std::string text(length + 1, '\0');
    const intptr_t copied =
        visualOut_->Perform(WM_GETTEXT, text.size(), reinterpret_cast<intptr_t>(text.data()));
    text.resize(static_cast<size_t>(std::clamp<intptr_t>(copied, 0, static_cast<intptr_t>(length))));
    text += entry;
    visualOut_->Perform(WM_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
    return true;
  } catch (...) {
    return false;
  }
}

void TvqLogFile::SaveToDisk() {
  std::unique_lock lock(mutex_);
  if (busy_) return;
  busy_ = true;
  struct BusyReset {
    TvqLogFile& log;
    std::unique_lock<std::mutex>& lock;
    ~BusyReset() {
      if (!lock.owns_lock()) lock.lock();
      log.busy_ = false;
    }
  } reset{*this, lock};

  const std::string name = GetLogFileNameLocked();
  if (name.empty()) return;
  const std::string text = pendingText_;
  const uint64_t clears = clears_;
  if (WriteToFileLocked(lock, text)) {
    // Entries added while the file was written stay pending; only what reached the file goes.
    if (clears == clears_) pendingText_.erase(0, text.size());
    return;
  }
  lock.unlock();
  FatalError(0, 0, kSaveErrorText + name);
}

void TvqLogFile::ClearLog() {
  std::lock_guard lock(mutex_);
  pendingText_.clear();
  ++clears_;
  const std::string name = GetLogFileNameLocked();
  if (!name.empty()) DeleteFile(name);
}

std::string TvqLogFile::GetLogFileName() const {
  std::lock_guard lock(mutex_);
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
  std::unique_lock lock(mutex_);
  return WriteToFileLocked(lock, Text);
}

bool TvqLogFile::WriteToFileLocked(std::unique_lock<std::mutex>& lock, const std::string& Text) {
  const std::string path = Trim(GetLogFileNameLocked());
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
      if (OnReachLimit) Unlocked(lock, [this] { OnReachLimit(this); });
      // The cut falls where the byte count says, also in the middle of an entry.
      const uint64_t cut = *size + length - limit;
      uint64_t kept = 0;
      if (cut < *size) {
        std::string tail(*size - cut, '\0');
        if (!file.ReadAt(cut, tail.data(), tail.size()) || !file.WriteAt(0, tail)) return false;
        kept = tail.size();
        if (onLogMessage) Unlocked(lock, [this, &Text] { onLogMessage(Text); });
      }
      if (!file.Resize(kept)) return false;
    }
  }
  // Never clipped: a text longer than the limit is written whole.
  return file.Append(Text);
}

}  // namespace gsm
