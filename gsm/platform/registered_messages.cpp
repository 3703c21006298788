/*
 * Gives out message numbers by name. Names are stored in upper case, and each new name gets the
 * next number, starting at kFirstRegisteredMessage.
 */
#include "gsm/platform/registered_messages.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

std::string UpperCase(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

struct Table {
  Mutex mutex;
  std::map<std::string, uint32_t> numbers GSM_GUARDED_BY(mutex);
};

// Built on first use: the library registers its messages from static initialisers of other files.
Table& Messages() {
  static Table table;
  return table;
}

}  // namespace

uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty()) return 0;
  Table& table = Messages();
  MutexLock lock(table.mutex);
  // A placeholder is added only for a new name; a name seen before returns its stored number.
  auto [it, added] = table.numbers.try_emplace(UpperCase(name), 0);
  if (added) {
    // The new entry already counts in size, so the first name gets 0xC000. The 16385th would get
    // 0x10000, and its placeholder is erased so that no entry holds 0.
    const uint32_t next = kFirstRegisteredMessage + static_cast<uint32_t>(table.numbers.size()) - 1;
    if (next > kLastRegisteredMessage) {
      table.numbers.erase(it);
      return 0;
    }
    it->second = next;
  }
  return it->second;
}

}  // namespace gsm
