/*
 * Wraps one file descriptor with a non-blocking flock taken at open, plus positional reads and
 * writes that loop until every byte is moved. Each failure records an errno value as the last
 * error, and a failed lock also closes the descriptor so the object is left unopened. The path
 * helpers work on the text alone and never touch the file system.
 */
#include "gsm/platform/disk_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "gsm/platform/last_error.h"

namespace gsm {

DiskFile::~DiskFile() {
  Close();
}

bool DiskFile::OpenExisting(const std::string& path, bool shareRead) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return FailWith(errno);
  return Lock(shareRead);
}

bool DiskFile::Create(const std::string& path) {
  Close();
  // There is no O_TRUNC, so existing content survives; the process umask narrows the 0666 mode.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return FailWith(errno);
  return Lock(false);
}

bool DiskFile::Lock(bool shared) {
  // With LOCK_NB, a file another process holds fails at once with EWOULDBLOCK instead of waiting.
  if (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
  // errno is saved before Close, because the close call inside it may overwrite errno.
  const int error = errno;
  Close();
  SetLastError(error);
  return false;
}

void DiskFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);  // also drops the flock
  fd_ = -1;
}

std::optional<uint64_t> DiskFile::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    SetLastError(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(info.st_size);
}

bool DiskFile::ReadAt(uint64_t offset, char* buffer, size_t count) const {
  while (count > 0) {
    const ssize_t got = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
    // An interrupted call is retried at the same offset; a partial read advances buffer, count and
    // offset and goes round again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailWith(errno);
    if (got == 0) {  // the file ended early
      SetLastError(EIO);
      return false;
    }
    buffer += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool DiskFile::WriteAt(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return FailWith(errno);
    if (put == 0) {
      SetLastError(EIO);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

bool DiskFile::Append(std::string_view bytes) {
  const std::optional<uint64_t> size = Size();
  // The bytes are written at the size read just before, which puts them at what was then the end.
  return size.has_value() && WriteAt(*size, bytes);
}

bool DiskFile::Resize(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FailWith(errno);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return FailWith(errno);
  return true;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0) {
    SetLastError(errno);
    return {};
  }
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ExtractFilePath(std::string_view path) {
  const size_t slash = path.rfind('/');
  // "/a/b.txt" gives "/a/", and "b.txt" gives "".
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "v1.2/name" with ".ini" gives
  // "v1.2/name.ini", while "a/b.txt" gives "a/b.ini".
  if (dot == std::string_view::npos || dot < nameStart) dot = path.size();
  std::string result(path.substr(0, dot));
  result += ext;
  return result;
}

}  // namespace gsm
