#include "gsm/platform/settings_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "gsm/platform/file_replace.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreFolder = "gsmmodem";
constexpr const char* kStoreFile = "settings";
constexpr const char* kLockSuffix = ".lock";
constexpr std::string_view kHeader = "gsmmodem settings 1";
constexpr char kFieldSeparator = '\t';

// One line of the file: root, key, name, type and data, separated by tabs.
struct Entry {
  HKEY Root = 0;
  std::string Key;
  std::string Name;
  StoredValue Value;
};

// Held around a write's read-modify-write, so that no write of another thread or process is lost in
// between. It lives in a file of its own beside the store, because every write replaces the store's file;
// each holder opens the file anew, so the lock keeps threads of one process apart as well.
class StoreWriteLock {
 public:
  explicit StoreWriteLock(const std::string& storePath)
      : fd_(::open((storePath + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return;
    }
  }
  ~StoreWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // lets go of the lock
  }
  StoreWriteLock(const StoreWriteLock&) = delete;
  StoreWriteLock& operator=(const StoreWriteLock&) = delete;

  // 0 once the lock is held, else why it could not be taken.
  int Error() const { return error_; }

 private:
  const int fd_;
  int error_ = 0;
};

// A key names the same entry with or without backslashes at its ends, as a registry key path does.
std::string_view NormalKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\')
    key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\')
    key.remove_suffix(1);
  return key;
}

// Printable bytes stay; everything else, and "%" itself, becomes %XX, so no field holds a tab or a line end.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && byte != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      AppendHex2(out, byte);
    }
  }
  return out;
}

// Digits of either case, so a store edited by hand still reads.
int HexDigit(char c) {
  return HexDigitValue(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  return out;
}

std::optional<uint64_t> Number(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

std::optional<Entry> ParseLine(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t tab = line.find(kFieldSeparator);
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (fields.size() != 5) return std::nullopt;
  const std::optional<uint64_t> root = Number(fields[0], 16);
  std::optional<std::string> key = Unescape(fields[1]);
  std::optional<std::string> name = Unescape(fields[2]);
  const std::optional<uint64_t> type = Number(fields[3], 10);
  std::optional<std::string> data = Unescape(fields[4]);
  if (!root || !key || !name || !type || !data) return std::nullopt;
  return Entry{static_cast<HKEY>(*root), std::move(*key), std::move(*name),
               StoredValue{static_cast<uint32_t>(*type), std::move(*data)}};
}

std::string FormatLine(const Entry& entry) {
  char root[16];
  std::snprintf(root, sizeof root, "%08X", static_cast<unsigned>(entry.Root));
  std::string line = root;
  line += kFieldSeparator + Escape(entry.Key) + kFieldSeparator + Escape(entry.Name) + kFieldSeparator;
  line += std::to_string(entry.Value.Type) + kFieldSeparator + Escape(entry.Value.Data) + "\n";
  return line;
}

// The entries of the store; an empty list when it does not exist yet, nullopt (last error set) when it
// cannot be read or is damaged.
std::optional<std::vector<Entry>> ReadStore(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) {
      SetLastError(ec.value());
      return std::nullopt;
    }
    return std::vector<Entry>{};
  }
  const std::optional<std::string> content = ReadFileBytes(path);
  if (!content) return std::nullopt;
  const std::vector<std::string> lines = SplitLines(*content);
  if (lines.empty() || lines.front() != kHeader) {
    SetLastError(EINVAL);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::optional<Entry> entry = ParseLine(lines[i]);
    if (!entry) {
      SetLastError(EINVAL);
      return std::nullopt;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool Matches(const Entry& entry, HKEY root, const std::string& key, const std::string& name) {
  return entry.Root == root && SameText(NormalKey(entry.Key), NormalKey(key)) && SameText(entry.Name, name);
}

}  // namespace

std::string SettingsStorePath() {
  const char* config = ::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = ::getenv("HOME");
    if (home == nullptr || home[0] != '/') return "";
    base = fs::path(home) / ".config";
  }
  return (base / kStoreFolder / kStoreFile).string();
}

bool ReadStoredValue(HKEY root, const std::string& key, const std::string& name,
                     std::optional<StoredValue>& value) {
  value.reset();
  const std::string path = SettingsStorePath();
  if (path.empty()) return FailWith(ENOENT);
  // A write replaces the file in one step, so a reader needs no lock.
  const std::optional<std::vector<Entry>> entries = ReadStore(path);
  if (!entries) return false;
  for (const Entry& entry : *entries) {
    if (Matches(entry, root, key, name)) value = entry.Value;
  }
  return true;
}

bool WriteStoredValue(HKEY root, const std::string& key, const std::string& name, const StoredValue& value) {
  const std::string path = SettingsStorePath();
  if (path.empty()) return FailWith(ENOENT);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return FailWith(ec.value());
  const StoreWriteLock lock(path);
  if (lock.Error() != 0) return FailWith(lock.Error());
  std::optional<std::vector<Entry>> entries = ReadStore(path);
  if (!entries) return false;
  std::erase_if(*entries, [&](const Entry& entry) { return Matches(entry, root, key, name); });
  entries->push_back(Entry{root, std::string(NormalKey(key)), name, value});
  std::string content(kHeader);
  content += "\n";
  for (const Entry& entry : *entries)
    content += FormatLine(entry);
  return ReplaceFileContents(path, content);
}

}  // namespace gsm
