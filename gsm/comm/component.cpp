/*
 * Keeps a two-way list of components that must hear about each other's removal. FreeNotification
 * links both sides once, and RemoveFreeNotification unlinks both sides. Destroying runs only once:
 * it takes each linked component, unlinks it from this one, and then tells it of the removal with
 * opRemove.
 */
#include "gsm/comm/component.h"

#include <algorithm>

namespace gsm {
namespace {
void Forget(std::vector<TComponent*>& list, TComponent* component) {
  list.erase(std::remove(list.begin(), list.end(), component), list.end());
}
}  // namespace

TComponent::~TComponent() {
  Destroying();
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
    freeNotifies_.push_back(component);
    component->freeNotifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Forget(freeNotifies_, component);
  Forget(component->freeNotifies_, this);
}

void TComponent::Loaded() {
  loading_ = false;
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Destroying() {
  if (destroying_) return;
  destroying_ = true;
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    // The entry is popped before the handler runs, so a handler that changes the links cannot make
    // the loop visit the same component twice.
    freeNotifies_.pop_back();
    // The back-link is dropped first, so a RemoveFreeNotification call from inside the handler
    // finds nothing left to remove.
    Forget(other->freeNotifies_, this);
    other->Notification(this, TOperation::opRemove);
  }
}

}  // namespace gsm
