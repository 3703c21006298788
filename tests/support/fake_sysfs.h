#pragma once

#include <string>

namespace gsm::test {

// A throw-away sysfs tree for port discovery: class/tty entries with the attributes and device links the
// discovery reads. Removed with the object.
class FakeSysfs {
 public:
  FakeSysfs();
  ~FakeSysfs();

  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  const std::string& Root() const { return root_; }

  // A serial-core UART tty (ttyS<k>) whose `type` holds the given chip type; 0 means no chip found.
  void AddUart(const std::string& name, int type);
  // A tty driven by a device (USB, ACM, Bluetooth); behindPort puts serial-core port and controller
  // devices between the tty and its device, as newer kernels do.
  void AddDeviceTty(const std::string& name, bool behindPort = false);
  // A tty without a device link, like a console or a pseudo-terminal.
  void AddVirtualTty(const std::string& name);

 private:
  std::string TtyDir(const std::string& name) const;
  std::string root_;
};

}  // namespace gsm::test
