#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <thread>

namespace gsm {

class WaitableEvent;

// How long a library wait blocks before it services the owner thread's pending work again.
inline constexpr uint32_t kWaitSliceMs = 50;

// The "window messages" of an owner thread: the GLib main context that thread runs. Binding on a thread
// takes its thread-default context; on the main thread without one, the global default context (the one
// Qt and GTK iterate there); on any other thread, a private context pushed as that thread's default, so a
// worker thread never shares the main thread's queue. Any GLib loop on the thread services it.
class OwnerContext {
 public:
  static OwnerContext ForCurrentThread();

  OwnerContext(const OwnerContext& other);
  OwnerContext& operator=(const OwnerContext& other);
  ~OwnerContext();

  GMainContext* Context() const { return context_; }
  bool IsOwnerThread() const { return std::this_thread::get_id() == thread_; }

  // Queues fn to run on the owner thread when it next services its context.
  void Post(std::function<void()> fn) const;

  // Runs what is due on the context without blocking; true when anything ran. On any thread but the owner
  // it does nothing.
  bool ProcessMessages() const;

  // Waits until done() holds or timeoutMs passes, servicing the context between slices. With an event,
  // each slice waits on it (up to kWaitSliceMs); without one it polls briefly.
  bool WaitServicing(const std::function<bool()>& done, uint32_t timeoutMs,
                     WaitableEvent* wake = nullptr) const;

 private:
  OwnerContext(GMainContext* context, std::thread::id thread);

  GMainContext* context_;  // one reference held
  std::thread::id thread_;
};

}  // namespace gsm
