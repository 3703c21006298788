#include "app/log_hand_over.h"

#include <fmt/format.h>

#include "app/cp1251.h"

namespace kordan {

void LogHandOver::Attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void LogHandOver::Detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
  lines_.clear();
}

void LogHandOver::PostLog(std::string line) {
  std::lock_guard lock(mutex_);
  if (!wake_) return;
  lines_.push_back(std::move(line));
  wake_();
}

std::vector<std::string> LogHandOver::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken(std::make_move_iterator(lines_.begin()),
                                 std::make_move_iterator(lines_.end()));
  lines_.clear();
  return taken;
}

LogHandOver& HostCallbackLog() {
  static LogHandOver handOver;
  return handOver;
}

namespace {
// Built before main, so it is destroyed only after the library's exit handler has stopped the threads that
// call the callbacks (the program never finalises the library).
[[maybe_unused]] const LogHandOver& kBuiltBeforeMain = HostCallbackLog();
}  // namespace

void GSM_CALL SmsNotify(int32_t MemType, int32_t MessID) {
  HostCallbackLog().PostLog(fmt::format("[СМС]: MemType={}, MessID={}", static_cast<uint32_t>(MemType),
                                        static_cast<uint32_t>(MessID)));
}

void GSM_CALL RingNotify(const char* Data, int32_t /*DataLen*/) {
  // The text lives only for the call: it is copied here. Its length is taken from the NUL, as the library
  // promises one within 256 bytes.
  HostCallbackLog().PostLog("Ring received: " + Cp1251ToUtf8(Data != nullptr ? Data : ""));
}

}  // namespace kordan
