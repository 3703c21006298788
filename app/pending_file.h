// "Baza.mdb.pending": the readings the database refused, one a line, oldest first, until a store or the next
// start takes them.
#pragma once

#include <QDateTime>

#include <unistd.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kordan {

inline constexpr const char* kPendingSuffix = ".pending";
// The lock beside the pending file.
inline constexpr const char* kPendingLockSuffix = ".lock";

// A reading not yet stored: when it was read, and the log box's text (UTF-8).
struct KeptReading {
  QDateTime at;
  std::string text;
  bool operator==(const KeptReading&) const = default;
};

// A reading as its line, without the line feed: the date and time ("2024-03-17 23:59:30.000"), a TAB, and
// the text with "\" written "\\", LF, CR and TAB written "\n", "\r" and "\t", and any other control byte
// written "\x" and two hexadecimal digits; every other byte, UTF-8 included, stays as it is. A line thus
// holds no line feed, and a text of any bytes comes back whole.
std::string PendingLine(const KeptReading& reading);
// The reading of a line; nullopt when the line is damaged (no valid date and time, no TAB, an unknown
// escape, a control byte).
std::optional<KeptReading> ParsePendingLine(std::string_view line);

// What PendingFile::Read found.
struct PendingContents {
  // The path holds something other than a regular file, which was left alone.
  bool refused = false;
  std::vector<KeptReading> readings;
  // The file goes on beyond the line limit; the rest was not read.
  bool cut = false;
};

// Closes the file descriptor it holds (-1: none).
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  // Closes the one held and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The lock beside the pending file, held while the object lives.
class PendingLock {
 public:
  explicit PendingLock(Descriptor fd) : fd_(std::move(fd)) {}

 private:
  Descriptor fd_;
};

// The file is only ever replaced whole (never changed in place), and it is read, replaced or removed under
// the lock beside it that every program on the same database takes: whoever holds the lock has the file's
// readings in hand until it lets go, so that no program loses what another adds, and no two programs store
// the same readings. The calls that change the file take the lock as a witness. One thread at a time.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& Path() const { return path_; }

  // Whether anything, a file or something else, is at the path (also when the path cannot be looked at).
  bool Exists() const;
  // Takes the lock, waiting while another program holds it. Throws std::system_error.
  PendingLock Lock() const;
  // The file's readings in order, from at most its first lineLimit lines; a missing file has none. A damaged
  // line, and a last line without its line feed, is skipped and its number (from 1) given to onDamaged.
  // Anything but a regular file (a link, a FIFO, a device, a folder) is not read. Throws std::system_error
  // when the file is there but cannot be read.
  PendingContents Read(size_t lineLimit, const std::function<void(int line)>& onDamaged) const;
  // Puts a file of the readings in the file's place: written to a new temporary file beside it (a name of
  // its own, never a link or a file that was there), synced, renamed over it and the folder synced, so the
  // file holds either what it held or all the readings, whenever the program or the machine stops. Throws
  // std::system_error, also when something other than a regular file is there, which is left alone.
  void Write(const PendingLock& lock, const std::deque<KeptReading>& readings) const;
  // Removes the file and syncs the folder; something other than a regular file is left alone. Throws
  // std::system_error.
  void Remove(const PendingLock& lock) const;

 private:
  std::string path_;
};

}  // namespace kordan
