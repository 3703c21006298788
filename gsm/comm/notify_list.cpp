#include "gsm/comm/notify_list.h"

#include <algorithm>

#include "gsm/platform/exception.h"
#include "gsm/platform/format.h"

namespace gsm {
namespace {
[[noreturn]] void IndexError(int index) {
  throw Exception(Format("List index out of bounds (%d)", {index}));
}
}  // namespace

int TvqNotifyList::Add(const TIONotifyEvent& handler) {
  MutexLock lock(mutex_);
  items_.push_back(handler);
  return static_cast<int>(items_.size()) - 1;
}

void TvqNotifyList::Delete(int index) {
  MutexLock lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) IndexError(index);
  const TIONotifyEvent removed = items_[index];
  items_.erase(items_.begin() + index);
  WaitUncalledLocked([&removed](const TIONotifyEvent& handler) { return handler == removed; });
}

void TvqNotifyList::Clear() {
  MutexLock lock(mutex_);
  items_.clear();
  WaitUncalledLocked([](const TIONotifyEvent&) { return true; });
}

template <typename Which>
void TvqNotifyList::WaitUncalledLocked(Which which) {
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    const bool called = std::any_of(callers_.begin(), callers_.end(), [&](const Caller& caller) {
      return caller.thread != self && which(caller.handler);
    });
    if (!called) return;
    left_.Wait(mutex_);
  }
}

void TvqNotifyList::Leave(const TIONotifyEvent& handler) const {
  {
    MutexLock lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = callers_.rbegin(); it != callers_.rend(); ++it) {
      if (it->thread == self && it->handler == handler) {
        callers_.erase(std::next(it).base());
        break;
      }
    }
  }
  left_.NotifyAll();
}

TIONotifyEvent TvqNotifyList::GetHandler(int index) const {
  MutexLock lock(mutex_);
  if (index < 0 || index >= static_cast<int>(items_.size())) IndexError(index);
  return items_[index];
}

int TvqNotifyList::IndexOf(const TIONotifyEvent& handler) const {
  MutexLock lock(mutex_);
  auto it = std::find(items_.begin(), items_.end(), handler);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TvqNotifyList::Count() const {
  MutexLock lock(mutex_);
  return static_cast<int>(items_.size());
}

void TvqNotifyList::Broadcast(TObject* sender, int kind) const {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    TIONotifyEvent handler;
    {
      MutexLock lock(mutex_);
      if (i >= static_cast<int>(items_.size())) return;
      handler = items_[i];
      callers_.push_back(Caller{std::this_thread::get_id(), handler});
    }
    struct Leaving {
      const TvqNotifyList& list;
      const TIONotifyEvent& handler;
      ~Leaving() { list.Leave(handler); }
    } leaving{*this, handler};
    handler(sender, kind);  // called unguarded: a handler may use the list
  }
}

}  // namespace gsm
