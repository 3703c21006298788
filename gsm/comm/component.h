#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace gsm {

// The root of the class tree: what an event's Sender points to.
class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TOperation { opInsert, opRemove };

// What the components rely on of the class library's component: a name, removal notification between
// components that refer to each other, and a "being loaded" state that ends in Loaded.
class TComponent : public TObject {
 public:
  TComponent() = default;
  ~TComponent() override;

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Asks to hear (through Notification with opRemove) when component is destroyed. Both sides forget
  // each other when either goes.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  bool Loading() const { return loading_.load(); }
  // Marks the component as being loaded from a stored form, until Loaded.
  void BeginLoading() { loading_ = true; }
  virtual void Loaded();

 protected:
  // Called on every component that asked to hear of a removal. A removed component is only compared, never
  // used: at this point it may already be partly destroyed.
  virtual void Notification(TComponent* component, TOperation operation);

  // Sends the removal notifications now, while the derived parts are still intact. Destructors call it
  // first; it runs once.
  void Destroying();

 private:
  std::string name_;
  std::atomic<bool> loading_{false};  // read by the port's threads through Active
  bool destroying_ = false;
  std::vector<TComponent*> freeNotifies_;  // owner thread only: components wired to this one
};

}  // namespace gsm
