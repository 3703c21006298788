#include "gsm/comm/custom_serial_comm.h"

#include <exception>
#include <memory>
#include <optional>

#include "gsm/comm/comm_config_value.h"
#include "gsm/comm/port_discovery.h"
#include "gsm/comm/win32_utils.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/comm_api.h"
#include "gsm/platform/exception.h"
#include "gsm/platform/settings_store.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

constexpr uint16_t kHighestNamedPort = 8;

// The probes give the device this long to raise DSR or to send its next byte.
constexpr uint32_t kProbeWaitMs = 200;
// An identification is far shorter; a device that keeps sending without the end byte is cut off here.
constexpr size_t kMaxPnPIdLength = 256;
constexpr uint32_t kPnPBaudRate = 1200;
constexpr uint8_t kPnPByteSize = 7;
constexpr char kPnPBegin = '(';
constexpr char kPnPEnd = ')';
constexpr char kPnPAltBegin = 0x08;
constexpr char kPnPAltEnd = 0x09;

// The device classes the full enumeration asks, in this order: interface classes first.
struct TSetupClass {
  GUID Guid;
  bool Interface;
};
constexpr TSetupClass kSetupClasses[] = {
    {GUID_DEVINTERFACE_MODEM, true},
    {GUID_DEVINTERFACE_COMPORT, true},
    {GUID_DEVINTERFACE_SERENUM_BUS_ENUMERATOR, true},
    {GUID_DEVCLASS_PORTS, false},
    {GUID_DEVCLASS_INFRARED, false},
    {GUID_DEVCLASS_ADAPTER, false},
    {GUID_DEVCLASS_BLUETOOTH, false},
    {GUID_DEVCLASS_MODEM, false},
    {GUID_DEVCLASS_MULTIFUNCTION, false},
    {GUID_DEVCLASS_MULTIPORTSERIAL, false},
    {GUID_DEVCLASS_LEGACYDRIVER, false},
};

// The library's resource strings for the probes and the settings store, in the system code page.
std::string DeviceNotConnectedText() {
  return WideToAnsi(u"\"Девайс коннект еггог..\" В общем, думай, что просить !");
}
std::string LoadFailedText() {
  return WideToAnsi(u"Реестр сгнил, нихрена грузить из него не буду");
}
std::string SaveFailedText() {
  return WideToAnsi(u"Реестр сгнил, нихрена сохранять в него не буду");
}

// The device takes the record's description of itself; its list text names the description too.
void TakeRecord(TvqDevice& device, const TvqDevice& record) {
  device.Service = record.Service;
  device.Description = record.Description;
  device.Driver = record.Driver;
  device.Manufacturer = record.Manufacturer;
  device.PortName = record.PortName;
  device.RegKey = record.RegKey;
  if (!device.Description.empty()) device.Name = device.ComName + " (" + device.Description + ")";
}

// Moves the first record that describes the device's port into it; false when there is none.
bool MergeRecord(TSetupList& setup, TvqDevice& device) {
  const std::string bracketed = "(" + device.ComName + ")";
  for (auto record = setup.begin(); record != setup.end(); ++record) {
    const TvqDevice& found = *record->Device;
    if (SameText(found.PortName, device.ComName) || found.Description.find(bracketed) != std::string::npos) {
      TakeRecord(device, found);
      setup.erase(record);
      return true;
    }
  }
  return false;
}

}  // namespace

TvqCustomSerialComm::TvqCustomSerialComm() {
  SetLogPrefix("Comm: ");
  // The flag bits and characters that ApplyDCB leaves alone come from the system's default configuration.
  uint32_t size = sizeof(COMMCONFIG);
  COMMCONFIG defaults;
  if (GetDefaultCommConfig("COM1", &defaults, &size)) {
    MutableCommConfig() = defaults;
  }
  MutableCommConfig().dwSize = sizeof(COMMCONFIG);
  MutableDcb().DCBlength = sizeof(DCB);
  SetComPort(cpCOM1);
  SetBaudRate(kDefaultBaudRate);
  SetByteSize(8);
  SetParity(pNone);
  SetStopBits(sbOne);
  SetStreamProtocol(spHardware);
  SetEventChar('\0');
}

void TvqCustomSerialComm::SetComPortNo(uint16_t value) {
  const bool wasActive = Active();
  SetActive(false);
  comPortNo_ = value;
  SetActive(wasActive);
  Notify(kNotifyDevicesChanged);
}

TComPort TvqCustomSerialComm::ComPort() const {
  return comPortNo_ >= 1 && comPortNo_ <= kHighestNamedPort ? static_cast<TComPort>(comPortNo_ - 1) : cpCOMxx;
}

void TvqCustomSerialComm::SetComPort(TComPort value) {
  if (value != cpCOMxx) SetComPortNo(static_cast<uint16_t>(value + 1));
}

std::string TvqCustomSerialComm::GetDeviceName() const {
  return ComPortName(comPortNo_);
}

int TvqCustomSerialComm::IndexOfCurrentDevice() {
  return IndexOfPort(comPortNo_);
}

THandle TvqCustomSerialComm::OpenHandle() {
  return OpenComPort(comPortNo_);
}

void TvqCustomSerialComm::EnumerateDevices() {
  const bool full = EnumPorts != epQuickAll;
  const bool presentOnly = EnumPorts == epFullPresent;
  TSetupList setup;
  if (full) {
    for (const TSetupClass& setupClass : kSetupClasses) {
      EnumSetupDevices(&setupClass.Guid, presentOnly, !setupClass.Interface, setupClass.Interface, setup);
    }
  }
  TPortList ports;
  ListComPorts(ports, true);
  for (const TPortEntry& entry : ports) {
    auto device = std::make_unique<TvqDevice>();
    device->Name = PortEntryName(entry);
    device->ComName = device->Name;
    device->ObjectName = PortEntryValue(entry);
    device->PortNumber = entry.Number;
    const bool described = full && MergeRecord(setup, *device);
    if (presentOnly && !described) continue;
    InsertDeviceSorted(device);  // a refused device is freed with the pointer
  }
  if (!full) return;
  // Ports that only the device information knows of.
  for (TSetupEntry& record : setup) {
    const std::string portName = record.Device->PortName;
    if (portName.rfind("COM", 0) != 0) continue;
    std::unique_ptr<TvqDevice> device = std::move(record.Device);
    device->Name = portName;
    device->ComName = portName;
    device->ObjectName = PortListValue(ports, portName);
    device->PortNumber = StrToIntDef(portName.substr(3), 0);
    if (!device->Description.empty()) device->Name = portName + " (" + device->Description + ")";
    InsertDeviceSorted(device);
  }
}

void TvqCustomSerialComm::DevicesChanged() {
  ClearDevices();
  FillDeviceList(nullptr);
  Notify(kNotifyDevicesChanged);
}

void TvqCustomSerialComm::SelectDevice(int Index) {
  if (Index < 0 || Index >= DeviceCount()) return;
  SetComPortNo(static_cast<uint16_t>(GetDevice(Index)->PortNumber & 0xFFFF));
}

void TvqCustomSerialComm::SaveConfig(HKEY RootKey, const std::string& Key, const std::string& ValueName) {
  try {
    TCommConfigValue value;
    value.Port = static_cast<uint8_t>(comPortNo_ & 0xFF);
    value.Dcb = Dcb();
    value.Timeouts = GetTimeouts();
    if (!WriteStoredValue(RootKey, Key, ValueName, StoredValue{REG_BINARY, EncodeCommConfigValue(value)})) {
      throw Exception(LastErrorText());
    }
    LogMessage(dlDetail, "Configuration was saved");
  } catch (const std::exception&) {
    FatalError(1, 0, SaveFailedText(), false);
  }
}

void TvqCustomSerialComm::LoadConfig(HKEY RootKey, const std::string& Key, const std::string& ValueName) {
  try {
    std::optional<StoredValue> stored;
    if (!ReadStoredValue(RootKey, Key, ValueName, stored)) throw Exception(LastErrorText());
    // A value of another size is no settings value of this component and is left alone.
    if (stored && stored->Data.size() == kCommConfigValueSize) {
      if (stored->Type != REG_BINARY) throw Exception("Invalid data type for '" + ValueName + "'");
      const TCommConfigValue value = DecodeCommConfigValue(stored->Data);
      // Checked before anything is applied, so a damaged value leaves the port as it was.
      if (!CommConfigValueInRange(value)) throw Exception("Settings out of range in '" + ValueName + "'");
      SetComPortNo(value.Port);
      MutableDcb() = value.Dcb;
      ApplyDCB();
      SetTimeouts(value.Timeouts);
    }
    LogMessage(dlDetail, "Configuration was loaded");
  } catch (const std::exception&) {
    FatalError(1, 0, LoadFailedText(), false);
  }
}

void TvqCustomSerialComm::TestConnection() {
  if (!IsOpen() || !DeviceRaisesDsr()) return;
  SetRTS(true);
  LogMessage(dlDetail, "The device connection was succesful tested");
}

void TvqCustomSerialComm::ReadPnPId(std::string& Id) {
  Id.clear();
  const bool wasActive = Active();
  SetActive(true);
  if (!IsOpen() || !DeviceRaisesDsr()) return;
  ApplyDCB();
  const DCB saved = Dcb();
  DCB probe = saved;
  probe.BaudRate = kPnPBaudRate;
  probe.ByteSize = kPnPByteSize;
  probe.Parity = NOPARITY;
  probe.StopBits = ONESTOPBIT;
  SetCommState(Handle(), probe);
  const TTraceStates savedStates = TraceStates();
  SetTraceStates(0);

  Id = ReadIdentification();

  SetCommState(Handle(), saved);
  SetTraceStates(savedStates);
  SetActive(false);
  SetActive(wasActive);
}

bool TvqCustomSerialComm::DeviceRaisesDsr() {
  PurgeAll();
  SetDTR(true);
  SetRTS(false);
  if (WaitModemSignal(msDSR, kProbeWaitMs)) return true;
  FatalError(1, 0, DeviceNotConnectedText(), false);
  return false;
}

std::string TvqCustomSerialComm::ReadIdentification() {
  // The device resets on DTR going down and answers once DTR and RTS are up again.
  SetDTR(false);
  SetRTS(false);
  Sleep(kProbeWaitMs);
  SetDTR(true);
  Sleep(kProbeWaitMs);
  SetRTS(true);
  if (!WaitInputCount(1, kProbeWaitMs)) {
    SetDTR(false);
    SetRTS(false);
    Sleep(kProbeWaitMs);
    SetDTR(true);
    SetRTS(true);
    if (!WaitInputCount(1, kProbeWaitMs)) return "";
  }
  char byte = 0;
  if (!ReadData(&byte, 1)) return "";
  char end = 0;
  if (byte == kPnPAltBegin) {
    end = kPnPAltEnd;
  } else if (byte == kPnPBegin) {
    end = kPnPEnd;
  } else {
    return "";
  }
  std::string id(1, byte);
  while (id.size() < kMaxPnPIdLength && WaitInputCount(1, kProbeWaitMs)) {
    if (!ReadData(&byte, 1)) break;
    id.push_back(byte);
    if (byte == end) break;
  }
  return id;
}

}  // namespace gsm
