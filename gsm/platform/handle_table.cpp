#include "gsm/platform/handle_table.h"

#include <cerrno>
#include <map>

#include "gsm/platform/last_error.h"
#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

struct Table {
  Mutex mutex;
  THandle next GSM_GUARDED_BY(mutex) = 0x100;
  std::map<THandle, std::shared_ptr<HandleObject>> open GSM_GUARDED_BY(mutex);
};

Table& Handles() {
  static Table table;
  return table;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = Handles();

}  // namespace

THandle RegisterHandle(std::shared_ptr<HandleObject> object) {
  Table& table = Handles();
  MutexLock lock(table.mutex);
  THandle handle = table.next++;
  table.open.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HandleObject> LookupHandle(THandle handle) {
  Table& table = Handles();
  MutexLock lock(table.mutex);
  auto it = table.open.find(handle);
  if (it == table.open.end()) {
    SetLastError(EBADF);
    return nullptr;
  }
  return it->second;
}

bool CloseHandle(THandle handle) {
  std::shared_ptr<HandleObject> closing;  // released after the lock, so its destructor runs unguarded
  Table& table = Handles();
  MutexLock lock(table.mutex);
  auto it = table.open.find(handle);
  if (it == table.open.end()) {
    SetLastError(EBADF);
    return false;
  }
  closing = std::move(it->second);
  table.open.erase(it);
  return true;
}

}  // namespace gsm
