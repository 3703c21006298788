#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gsm {

// A file opened for reading and writing, the way the Windows file API opens one: either alone, or letting
// other processes read it meanwhile. Sharing is an advisory flock (exclusive, or shared for readers),
// taken without waiting: a file that another process holds does not open. Every failure sets the last error.
class DiskFile {
 public:
  DiskFile() = default;
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens an existing file; false when it does not exist, is not a regular file one can write, or is held.
  bool OpenExisting(const std::string& path, bool shareRead);
  // Creates the file (never sharing it); an existing one is opened as it is, not emptied.
  bool Create(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  std::optional<uint64_t> Size() const;
  // All or nothing: a short read or write is a failure.
  bool ReadAt(uint64_t offset, char* buffer, size_t count) const;
  bool WriteAt(uint64_t offset, std::string_view bytes);
  bool Append(std::string_view bytes);
  bool Resize(uint64_t size);

 private:
  bool Lock(bool shared);

  int fd_ = -1;
};

bool FileExists(const std::string& path);
// Removes a file; false (last error set) when it cannot.
bool DeleteFile(const std::string& path);

// The path of the running program (not of this library).
std::string ExecutablePath();

// The folder part of a path, up to and including its last '/'; "" when it has none.
std::string ExtractFilePath(std::string_view path);
// The path with the extension of its last component replaced by ext (appended when it has none).
std::string ChangeFileExt(std::string_view path, std::string_view ext);

}  // namespace gsm
