#include "gsm/comm/win32_utils.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "gsm/comm/embedded_resources.h"
#include "gsm/platform/format.h"

namespace gsm {

std::string ComPortName(uint32_t portNumber) {
  return Format("COM%u", {portNumber});
}

uintptr_t ForegroundWindowHandle() {
  return 0;
}

std::string LoadResourceText(const std::string& name) {
  for (const EmbeddedResource* resource = EmbeddedResources(); resource->Name != nullptr; ++resource) {
    const std::string_view stored(resource->Name);
    const bool same =
        stored.size() == name.size() &&
        std::equal(stored.begin(), stored.end(), name.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        });
    if (same) {
      return std::string(reinterpret_cast<const char*>(resource->Data), resource->Size);
    }
  }
  return "";
}

}  // namespace gsm
