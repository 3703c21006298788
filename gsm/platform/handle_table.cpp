#include "gsm/platform/handle_table.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "gsm/platform/last_error.h"

namespace gsm {
namespace {

struct Table {
  std::mutex mutex;
  THandle next = 0x100;                                   // guarded by mutex
  std::map<THandle, std::shared_ptr<HandleObject>> open;  // guarded by mutex
};

Table& Handles() {
  static Table table;
  return table;
}

}  // namespace

THandle RegisterHandle(std::shared_ptr<HandleObject> object) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
  THandle handle = table.next++;
  table.open.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HandleObject> LookupHandle(THandle handle) {
  Table& table = Handles();
  std::lock_guard lock(table.mutex);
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
  std::lock_guard lock(table.mutex);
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
