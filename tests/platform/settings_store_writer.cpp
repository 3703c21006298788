// Saves values into the settings store from a process of its own: the store's test runs it beside its own
// writers. Usage: settings_store_writer <name prefix> <count>. It starts once a byte (or the end) arrives
// on its standard input, so that the test can let every writer go at once, and exits 0 when every write
// succeeded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gsm/platform/settings_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <name prefix> <count>\n", argv[0]);
    return 2;
  }
  const std::string prefix = argv[1];
  const int count = std::atoi(argv[2]);
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) < 0) return 2;
  for (int i = 0; i < count; ++i) {
    const std::string name = prefix + std::to_string(i);
    if (!gsm::WriteStoredValue(gsm::HKEY_CURRENT_USER, "Software\\Race", name, {gsm::REG_BINARY, name})) {
      return 1;
    }
  }
  return 0;
}
