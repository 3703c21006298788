// The six functions of libgsmmodem.so that the program calls. The window's logic talks to them through this
// interface, so the tests drive it with a fake library.
#pragma once

#include <cstdint>
#include <memory>

#include "gsm/modem/gsm_api.h"

namespace kordan {

class GsmLibrary {
 public:
  virtual ~GsmLibrary() = default;

  virtual int32_t Initialization(TGsmSmsCallback smsCallback, TGsmRingCallback ringCallback) = 0;
  virtual uint32_t ScanSerialPorts() = 0;
  virtual int32_t Open(int32_t portNo, uint32_t pin) = 0;
  virtual int32_t ReadFromMemory(int32_t memType, int32_t messIndex, char* buf, uint32_t size) = 0;
  virtual int32_t DeleteMessage(int32_t memType, int32_t messIndex) = 0;
  virtual int32_t MemoryStatus(int32_t memType, int32_t* used, int32_t* total) = 0;
};

// The real library, bound by the loader.
std::unique_ptr<GsmLibrary> BindGsmLibrary();

}  // namespace kordan
