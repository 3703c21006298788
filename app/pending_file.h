// "Baza.mdb.pending": the readings the database still refused when the program ended, one a line, oldest
// first, for the next start to store.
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
  Descriptor& operator=(Descriptor&&) = delete;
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

// The file is only ever replaced whole (never changed in place), under a lock beside it that every program
// on the same database takes, so that programs ending at once each add their readings. A file this program
// read or wrote is its own: its readings are then in the program's hands. Any other file found there, set
// aside by another program on the same database, or one this program could not read at start-up, is kept.
// One thread at a time.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& Path() const { return path_; }

  // The file's readings in order, from at most its first lineLimit lines; a missing file has none. A damaged
  // line, and a last line without its line feed, is skipped and its number (from 1) given to onDamaged.
  // Anything but a regular file (a link, a FIFO, a device, a folder) is not read. The file read becomes this
  // program's own. Throws std::system_error when the file is there but cannot be read.
  PendingContents Read(size_t lineLimit, const std::function<void(int line)>& onDamaged);
  // Puts the readings in the file's place, after what another program's file there holds (this program's
  // own file is replaced): written to a new temporary file beside it (a name of its own, never a link or a
  // file that was there), synced, renamed over it and the folder synced, so the file holds either what it
  // held or all the readings, whenever the program or the machine stops. A file that only holds these
  // readings becomes this program's own. Throws std::system_error, also when something other than a regular
  // file is there, which is left alone.
  void Write(const std::deque<KeptReading>& readings);
  // Removes the file when it is this program's own, and syncs the folder; another program's file stays for
  // the next start. Throws std::system_error.
  void Remove();

 private:
  std::string path_;
  // This program's own file, if it has one, held open so that no other file can take its identity (device
  // and inode).
  Descriptor own_;
};

}  // namespace kordan
