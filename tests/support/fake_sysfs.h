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

  // What the kernel shows of a USB serial adapter.
  struct UsbAdapter {
    std::string Manufacturer = "FTDI";
    std::string Product = "FT232R USB UART";
    std::string Serial = "A6008isP";
    std::string VendorId = "0403";
    std::string ProductId = "6001";
    std::string Driver = "ftdi_sio";
    std::string Module = "ftdi_sio";
    // A usb-serial port device (ttyUSB) sits between the interface and the tty; an ACM tty hangs off the
    // interface itself.
    bool SerialPortDevice = true;
    std::string Dev = "188:0";
  };
  // The tty as real sysfs shows it: class/tty/<name> links to the tty's directory below the USB device,
  // interface and port, each with the attributes udev reads.
  void AddUsbTty(const std::string& name, const UsbAdapter& adapter);
  // The tty goes away, as when its adapter is unplugged.
  void RemoveTty(const std::string& name);
  // The kernel's path of the device that drives a tty added with AddUsbTty: "/devices/...".
  std::string UsbTtyDevicePath(const std::string& name) const;

 private:
  std::string TtyDir(const std::string& name) const;
  std::string root_;
  int usbDevices_ = 0;
};

}  // namespace gsm::test
