// The library bound at start-up: the program is linked against libgsmmodem.so (so the loader maps it), and the
// six functions are looked up in it by name. A library that lacks one stops the program before its window opens.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "app/gsm_library.h"

namespace kordan {
namespace {

template <typename F>
F Resolve(const char* name) {
  void* address = ::dlsym(RTLD_DEFAULT, name);
  if (address == nullptr) {
    throw std::runtime_error(std::string("libgsmmodem.so does not export ") + name);
  }
  return reinterpret_cast<F>(address);
}

class ResolvedGsmLibrary final : public GsmLibrary {
 public:
  ResolvedGsmLibrary()
      : initialization_(Resolve<decltype(&Gsm_Initialization)>("Gsm_Initialization")),
        scanSerialPorts_(Resolve<decltype(&Gsm_ScanSerialPorts)>("Gsm_ScanSerialPorts")),
        open_(Resolve<decltype(&Gsm_Open)>("Gsm_Open")),
        readFromMemory_(Resolve<decltype(&Gsm_ReadFromMemory)>("Gsm_ReadFromMemory")),
        deleteMessage_(Resolve<decltype(&Gsm_DeleteMessage)>("Gsm_DeleteMessage")),
        memoryStatus_(Resolve<decltype(&Gsm_MemoryStatus)>("Gsm_MemoryStatus")) {}

  int32_t Initialization(TGsmSmsCallback smsCallback, TGsmRingCallback ringCallback) override {
    return initialization_(smsCallback, ringCallback);
  }
  uint32_t ScanSerialPorts() override { return scanSerialPorts_(); }
  int32_t Open(int32_t portNo, uint32_t pin) override { return open_(portNo, pin); }
  int32_t ReadFromMemory(int32_t memType, int32_t messIndex, char* buf, uint32_t size) override {
    return readFromMemory_(memType, messIndex, buf, size);
  }
  int32_t DeleteMessage(int32_t memType, int32_t messIndex) override {
    return deleteMessage_(memType, messIndex);
  }
  int32_t MemoryStatus(int32_t memType, int32_t* used, int32_t* total) override {
    return memoryStatus_(memType, used, total);
  }

 private:
  decltype(&Gsm_Initialization) initialization_;
  decltype(&Gsm_ScanSerialPorts) scanSerialPorts_;
  decltype(&Gsm_Open) open_;
  decltype(&Gsm_ReadFromMemory) readFromMemory_;
  decltype(&Gsm_DeleteMessage) deleteMessage_;
  decltype(&Gsm_MemoryStatus) memoryStatus_;
};

}  // namespace

std::unique_ptr<GsmLibrary> BindGsmLibrary() { return std::make_unique<ResolvedGsmLibrary>(); }

}  // namespace kordan
