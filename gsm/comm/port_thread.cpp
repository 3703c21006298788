#include "gsm/comm/port_thread.h"

namespace gsm {

PortThread::~PortThread() {
  Join();
}

void PortThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PortThread::Start(std::function<void()> body) {
  thread_ = std::thread([this, body = std::move(body)] {
    try {
      body();
    } catch (...) {
    }
    finished_.store(true);
  });
}

}  // namespace gsm
