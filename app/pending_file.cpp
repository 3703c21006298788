/*
 * Keeps the readings that could not be stored, one escaped line each, in a text file that several
 * programs may share. PendingLine and ParsePendingLine turn a reading into a line and back, and
 * Read rebuilds the list from the file while skipping damaged lines. Write and Remove take a
 * PendingLock, which only Lock makes, so a caller must lock before changing the file. A write goes
 * through a new temporary file that is synced, renamed over the path, and then has its folder
 * synced. Read, Write and Remove each leave anything but a regular file alone.
 */
#include "app/pending_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace kordan {
namespace {

constexpr std::string_view kDateFormat = "yyyy-MM-dd";
constexpr std::string_view kTimeFormat = "HH:mm:ss.zzz";
// "2024-03-17 23:59:30.000"
constexpr size_t kStampLength = 23;
// The date fills the first 10 characters, so the space sits at index 10 and the TAB at index 23,
// that is 10 + 1 + the 12 time characters.
constexpr size_t kDateLength = 10;
constexpr char kSeparator = '\t';
constexpr const char* kHexDigits = "0123456789ABCDEF";

// Maps each byte to one character; a byte above 0x7F in the stamp part of a line only makes the
// date or time parse fail.
QString Q(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads errno when it is called, so the error must be built before any other call can change
// errno; SyncFolder and OpenRegular save and restore errno around close for this reason.
std::system_error SystemError(const std::string& what, const std::string& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes 0x80 and above are not control bytes, so UTF-8 text passes through PendingLine unescaped.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Undoes PendingLine's escaping and rejects what it never writes: a raw control byte (a raw TAB
// included), a lone backslash at the end, an unknown escape, and a "\x" without two hexadecimal
// digits. For example, "a\x1Fb" gives 'a', byte 0x1F, 'b'.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        // Here i points at the 'x', and both digits need to be inside the text; "\x1" has size 3,
        // i is 1, and 1 + 2 >= 3, so it is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // Lowercase digits are accepted too, although PendingLine writes only uppercase.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Syncs the folder that holds the path, so a rename or removal in it lasts.
void SyncFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so the current folder is synced.
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw SystemError("cannot open the folder of", path);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (result != 0) throw SystemError("cannot sync the folder of", path);
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried, and a short write loops on the bytes still left.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("cannot write", path);
    done += static_cast<size_t>(n);
  }
}

// A new file beside the path, under a name of its own: whoever can write in the folder cannot have the
// write follow a link they placed there, nor take over a file they made.
struct Temporary {
  Descriptor fd;
  std::string path;
};
Temporary CreateTemporary(const std::string& path) {
  constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kRandomLetters = 6;
  constexpr int kTries = 100;
  std::random_device random;
  std::uniform_int_distribution<size_t> letter(0, kNameLetters.size() - 1);
  for (int i = 0; i < kTries; ++i) {
    std::string name = path + ".tmp.";
    for (int n = 0; n < kRandomLetters; ++n)
      name += kNameLetters[letter(random)];
    // O_CREAT with O_EXCL fails when anything, a link included, already has the name, so only a
    // file made here is ever written; only a name clash (EEXIST) leads to another try.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return {Descriptor(fd), std::move(name)};
    if (errno != EEXIST) throw SystemError("cannot create", name);
  }
  // Reached only after 100 names in a row were already taken.
  throw SystemError("cannot create a temporary file beside", path);
}

// The lock file stays; removing it would let two programs each hold a lock of their own.
Descriptor LockFile(const std::string& path) {
  const std::string lockPath = path + kPendingLockSuffix;
  // Reading is enough for flock; O_CREAT makes the lock file on first use, O_NOFOLLOW refuses a
  // link at that path, and O_NONBLOCK keeps the open from hanging on a FIFO.
  Descriptor lock(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (lock.Get() < 0) throw SystemError("cannot open", lockPath);
  // Blocks until another holder lets go; an interrupted wait is simply resumed.
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw SystemError("cannot lock", lockPath);
  }
  return lock;
}

// Opens the file at the path for reading when it is a regular file; -1 when there is none, or when there is
// something else: a link would have the program read another file, a FIFO would block it and a device
// might never end. The look before opening keeps a device that is there from being opened at all.
int OpenRegular(const std::string& path, bool& refused) {
  refused = false;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return -1;
    throw SystemError("cannot look at", path);
  }
  refused = !S_ISREG(status.st_mode);
  if (refused) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    // Replaced since the look by a link (ELOOP) or a socket (ENXIO).
    refused = errno == ELOOP || errno == ENXIO;
    if (refused) return -1;
    throw SystemError("cannot open", path);
  }
  // The look at the descriptor checks the object that was actually opened, which the earlier lstat
  // of the path could not.
  const bool looked = ::fstat(fd, &status) == 0;
  const int error = errno;
  if (looked && S_ISREG(status.st_mode)) return fd;
  ::close(fd);
  errno = error;
  if (!looked) throw SystemError("cannot look at", path);
  refused = true;
  return -1;
}

}  // namespace

std::string PendingLine(const KeptReading& reading) {
  // For example "2024-03-17 23:59:30.000", a TAB, then the escaped text.
  std::string line = reading.at.date().toString(Q(kDateFormat)).toStdString() + ' ' +
                     reading.at.time().toString(Q(kTimeFormat)).toStdString() + kSeparator;
  for (const char c : reading.text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        if (IsControl(byte)) {
          line += "\\x";
          // For byte 0x1B the high digit is 0x1B >> 4 = 1 and the low one 0x1B & 0xF = 11, so it
          // is written "\x1B".
          line += kHexDigits[byte >> 4];
          line += kHexDigits[byte & 0xF];
        } else {
          line += c;
        }
    }
  }
  return line;
}

std::optional<KeptReading> ParsePendingLine(std::string_view line) {
  // A line must be longer than 23 characters so that index 23 exists; a reading with an empty text
  // gives exactly 24.
  if (line.size() <= kStampLength || line[kDateLength] != ' ' || line[kStampLength] != kSeparator)
    return std::nullopt;
  const QDate date = QDate::fromString(Q(line.substr(0, kDateLength)), Q(kDateFormat));
  const QTime time =
      QTime::fromString(Q(line.substr(kDateLength + 1, kStampLength - kDateLength - 1)), Q(kTimeFormat));
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  std::optional<std::string> text = Unescape(line.substr(kStampLength + 1));
  if (!text) return std::nullopt;
  return KeptReading{QDateTime(date, time), std::move(*text)};
}

bool PendingFile::Exists() const {
  struct stat status {};
  // Any lstat failure other than ENOENT, such as a denied permission, also counts as something
  // being there.
  return ::lstat(path_.c_str(), &status) == 0 || errno != ENOENT;
}

PendingLock PendingFile::Lock() const {
  return PendingLock(LockFile(path_));
}

PendingContents PendingFile::Read(size_t lineLimit, const std::function<void(int line)>& onDamaged) const {
  PendingContents contents;
  // When nothing is there, or something is refused, -1 leaves the Descriptor empty and the
  // contents come back with no readings; refused is set in the second case.
  Descriptor file(OpenRegular(path_, contents.refused));
  if (file.Get() < 0) return contents;
  std::string line;
  size_t lines = 0;
  // A last line without its line feed may have lost its end.
  const auto take = [&](bool whole) {
    ++lines;
    std::optional<KeptReading> reading;
    if (whole) reading = ParsePendingLine(line);
    if (reading) {
      contents.readings.push_back(std::move(*reading));
    } else if (onDamaged) {
      onDamaged(static_cast<int>(lines));
    }
    line.clear();
  };
  // 64 KiB on the stack; a line split between two blocks is joined in line before it is taken.
  char block[65536];
  while (!contents.cut) {
    const ssize_t n = ::read(file.Get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemError("cannot read", path_);
    if (n == 0) break;
    for (std::string_view rest(block, static_cast<size_t>(n)); !rest.empty();) {
      // Checked before each further piece of data, so with a limit of 2, "a\nb\nc\n" sets cut
      // while "a\nb\n" does not.
      contents.cut = lines == lineLimit;
      if (contents.cut) break;
      const size_t end = rest.find('\n');
      line.append(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      take(true);
      rest.remove_prefix(end + 1);
    }
  }
  // A cut file keeps its unread rest out of the count, so a partial line is not reported as
  // damaged.
  if (!line.empty() && !contents.cut) take(false);
  return contents;
}

void PendingFile::Write(const PendingLock&, const std::deque<KeptReading>& readings) const {
  std::string bytes;
  for (const KeptReading& reading : readings)
    bytes += PendingLine(reading) + '\n';
  struct stat status {};
  // rename would replace a link or other entry instead of following it, so such an entry is
  // refused before anything is written.
  if (::lstat(path_.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "something other than a regular file, left as it is, at " + path_);
  Temporary temporary = CreateTemporary(path_);
  try {
    WriteAll(temporary.fd.Get(), bytes, temporary.path);
    if (::fsync(temporary.fd.Get()) != 0) throw SystemError("cannot sync", temporary.path);
    if (::rename(temporary.path.c_str(), path_.c_str()) != 0)
      throw SystemError("cannot rename " + temporary.path + " to", path_);
  } catch (const std::system_error&) {
    ::unlink(temporary.path.c_str());
    // The temporary file is removed first, so the old file stays as it was and no partly written
    // file is left behind.
    throw;
  }
  // The rename has already happened, so if this throws the file still holds the new readings.
  SyncFolder(path_);
}

void PendingFile::Remove(const PendingLock&) const {
  struct stat status {};
  if (::lstat(path_.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throw SystemError("cannot look at", path_);
  }
  // Unlike Write, a non-regular entry here is skipped quietly instead of raising an error.
  if (!S_ISREG(status.st_mode)) return;
  if (::unlink(path_.c_str()) != 0) throw SystemError("cannot remove", path_);
  SyncFolder(path_);
}

}  // namespace kordan
