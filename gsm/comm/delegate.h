#pragma once

namespace gsm {

template <typename Signature>
class Delegate;

// A method pointer as the class library has it: a code address bound to an object, compared by both.
// The same method on two objects, or two methods of one object, are different delegates.
template <typename... Args>
class Delegate<void(Args...)> {
 public:
  Delegate() = default;

  template <auto Method, typename C>
  static Delegate Bind(C* object) {
    Delegate d;
    d.code_ = &Thunk<Method, C>;
    d.object_ = object;
    return d;
  }

  void operator()(Args... args) const { code_(object_, args...); }
  explicit operator bool() const { return code_ != nullptr; }
  friend bool operator==(const Delegate&, const Delegate&) = default;

 private:
  using Code = void (*)(void*, Args...);

  template <auto Method, typename C>
  static void Thunk(void* object, Args... args) {
    (static_cast<C*>(object)->*Method)(args...);
  }

  Code code_ = nullptr;
  void* object_ = nullptr;
};

}  // namespace gsm
