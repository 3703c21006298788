#include "gsm/comm/thread_io.h"

#include "gsm/comm/base_io.h"
#include "gsm/platform/debug_output.h"

namespace gsm {

TvqThreadIO::TvqThreadIO(TvqBaseIO* io) : io_(io), thread_([this] { Execute(); }) {}

TvqThreadIO::~TvqThreadIO() {
  Terminate();
  WaitFor();
}

void TvqThreadIO::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TvqThreadIO::Execute() {
  // Nothing may escape a thread body: it would end the process.
  try {
    io_->ThreadExecute(*this);
  } catch (...) {
    OutputCaughtException("IO thread");
  }
}

}  // namespace gsm
