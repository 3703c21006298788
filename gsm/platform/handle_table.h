#pragma once

#include <cstdint>
#include <memory>

namespace gsm {

// A device handle in the Windows sense: a number that stands for an open device object.
using THandle = std::intptr_t;
inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// A device object behind a handle. It lives until the handle is closed and every user that looked it up
// has let go, so a thread still working on a device never sees its descriptor closed under it.
class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Registers an open device and returns its handle; handle numbers are never reused.
THandle RegisterHandle(std::shared_ptr<HandleObject> object);

// The object of an open handle, or null (last error EBADF).
std::shared_ptr<HandleObject> LookupHandle(THandle handle);

template <typename T>
std::shared_ptr<T> LookupHandleAs(THandle handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Forgets the handle; false (last error EBADF) when it was not open.
bool CloseHandle(THandle handle);

}  // namespace gsm
