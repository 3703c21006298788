#pragma once

#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace gsm::test {

// A throw-away configuration folder that XDG_CONFIG_HOME names for the object's lifetime, so the settings
// store of a test lives there. Make it before any thread starts: it sets the environment.
class TempConfigHome {
 public:
  TempConfigHome();

  TempConfigHome(const TempConfigHome&) = delete;
  TempConfigHome& operator=(const TempConfigHome&) = delete;

  const std::string& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace gsm::test
