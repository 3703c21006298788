#include "gsm/platform/owner_context.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "gsm/platform/mutex.h"
#include "gsm/platform/tick.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {
namespace {

// A brief poll for waits that have no event to block on.
constexpr uint32_t kPollSliceMs = 2;

// Bounds one ProcessMessages call, so a source that is always ready cannot hold the caller forever.
constexpr int kMaxDispatchRounds = 1000;

bool OnMainThread() {
  return syscall(SYS_gettid) == getpid();
}

// Posted calls wait here, per context, under our own lock: a pointer handed through GLib would pass
// between threads behind locks the thread sanitizer cannot see. The idle source carries only the
// context's address as a key.
struct PostedCalls {
  Mutex mutex;
  std::map<GMainContext*, std::deque<std::function<void()>>> queues GSM_GUARDED_BY(mutex);
};

PostedCalls& Posted() {
  static PostedCalls posted;
  return posted;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = Posted();

// The private context of a worker thread, pushed as its default for the thread's lifetime.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~PrivateContext() {
    {
      PostedCalls& posted = Posted();
      MutexLock lock(posted.mutex);
      posted.queues.erase(context_);  // nobody will service them, and the address may be reused
    }
    if (g_main_context_get_thread_default() == context_) g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;

  GMainContext* Get() const { return context_; }

 private:
  GMainContext* context_;
};

GMainContext* BindCurrentThread() {
  if (GMainContext* own = g_main_context_get_thread_default()) return own;
  if (OnMainThread()) return g_main_context_default();
  thread_local PrivateContext privateContext;
  return privateContext.Get();
}

gboolean RunPosted(gpointer key) {
  std::function<void()> fn;
  {
    PostedCalls& posted = Posted();
    MutexLock lock(posted.mutex);
    auto it = posted.queues.find(static_cast<GMainContext*>(key));
    if (it == posted.queues.end() || it->second.empty()) return G_SOURCE_REMOVE;
    fn = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) posted.queues.erase(it);
  }
  if (fn) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

OwnerContext OwnerContext::ForCurrentThread() {
  return OwnerContext(BindCurrentThread(), std::this_thread::get_id());
}

OwnerContext::OwnerContext(GMainContext* context, std::thread::id thread)
    : context_(g_main_context_ref(context)), thread_(thread) {}

OwnerContext::OwnerContext(const OwnerContext& other)
    : context_(g_main_context_ref(other.context_)), thread_(other.thread_) {}

OwnerContext& OwnerContext::operator=(const OwnerContext& other) {
  if (this != &other) {
    g_main_context_ref(other.context_);
    g_main_context_unref(context_);
    context_ = other.context_;
    thread_ = other.thread_;
  }
  return *this;
}

OwnerContext::~OwnerContext() {
  g_main_context_unref(context_);
}

void OwnerContext::Post(std::function<void()> fn) const {
  {
    PostedCalls& posted = Posted();
    MutexLock lock(posted.mutex);
    posted.queues[context_].push_back(std::move(fn));
  }
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, &RunPosted, context_, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

bool OwnerContext::ProcessMessages() const {
  // Another thread could acquire an idle context and run the owner's work on the wrong thread.
  if (!IsOwnerThread()) return false;
  bool any = false;
  for (int round = 0; round < kMaxDispatchRounds && g_main_context_iteration(context_, FALSE); ++round)
    any = true;
  return any;
}

bool OwnerContext::WaitServicing(const std::function<bool()>& done, uint32_t timeoutMs,
                                 WaitableEvent* wake) const {
  const uint32_t start = GetTickCount();
  for (;;) {
    if (done()) return true;
    const uint32_t elapsed = TicksSince(start, GetTickCount());
    if (timeoutMs != kInfinite && elapsed >= timeoutMs) return false;
    uint32_t slice = wake != nullptr ? kWaitSliceMs : kPollSliceMs;
    if (timeoutMs != kInfinite) slice = std::min(slice, timeoutMs - elapsed);
    if (wake != nullptr) {
      wake->Wait(slice);
    } else {
      Sleep(slice);
    }
    ProcessMessages();
  }
}

}  // namespace gsm
