#include "tests/support/temp_config_home.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace gsm::test {
namespace {

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gsm-config-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a configuration folder");
  return pattern;
}

}  // namespace

TempConfigHome::TempConfigHome() : dir_(MakeTempDir()), env_("XDG_CONFIG_HOME", dir_) {}

TempConfigHome::~TempConfigHome() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace gsm::test
