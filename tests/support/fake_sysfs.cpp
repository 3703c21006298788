#include "tests/support/fake_sysfs.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace gsm::test {
namespace {

namespace fs = std::filesystem;

void MarkSerialCore(const fs::path& device, const fs::path& root) {
  fs::create_directories(root / "bus" / "serial-base");
  fs::create_directory_symlink(root / "bus" / "serial-base", device / "subsystem");
}

}  // namespace

FakeSysfs::FakeSysfs() {
  std::string pattern = (fs::temp_directory_path() / "gsm-sysfs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary sysfs");
  root_ = pattern;
  fs::create_directories(fs::path(root_) / "class" / "tty");
}

FakeSysfs::~FakeSysfs() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string FakeSysfs::TtyDir(const std::string& name) const {
  const fs::path dir = fs::path(root_) / "class" / "tty" / name;
  fs::create_directories(dir);
  return dir.string();
}

void FakeSysfs::AddUart(const std::string& name, int type) {
  const fs::path dir = TtyDir(name);
  std::ofstream(dir / "type") << type << "\n";
  const fs::path device = fs::path(root_) / "devices" / "platform" / "serial8250" / name;
  fs::create_directories(device);
  fs::create_directory_symlink(device, dir / "device");
}

void FakeSysfs::AddDeviceTty(const std::string& name, bool behindPort) {
  const fs::path dir = TtyDir(name);
  fs::path device = fs::path(root_) / "devices" / "usb1" / ("dev-" + name);
  fs::create_directories(device);
  if (behindPort) {
    const fs::path controller = device / (name + ":0");
    const fs::path port = controller / (name + ":0.0");
    fs::create_directories(port);
    MarkSerialCore(controller, root_);
    MarkSerialCore(port, root_);
    device = port;
  }
  fs::create_directory_symlink(device, dir / "device");
}

void FakeSysfs::AddVirtualTty(const std::string& name) {
  TtyDir(name);
}

}  // namespace gsm::test
