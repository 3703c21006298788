#include "gsm/platform/debug_output.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

DebugOutputSink SinkFromEnvironment() {
  const char* target = std::getenv("GSM_DEBUG_OUTPUT");
  std::string_view choice = target != nullptr ? target : "";
  if (choice == "stderr") {
    return [](std::string_view text) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    };
  }
  if (choice == "syslog") {
    return
        [](std::string_view text) { syslog(LOG_DEBUG, "%.*s", static_cast<int>(text.size()), text.data()); };
  }
  return {};
}

struct SinkSlot {
  Mutex mutex;
  std::shared_ptr<const DebugOutputSink> sink GSM_GUARDED_BY(mutex);  // called without it
};

SinkSlot& Slot() {
  static SinkSlot slot{.mutex = {}, .sink = std::make_shared<const DebugOutputSink>(SinkFromEnvironment())};
  return slot;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = Slot();

}  // namespace

void OutputDebugString(std::string_view text) {
  std::shared_ptr<const DebugOutputSink> sink;
  {
    MutexLock lock(Slot().mutex);
    sink = Slot().sink;
  }
  if (*sink) (*sink)(text);
}

void OutputCaughtException(std::string_view where) {
  std::string text(where);
  text += ": exception ignored";
  try {
    if (std::exception_ptr caught = std::current_exception()) std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    text.append(": ").append(e.what());
  } catch (...) {
    // Anything else carries no text of its own: the line goes out without a reason.
  }
  OutputDebugString(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  auto fresh = std::make_shared<const DebugOutputSink>(sink ? std::move(sink) : SinkFromEnvironment());
  MutexLock lock(Slot().mutex);
  DebugOutputSink previous = *Slot().sink;
  Slot().sink = std::move(fresh);
  return previous;
}

}  // namespace gsm
