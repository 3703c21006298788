/*
 * Builds a sysfs-like directory tree under a fresh temporary directory so that port discovery can
 * be run against chosen ttys. Each tty gets an entry under class/tty, and most entries get a
 * device link into a devices tree. USB ttys are built the way the kernel shows them: the class
 * entry is a link to the tty's real directory under the USB device, its interface and its port,
 * and each level has the uevent and id attributes. Drivers and modules are shared directories
 * under bus and module, and a device's driver link points at them. USB device numbering comes from
 * a counter that each AddUsbTty call advances, and RemoveTty deletes the linked tree.
 */
#include "tests/support/fake_sysfs.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace gsm::test {
namespace {

namespace fs = std::filesystem;

// Gives a device a subsystem link to bus/serial-base, which is how a serial-core port or
// controller device is marked. Making the same link twice throws, so each device is marked only
// once.
void MarkSerialCore(const fs::path& device, const fs::path& root) {
  fs::create_directories(root / "bus" / "serial-base");
  fs::create_directory_symlink(root / "bus" / "serial-base", device / "subsystem");
}

}  // namespace

FakeSysfs::FakeSysfs() {
  std::string pattern = (fs::temp_directory_path() / "gsm-sysfs-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it is given the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary sysfs");
  root_ = pattern;
  fs::create_directories(fs::path(root_) / "class" / "tty");
}

FakeSysfs::~FakeSysfs() {
  // The error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string FakeSysfs::TtyDir(const std::string& name) const {
  const fs::path dir = fs::path(root_) / "class" / "tty" / name;
  // Any missing parent directories are made too, and an existing directory is not an error, so
  // this also serves to look up a tty that already exists.
  fs::create_directories(dir);
  return dir.string();
}

void FakeSysfs::AddUart(const std::string& name, int type) {
  const fs::path dir = TtyDir(name);
  std::ofstream(dir / "type") << type << "\n";
  const fs::path device = fs::path(root_) / "devices" / "platform" / "serial8250" / name;
  fs::create_directories(device);
  // The device link points into devices/platform/serial8250/<name>.
  fs::create_directory_symlink(device, dir / "device");
}

void FakeSysfs::AddDeviceTty(const std::string& name, bool behindPort) {
  const fs::path dir = TtyDir(name);
  fs::path device = fs::path(root_) / "devices" / "usb1" / ("dev-" + name);
  fs::create_directories(device);
  // For ttyACM0 the chain is dev-ttyACM0/ttyACM0:0/ttyACM0:0.0, and the tty's device link points
  // at the innermost port directory rather than at the device.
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

namespace {

void Attribute(const fs::path& file, const std::string& value) {
  std::ofstream(file) << value << "\n";
}

void Bind(const fs::path& device, const fs::path& root, const std::string& bus, const std::string& driver,
          const std::string& module) {
  const fs::path driverDir = root / "bus" / bus / "drivers" / driver;
  fs::create_directories(driverDir);
  fs::create_directories(root / "module" / module);
  // The module link is made only for the first device bound to a driver. A later adapter with the
  // same driver but another module keeps the first module.
  if (!fs::exists(driverDir / "module")) {
    fs::create_directory_symlink(root / "module" / module, driverDir / "module");
  }
  fs::create_directory_symlink(driverDir, device / "driver");
}

}  // namespace

void FakeSysfs::AddUsbTty(const std::string& name, const UsbAdapter& adapter) {
  const fs::path root = root_;
  // The counter gives each adapter its own USB port: the first call makes 1-1 with interface
  // 1-1:1.0, and the second makes 1-2.
  const std::string port = "1-" + std::to_string(++usbDevices_);
  const fs::path usb = root / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
  const fs::path interface = usb / (port + ":1.0");
  fs::create_directories(interface);
  Attribute(usb / "uevent", "DEVTYPE=usb_device");
  Attribute(usb / "idVendor", adapter.VendorId);
  Attribute(usb / "idProduct", adapter.ProductId);
  if (!adapter.Manufacturer.empty()) Attribute(usb / "manufacturer", adapter.Manufacturer);
  if (!adapter.Product.empty()) Attribute(usb / "product", adapter.Product);
  if (!adapter.Serial.empty()) Attribute(usb / "serial", adapter.Serial);
  Attribute(interface / "uevent", "DEVTYPE=usb_interface");
  Attribute(interface / "bInterfaceNumber", "00");

  fs::path device = interface;
  // A usb-serial adapter gets a port directory named after the tty, bound on the usb-serial bus.
  // Otherwise the tty hangs off the interface, and the driver is bound on the usb bus.
  if (adapter.SerialPortDevice) {
    device = interface / name;
    fs::create_directories(device);
    Attribute(device / "uevent", "DRIVER=" + adapter.Driver);
    Attribute(device / "port_number", "0");
    Bind(device, root, "usb-serial", adapter.Driver, adapter.Module);
  } else {
    Bind(device, root, "usb", adapter.Driver, adapter.Module);
  }
  const fs::path tty = device / "tty" / name;
  fs::create_directories(tty);
  Attribute(tty / "uevent", "DEVNAME=" + name);
  Attribute(tty / "dev", adapter.Dev);
  fs::create_directory_symlink(device, tty / "device");
  // The class entry is a link, not a directory, which is how RemoveTty tells a USB tty apart from
  // the others.
  fs::create_directory_symlink(tty, root / "class" / "tty" / name);
}

void FakeSysfs::RemoveTty(const std::string& name) {
  const fs::path entry = fs::path(root_) / "class" / "tty" / name;
  std::error_code ec;
  // canonical follows the class entry's link to the tty's real directory. That directory is
  // removed after the link, and only when it differs from the entry itself.
  const fs::path tty = fs::canonical(entry, ec);
  fs::remove(entry, ec);
  if (!ec && tty != entry) fs::remove_all(tty, ec);
}

std::string FakeSysfs::UsbTtyDevicePath(const std::string& name) const {
  const fs::path device = fs::canonical(fs::path(root_) / "class" / "tty" / name / "device");
  // The root is made canonical as well, so that the relative path still matches when the temporary
  // directory lies behind a link. For example, .../usb1/1-1/1-1:1.0/ttyUSB0 becomes
  // "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0".
  return "/" + device.lexically_relative(fs::canonical(root_)).string();
}

}  // namespace gsm::test
