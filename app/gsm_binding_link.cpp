// The library bound by the linker: every call goes straight to the exported function.
#include "app/gsm_library.h"

namespace kordan {
namespace {

// Forwards each call unchanged to the exported function of the same name. Nothing is checked or
// translated here, so callers read the library's result codes and filled buffers as they are.
class LinkedGsmLibrary final : public GsmLibrary {
 public:
  int32_t Initialization(TGsmSmsCallback smsCallback, TGsmRingCallback ringCallback) override {
    return Gsm_Initialization(smsCallback, ringCallback);
  }
  uint32_t ScanSerialPorts() override { return Gsm_ScanSerialPorts(); }
  int32_t Open(int32_t portNo, uint32_t pin) override { return Gsm_Open(portNo, pin); }
  int32_t ReadFromMemory(int32_t memType, int32_t messIndex, char* buf, uint32_t size) override {
    return Gsm_ReadFromMemory(memType, messIndex, buf, size);
  }
  int32_t DeleteMessage(int32_t memType, int32_t messIndex) override {
    return Gsm_DeleteMessage(memType, messIndex);
  }
  int32_t MemoryStatus(int32_t memType, int32_t* used, int32_t* total) override {
    return Gsm_MemoryStatus(memType, used, total);
  }
};

}  // namespace

// The class holds no state, so each call returns an independent binding. A missing export shows up
// when the program is linked or loaded, not in this call.
std::unique_ptr<GsmLibrary> BindGsmLibrary() {
  return std::make_unique<LinkedGsmLibrary>();
}

}  // namespace kordan
