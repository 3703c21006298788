/*
 * Builds the map from COM numbers to tty device paths, either from the GSM_SERIAL_PORTS variable
 * or by scanning the tty class in sysfs. The variable's text is split on ';' and each
 * "number=path" entry is checked in turn. Discovery gives ttyS names fixed numbers first and hands
 * the remaining free numbers to other ttys in NaturalLess order. TtyDevicePath, which decides
 * whether a tty has hardware behind it, climbs past serial-core devices. The sysfs root is one
 * process-wide string behind a mutex, read anew by each discovery.
 */
#include "gsm/platform/com_port_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "gsm/platform/mutex.h"

namespace gsm {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMaxPortNumber = 65535;  // the port component keeps port numbers in 16 bits

struct RootSetting {
  Mutex mutex;
  std::string root GSM_GUARDED_BY(mutex) = "/sys";
};

RootSetting& Root() {
  static RootSetting setting;
  return setting;
}

// Built while the library loads, so it is destroyed after the exit handler that tears down a core the host
// left alive (handlers run in the reverse order of their registration).
[[maybe_unused]] const auto& kBuiltAtLoad = Root();

// The cast to unsigned char keeps bytes above 7Fh valid arguments for isspace.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool IsCharacterDevice(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a by-id link counts when it points at a character device.
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::optional<uint32_t> ParseNumber(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: empty text, a sign, trailing characters or a value too large
  // for uint32_t give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A UART that serial-core knows but found no chip for reports type 0 (PORT_UNKNOWN).
bool HasRealUart(const fs::path& ttyDir) {
  std::ifstream in(ttyDir / "type");
  long type = 0;
  // A missing or unreadable type file also counts as no UART.
  return static_cast<bool>(in >> type) && type != 0;
}

// Serial-core puts "port" and "ctrl" devices of its own bus between a tty and the device that drives it.
bool IsSerialCoreDevice(const fs::path& device) {
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink(device / "subsystem", ec);
  // A missing subsystem link stops the climb in TtyDevicePath.
  return !ec && subsystem.filename() == "serial-base";
}

bool HasRealDevice(const fs::path& ttyDir) {
  return !TtyDevicePath(ttyDir.string()).empty();
}

}  // namespace

std::string TtyDevicePath(const std::string& ttyDir) {
  std::error_code ec;
  // canonical fails when the tty has no device link, which makes the result empty.
  fs::path device = fs::canonical(fs::path(ttyDir) / "device", ec);
  while (!ec && IsSerialCoreDevice(device)) {
    device = device.parent_path();
  }
  return !ec && !device.empty() && fs::exists(device, ec) ? device.string() : std::string();
}

bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (digitA && digitB) {
      size_t endA = i;
      size_t endB = j;
      while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA])))
        ++endA;
      while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB])))
        ++endB;
      std::string_view runA = a.substr(i, endA - i);
      std::string_view runB = b.substr(j, endB - j);
      // Leading zeros are dropped, keeping one digit, so runs compare as numbers by length and
      // then by digits. Runs such as "01" and "1" compare equal and the scan goes on.
      while (runA.size() > 1 && runA.front() == '0')
        runA.remove_prefix(1);
      while (runB.size() > 1 && runB.front() == '0')
        runB.remove_prefix(1);
      if (runA.size() != runB.size()) return runA.size() < runB.size();
      if (runA != runB) return runA < runB;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one side runs out, the side with less left is smaller, so "ttyUSB01" and "ttyUSB1" are
  // equivalent: neither is less.
  return a.size() - i < b.size() - j;
}

std::optional<ComPortMap> ParseComPortList(std::string_view text) {
  ComPortMap map;
  while (!text.empty()) {
    // find gives npos for the last entry, which is clamped to the size, and the prefix removal is
    // clamped too, so the text empties instead of running past its end; empty entries, as after a
    // trailing ';', are skipped.
    const size_t end = std::min(text.find(';'), text.size());
    const std::string_view entry = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::optional<uint32_t> number = ParseNumber(Trimmed(entry.substr(0, equals)));
    const std::string_view path = Trimmed(entry.substr(equals + 1));
    if (!number || *number == 0 || *number > kMaxPortNumber || path.empty()) return std::nullopt;
    // A number that appears twice makes the whole list invalid.
    if (!map.emplace(*number, std::string(path)).second) return std::nullopt;
  }
  return map;
}

ComPortMap DiscoverComPorts(const std::string& sysfsRoot) {
  const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
  ComPortMap map;
  std::vector<std::string> others;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(classDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyS", 0) == 0) {
      const std::optional<uint32_t> index = ParseNumber(std::string_view(name).substr(4));
      // index below 65535 keeps index + 1 in range; a ttyS without a UART is dropped, not passed
      // on to the other ttys.
      if (index && *index < kMaxPortNumber && HasRealUart(entry.path()))
        map.emplace(*index + 1, "/dev/" + name);
    } else if (HasRealDevice(entry.path())) {
      others.push_back(name);
    }
  }
  std::sort(others.begin(), others.end(),
            [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
  // Example: ttyS0 and ttyS2 hold COM1 and COM3, so ttyUSB0 and ttyUSB1 get COM2 and COM4.
  uint32_t next = 1;
  for (const std::string& name : others) {
    while (map.contains(next))
      ++next;
    // Once every number up to 65535 is taken, the remaining ttys get none.
    if (next > kMaxPortNumber) break;
    map.emplace(next, "/dev/" + name);
  }
  return map;
}

std::string SysfsRoot() {
  MutexLock lock(Root().mutex);
  return Root().root;
}

void SetSysfsRoot(std::string root) {
  MutexLock lock(Root().mutex);
  Root().root = std::move(root);
}

std::optional<ComPortMap> ReadComPortMap() {
  const char* listed = std::getenv(kSerialPortsVariable);
  // Discovery never fails, so nullopt comes only from a variable that cannot be parsed.
  if (listed == nullptr) return DiscoverComPorts(SysfsRoot());
  std::optional<ComPortMap> map = ParseComPortList(listed);
  if (!map) return std::nullopt;
  // Paths are checked only after the whole list parses.
  std::erase_if(*map, [](const auto& port) { return !IsCharacterDevice(port.second); });
  return map;
}

}  // namespace gsm
