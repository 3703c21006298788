#include "gsm/platform/window_timer.h"

#include <glib.h>

#include <mutex>
#include <unordered_map>

namespace gsm {

struct WindowTimer::State {
  std::mutex mutex;
  GSource* source = nullptr;       // guarded by mutex; the armed timer, if any
  uint64_t generation = 0;         // guarded by mutex; counts every Set and Kill
  std::function<void()> onExpiry;  // guarded by mutex; cleared when the timer is destroyed
};

namespace {

// What each armed source stands for, under our own lock: the source carries only its key, because a
// pointer handed through GLib would pass between threads behind locks the thread sanitizer cannot see.
struct Arming {
  std::weak_ptr<WindowTimer::State> state;
  uint64_t generation = 0;
};

struct Armings {
  std::mutex mutex;
  uint64_t nextKey = 1;                        // guarded by mutex
  std::unordered_map<uint64_t, Arming> armed;  // guarded by mutex
};

Armings& ArmedTimers() {
  static Armings armings;
  return armings;
}

void ForgetArming(gpointer key) {
  Armings& armings = ArmedTimers();
  std::lock_guard lock(armings.mutex);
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
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  DropSource(state_->source);
  state_->onExpiry = nullptr;
}

void WindowTimer::Set(uint32_t intervalMs) {
  std::lock_guard lock(state_->mutex);
  DropSource(state_->source);
  const uint64_t generation = ++state_->generation;
  uint64_t key = 0;
  {
    Armings& armings = ArmedTimers();
    std::lock_guard armingsLock(armings.mutex);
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
    std::lock_guard lock(armings.mutex);
    auto it = armings.armed.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    if (it == armings.armed.end()) return G_SOURCE_REMOVE;
    arming = it->second;
  }
  std::shared_ptr<State> state = arming.state.lock();
  if (!state) return G_SOURCE_REMOVE;
  std::function<void()> expiry;
  {
    std::lock_guard lock(state->mutex);
    if (state->generation != arming.generation || state->source == nullptr) return G_SOURCE_REMOVE;
    expiry = state->onExpiry;
  }
  if (expiry) expiry();
  return G_SOURCE_CONTINUE;
}

void WindowTimer::Kill() {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  DropSource(state_->source);
}

bool WindowTimer::Armed() const {
  std::lock_guard lock(state_->mutex);
  return state_->source != nullptr;
}

}  // namespace gsm
