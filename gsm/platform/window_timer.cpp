#include "gsm/platform/window_timer.h"

#include <glib.h>

#include <mutex>

namespace gsm {

struct WindowTimer::State {
  std::mutex mutex;
  GSource* source = nullptr;       // guarded by mutex; the armed timer, if any
  uint64_t generation = 0;         // guarded by mutex; counts every Set and Kill
  std::function<void()> onExpiry;  // guarded by mutex; cleared when the timer is destroyed
};

namespace {

// What one armed source carries: the timer's state and the Set it belongs to.
struct Arming {
  std::shared_ptr<void> keepAlive;
  uint64_t generation;
};

void FreeArming(gpointer data) {
  std::unique_ptr<Arming> owned(static_cast<Arming*>(data));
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
  GSource* source = g_timeout_source_new(intervalMs);
  auto arming = std::make_unique<Arming>(Arming{state_, generation});
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* arming = static_cast<Arming*>(data);
        auto* state = static_cast<State*>(arming->keepAlive.get());
        std::function<void()> expiry;
        {
          std::lock_guard lock(state->mutex);
          if (state->generation != arming->generation || state->source == nullptr) return G_SOURCE_REMOVE;
          expiry = state->onExpiry;
        }
        if (expiry) expiry();
        return G_SOURCE_CONTINUE;
      },
      arming.release(), &FreeArming);
  g_source_attach(source, owner_.Context());
  state_->source = source;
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
