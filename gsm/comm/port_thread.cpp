#include "gsm/comm/port_thread.h"

#include "gsm/platform/debug_output.h"

namespace gsm {

PortThread::PortThread() : state_(std::make_shared<State>()) {}

PortThread::~PortThread() {
  Join();
  // Destroyed by its own body: nobody can join the thread, and a joinable one would end the process.
  if (thread_.joinable()) thread_.detach();
}

void PortThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PortThread::Start(std::function<void()> body) {
  thread_ = std::thread([state = state_, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      OutputCaughtException("Port thread");
    }
    state->finished.Set();
  });
}

}  // namespace gsm
