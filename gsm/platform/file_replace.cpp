/*
 * Reads a whole file, and replaces a file by writing a temporary file beside it and renaming that
 * over the original, so the path names either the old content or the complete new content.
 * Failures set the last error and remove the temporary file.
 */
#include "gsm/platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "gsm/platform/last_error.h"

namespace gsm {
namespace {

std::atomic<unsigned> tempCounter{0};

// Opens a file no one else has under a name beside path; -1 (errno set) when it cannot.
int CreateTempBeside(const std::string& path, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For path cfg, process 4321 and counter 0 the name is cfg.tmp4321.0; the atomic counter keeps
    // names distinct between threads, and O_EXCL with the EEXIST retry keeps them distinct between
    // processes.
    tempPath = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(tempCounter++);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    FailWith(errno);
    return std::nullopt;
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      FailWith(errno);
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
  std::string tempPath;
  const int fd = CreateTempBeside(path, tempPath);
  if (fd < 0) return FailWith(errno);
  struct stat old {};
  // The temporary file takes the old file's permission bits when the old file exists, and fsync
  // puts the data on disk before rename makes it visible.
  bool ok = WriteAll(fd, bytes) &&
            (::stat(path.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0) && ::fsync(fd) == 0;
  // errno is taken here, before close can change it.
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(tempPath.c_str());
    SetLastError(error);
  }
  return ok;
}

}  // namespace gsm
