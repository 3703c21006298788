#include "gsm/platform/window_timer.h"

#include <glib.h>

#include <unordered_map>

#include "gsm/platform/mutex.h"

namespace gsm {

struct WindowTimer::State {
  Mutex mutex;
  GSource* source GSM_GUARDED_BY(mutex) = nullptr;       // the armed timer, if any
  uint64_t generation GSM_GUARDED_BY(mutex) = 0;         // counts every Set and Kill
  std::function<void()> onExpiry GSM_GUARDED_BY(mutex);  // cleared when the timer is destroyed
};

namespace {

// What each armed source stands for, under our own lock: the source carries only its key, because a
// pointer handed through GLib would pass between threads behind locks the thread sanitizer cannot see.
struct Arming {
  std::weak_ptr<WindowTimer::State> state;
  uint64_t generation = 0;
};

struct Armings {
  Mutex mutex;
  uint64_t nextKey GSM_GUARDED_BY(mutex) = 1;
  std::unordered_map<uint64_t, Arming> armed GSM_GUARDED_BY(mutex);
};

Armings& ArmedTimers() {
  static Armings armings;
  return armings;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = ArmedTimers();

void ForgetArming(gpointer key) {
  Armings& armings = ArmedTimers();
  MutexLock lock(armings.mutex);
  armings.armed.erase(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
}

void DropSource(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

}  // namespace

WindowTimer::WindowTimer(std::function<void()> onExpiry)
    : owner_(OwnerContext::ForCurrentThread()), state_(std::make_shared<State>()) {
  state_->onExpiry = std::move(onExpiry);
}

WindowTimer::~WindowTimer() {
  MutexLock lock(state_->mutex);
  ++state_->generation;
  DropSource(state_->source);
  state_->onExpiry = nullptr;
}

void WindowTimer::Set(uint32_t intervalMs) {
  MutexLock lock(state_->mutex);
  DropSource(state_->source);
  const uint64_t generation = ++state_->generation;
  uint64_t key = 0;
  {
    Armings& armings = ArmedTimers();
    MutexLock armingsLock(armings.mutex);
    key = armings.nextKey++;
    armings.armed.emplace(key, Arming{state_, generation});
  }
  GSource* source = g_timeout_source_new(intervalMs);
  g_source_set_callback(source, &WindowTimer::Expired,
                        reinterpret_cast<gpointer>(static_cast<uintptr_t>(key)), &ForgetArming);
  g_source_attach(source, owner_.Context());
  state_->source = source;
}

int WindowTimer::Expired(void* key) {
  Arming arming;
  {
    Armings& armings = ArmedTimers();
    MutexLock lock(armings.mutex);
    auto it = armings.armed.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    if (it == armings.armed.end()) return G_SOURCE_REMOVE;
    arming = it->second;
  }
  std::shared_ptr<State> state = arming.state.lock();
  if (!state) return G_SOURCE_REMOVE;
  std::function<void()> expiry;
  {
    MutexLock lock(state->mutex);
    if (state->generation != arming.generation || state->source == nullptr) return G_SOURCE_REMOVE;
    expiry = state->onExpiry;
  }
  if (expiry) expiry();
  return G_SOURCE_CONTINUE;
}

void WindowTimer::Kill() {
  MutexLock lock(state_->mutex);
  ++state_->generation;
  DropSource(state_->source);
}

bool WindowTimer::Armed() const {
  MutexLock lock(state_->mutex);
  return state_->source != nullptr;
}

}  // namespace gsm
