#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gsm/platform/registry.h"

namespace gsm {

// Where the library keeps values that a caller names by a registry root, key and value name: one file of
// our own, $XDG_CONFIG_HOME/gsmmodem/settings (else ~/.config/gsmmodem/settings). Keys and names only
// select entries inside the file, compared without letter case and a key without the backslashes at its
// ends; they never become paths. A write replaces the whole file in one step, so a reader sees either the
// old store or the new one, and writes of several processes take turns, so none of them is lost.

struct StoredValue {
  uint32_t Type = REG_BINARY;
  std::string Data;
  bool operator==(const StoredValue&) const = default;
};

// The store's file; "" when neither variable names a folder.
std::string SettingsStorePath();

// A missing store or value gives true and nullopt. False (last error set) when the store cannot be read
// or is damaged.
bool ReadStoredValue(HKEY root, const std::string& key, const std::string& name,
                     std::optional<StoredValue>& value);

// Adds or replaces the value. False (last error set) when the folder cannot be made, the store is damaged
// (it is left as it is) or cannot be written.
bool WriteStoredValue(HKEY root, const std::string& key, const std::string& name, const StoredValue& value);

}  // namespace gsm
