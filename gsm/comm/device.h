#pragma once

#include <cstdint>
#include <string>

#include "gsm/comm/component.h"

namespace gsm {

class TvqBaseIO;

// One device that an IO component could open; its list entry shows Name. Port discovery fills the
// descriptive members from what the system knows of the device, all empty where it knows nothing.
class TvqDevice : public TObject {
 public:
  int Index = -1;              // position in the owner's device list
  TvqBaseIO* Owner = nullptr;  // the IO component whose list holds it
  int PortNumber = 0;          // COM port number; the list's sort key
  std::string Name;
  std::string ObjectName;    // the kernel's device node, /dev/ttyUSB0
  std::string ComName;       // "COM" and the port number
  std::string SymbolicName;  // the path of the device's interface
  std::string RegKey;        // the device's sysfs directory
  std::string Description;
  std::string Service;  // the kernel module that drives it
  std::string Driver;   // the driver's name; the text its setup list entry carries
  std::string InstanceId;
  std::string Children;  // instance ids of the devices below it, joined by ";"
  std::string PortName;  // the COM name the port map gives it
  std::string Manufacturer;
  uint32_t DevInst = 0;  // the device's node: the tty's device number
};

}  // namespace gsm
