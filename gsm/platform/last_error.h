#pragma once

namespace gsm {

// The calling thread's last error (an errno value), set by the failing platform call itself so that later
// I/O on the same thread cannot overwrite it before the caller reads it.
int GetLastError();
void SetLastError(int error);

// For the calls that answer false on failure: sets the last error and answers false.
inline bool FailWith(int error) {
  SetLastError(error);
  return false;
}

}  // namespace gsm
