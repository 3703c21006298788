/*
 * Keeps one error value per thread, so no two threads share it.
 */
#include "gsm/platform/last_error.h"

namespace gsm {
namespace {
thread_local int lastError = 0;
}

int GetLastError() {
  return lastError;
}
void SetLastError(int error) {
  lastError = error;
}

}  // namespace gsm
