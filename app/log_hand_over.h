// Log lines from the library's threads to the GUI thread: the host callbacks build their line and queue it
// here; the window takes the queued lines, in order, when it is woken.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gsm/modem/gsm_api.h"

namespace kordan {

class LogHandOver {
 public:
  // Lines are taken from now on; wake is called once per queued line. It runs under the queue's lock, so that
  // no wake reaches a window after Detach returned: it must only post, never wait or call back.
  void Attach(std::function<void()> wake);
  // Lines still queued and lines posted from now on are dropped: the window is going.
  void Detach();

  // Any thread; returns at once.
  void PostLog(std::string line);
  // The GUI thread: every queued line, oldest first.
  std::vector<std::string> TakeAll();

 private:
  // Guards wake_ and lines_.
  std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<std::string> lines_;
};

// The one queue the host callbacks post to.
LogHandOver& HostCallbackLog();

// The host callbacks handed to Gsm_Initialization. They run on a library thread.
void GSM_CALL SmsNotify(int32_t MemType, int32_t MessID);
void GSM_CALL RingNotify(const char* Data, int32_t DataLen);

}  // namespace kordan
