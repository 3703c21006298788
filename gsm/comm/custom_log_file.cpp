/*
 * Runs the fatal-error hook, which may clear the raise flag, then throws unless it did.
 */
#include "gsm/comm/custom_log_file.h"

#include "gsm/platform/exception.h"

namespace gsm {

void TvqCustomLogFile::FatalError(uint32_t ErrorCode, uint32_t Detail, const std::string& ErrorMsg) {
  bool raise = true;
  if (OnFatalError) OnFatalError(this, ErrorCode, Detail, ErrorMsg, raise);
  if (raise) throw Exception(ErrorMsg);
}

}  // namespace gsm
