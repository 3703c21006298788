/*
 * Shows a message through a replaceable hook, or writes it to the debug output and stderr when
 * there is none. The hook sits behind a shared pointer, so a call can keep using it after the lock
 * is released.
 */
#include "gsm/platform/message_box.h"

#include <cstdio>
#include <memory>
#include <string>

#include "gsm/platform/debug_output.h"
#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

void DefaultMessageBox(std::string_view text, std::string_view caption) {
  std::string line = std::string(caption) + ": " + std::string(text);
  OutputDebugString(line);
  std::fprintf(stderr, "%s\n", line.c_str());
}

Mutex hookMutex;
std::shared_ptr<const MessageBoxHook> hook GSM_GUARDED_BY(hookMutex);  // called without it

}  // namespace

void ShowMessageBox(std::string_view text, std::string_view caption) {
  // The copy taken under the lock keeps the hook alive even if SetMessageBoxHook replaces it
  // during the call.
  std::shared_ptr<const MessageBoxHook> current;
  {
    MutexLock lock(hookMutex);
    current = hook;
  }
  // An empty std::function counts as no hook, which is how setting an empty one restores the
  // default.
  if (current && *current) {
    (*current)(text, caption);
  } else {
    DefaultMessageBox(text, caption);
  }
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook fresh) {
  // Allocated before the lock is taken, so the lock is held only for the swap.
  auto next = std::make_shared<const MessageBoxHook>(std::move(fresh));
  MutexLock lock(hookMutex);
  MessageBoxHook previous = hook ? *hook : MessageBoxHook{};
  hook = std::move(next);
  return previous;
}

}  // namespace gsm
