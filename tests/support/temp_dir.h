#pragma once

#include <string>

namespace gsm::test {

// A fresh folder in the system's temporary folder, its name starting with the prefix; it goes, with all it
// holds, when the object does.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace gsm::test
