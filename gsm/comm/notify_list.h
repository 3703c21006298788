#pragma once

#include <vector>

#include "gsm/comm/component.h"
#include "gsm/comm/delegate.h"
#include "gsm/platform/active_calls.h"
#include "gsm/platform/mutex.h"

namespace gsm {

// The handler an IO component calls when its medium closed (1), opened (2) or its devices changed (3).
using TIONotifyEvent = Delegate<void(TObject* Sender, int Kind)>;

// The handlers of the processors attached to an IO component. Deleting a handler (as a processor that
// detaches does) waits until no other thread is inside a broadcast's call of it.
class TvqNotifyList {
 public:
  int Add(const TIONotifyEvent& handler);
  void Delete(int index);
  void Clear();
  TIONotifyEvent GetHandler(int index) const;
  int IndexOf(const TIONotifyEvent& handler) const;
  int Count() const;

  // Calls the handlers registered when it starts, in the order they were added; a handler added meanwhile
  // is not called. An exception from a handler ends the broadcast there and reaches the caller.
  void Broadcast(TObject* sender, int kind) const;

 private:
  mutable ActiveCalls<TIONotifyEvent> calls_;  // the broadcasts' calls under way
  std::vector<TIONotifyEvent> items_ GSM_GUARDED_BY(calls_.Lock());
};

}  // namespace gsm
