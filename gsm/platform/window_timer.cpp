#include "gsm/platform/window_timer.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "gsm/platform/mutex.h"
#include "gsm/platform/tick.h"

namespace gsm {

struct WindowTimer::State {
  Mutex mutex;
  GSource* source GSM_GUARDED_BY(mutex) = nullptr;       // the armed timer, if any
  uint64_t generation GSM_GUARDED_BY(mutex) = 0;         // counts every Set and Kill
  std::function<void()> onExpiry GSM_GUARDED_BY(mutex);  // cleared when the timer is destroyed
};

namespace {

// What each armed source stands for, under our own lock and found by the source's address: a pointer
// handed through GLib would pass between threads behind locks the thread sanitizer cannot see.
struct Arming {
  std::weak_ptr<WindowTimer::State> state;
  uint64_t generation = 0;
  uint32_t start = 0;  // the tick the current count began at
  uint32_t interval = 0;
};

struct Armings {
  Mutex mutex;
  std::unordered_map<uintptr_t, Arming> armed GSM_GUARDED_BY(mutex);
};

Armings& ArmedTimers() {
  static Armings armings;
  return armings;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = ArmedTimers();

uintptr_t KeyOf(GSource* source) {
  return reinterpret_cast<uintptr_t>(source);
}

// Milliseconds until the source is due; nullopt once it stands for nothing any more.
std::optional<uint32_t> Remaining(GSource* source) {
  Armings& armings = ArmedTimers();
  MutexLock lock(armings.mutex);
  auto it = armings.armed.find(KeyOf(source));
  if (it == armings.armed.end()) return std::nullopt;
  const uint32_t elapsed = TicksSince(it->second.start, GetTickCount());
  return elapsed >= it->second.interval ? 0 : it->second.interval - elapsed;
}

gboolean Prepare(GSource* source, gint* timeout) {
  const std::optional<uint32_t> remaining = Remaining(source);
  *timeout = remaining ? static_cast<gint>(std::min<uint32_t>(*remaining, INT_MAX)) : -1;
  return remaining && *remaining == 0;
}

gboolean Check(GSource* source) {
  const std::optional<uint32_t> remaining = Remaining(source);
  return remaining && *remaining == 0;
}

// Runs the expiry on the owner thread, if the source still stands for the timer's current arming.
gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
  const uintptr_t key = KeyOf(source);
  Arming arming;
  {
    Armings& armings = ArmedTimers();
    MutexLock lock(armings.mutex);
    auto it = armings.armed.find(key);
    if (it == armings.armed.end()) return G_SOURCE_REMOVE;
    it->second.start = GetTickCount();  // the next expiry counts from this one
    arming = it->second;
  }
  std::shared_ptr<WindowTimer::State> state = arming.state.lock();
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

// The address may be reused only once the source is freed, which is after this.
void Finalize(GSource* source) {
  Armings& armings = ArmedTimers();
  MutexLock lock(armings.mutex);
  armings.armed.erase(KeyOf(source));
}

GSourceFuncs kTickTimeoutFuncs = {Prepare, Check, Dispatch, Finalize, nullptr, nullptr};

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
  GSource* source = g_source_new(&kTickTimeoutFuncs, sizeof(GSource));
  {
    Armings& armings = ArmedTimers();
    MutexLock armingsLock(armings.mutex);
    armings.armed[KeyOf(source)] = Arming{state_, generation, GetTickCount(), intervalMs};
  }
  g_source_attach(source, owner_.Context());
  state_->source = source;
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
