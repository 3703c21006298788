#include "gsm/platform/registered_messages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace gsm {
namespace {

std::string UpperCase(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

std::mutex tableMutex;
std::map<std::string, uint32_t> table;  // guarded by tableMutex

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  std::lock_guard lock(tableMutex);
  auto [it, added] = table.try_emplace(UpperCase(name), 0);
  if (added) {
    const uint32_t next = kFirstRegisteredMessage + static_cast<uint32_t>(table.size()) - 1;
    if (next > kLastRegisteredMessage) {
      table.erase(it);
      return 0;
    }
    it->second = next;
  }
  return it->second;
}

}  // namespace gsm
