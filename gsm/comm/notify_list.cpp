/*
 * Keeps an ordered list of notify handlers under the lock of calls_, which also records which
 * handlers are being called. Delete and Clear remove entries and then wait on that record for
 * calls to them on other threads. Broadcast copies each handler under the lock, marks it entered
 * and calls it outside the lock.
 */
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
  MutexLock lock(calls_.Lock());
  items_.push_back(handler);
  return static_cast<int>(items_.size()) - 1;
}

void TvqNotifyList::Delete(int index) {
  MutexLock lock(calls_.Lock());
  // An index outside 0..Count()-1 throws before anything is removed.
  if (index < 0 || index >= static_cast<int>(items_.size())) IndexError(index);
  const TIONotifyEvent removed = items_[index];
  items_.erase(items_.begin() + index);
  // Returns once no other thread is still inside a call of a handler equal to the removed one, so
  // the handler's object can go away afterwards.
  calls_.WaitOthersLeft([&removed](const TIONotifyEvent& handler) { return handler == removed; });
}

void TvqNotifyList::Clear() {
  MutexLock lock(calls_.Lock());
  items_.clear();
  calls_.WaitOthersLeft([](const TIONotifyEvent&) { return true; });
}

TIONotifyEvent TvqNotifyList::GetHandler(int index) const {
  MutexLock lock(calls_.Lock());
  if (index < 0 || index >= static_cast<int>(items_.size())) IndexError(index);
  return items_[index];
}

int TvqNotifyList::IndexOf(const TIONotifyEvent& handler) const {
  MutexLock lock(calls_.Lock());
  auto it = std::find(items_.begin(), items_.end(), handler);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TvqNotifyList::Count() const {
  MutexLock lock(calls_.Lock());
  return static_cast<int>(items_.size());
}

void TvqNotifyList::Broadcast(TObject* sender, int kind) const {
  // The count is read once, so handlers added during the broadcast are not called. The size check
  // below ends early if the list has shrunk.
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    TIONotifyEvent handler;
    {
      MutexLock lock(calls_.Lock());
      if (i >= static_cast<int>(items_.size())) return;
      handler = items_[i];
      // Recording the call under the lock makes a concurrent Delete of this handler wait for it.
      calls_.Enter(handler);
    }
    // The destructor ends the record even when the handler throws.
    struct Leaving {
      ActiveCalls<TIONotifyEvent>& calls;
      const TIONotifyEvent& handler;
      ~Leaving() { calls.Leave(handler); }
    } leaving{calls_, handler};
    handler(sender, kind);  // called unguarded: a handler may use the list
  }
}

}  // namespace gsm
