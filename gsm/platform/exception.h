#pragma once

#include <stdexcept>
#include <string>

namespace gsm {

// The library's general exception: every failure raised inside the library is of this class.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gsm
