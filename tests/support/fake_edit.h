#pragma once

#include <mutex>
#include <string>

#include "gsm/comm/custom_edit.h"

namespace gsm::test {

// An edit that keeps its text: WM_CHAR appends the character, EM_REPLACESEL the NUL-terminated text.
class FakeEdit : public TCustomEdit {
 public:
  ~FakeEdit() override { Destroying(); }

  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void WndProc(TMessage& Msg) override {
    std::lock_guard lock(mutex_);
    if (Msg.Msg == WM_CHAR) text_ += static_cast<char>(Msg.WParam);
    if (Msg.Msg == EM_REPLACESEL) text_ += reinterpret_cast<const char*>(Msg.LParam);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace gsm::test
