#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/gsm_library.h"

namespace kordan::test {

// The library's six functions as a script: results to answer and the calls made.
class FakeGsmLibrary final : public GsmLibrary {
 public:
  struct Read {
    int32_t result = GSM_OK;
    std::string text;  // Windows-1251, copied into the buffer on GSM_OK
  };

  int32_t initResult = GSM_OK;
  uint32_t scanMask = 0;
  int32_t openResult = GSM_OK;
  std::deque<Read> reads;  // one per read; an empty queue answers GSM_ERR_NO_MESSAGE
  int32_t deleteResult = GSM_OK;
  int32_t statusResult = GSM_OK;
  int32_t used = 0;
  int32_t total = 0;
  // Runs inside a read, the way the real library runs the GUI thread's events while it waits.
  std::function<void()> duringRead;

  TGsmSmsCallback smsCallback = nullptr;
  TGsmRingCallback ringCallback = nullptr;
  std::vector<int32_t> opened;
  int scanCount = 0;
  int readCount = 0;
  uint32_t lastReadSize = 0;
  std::vector<std::pair<int32_t, int32_t>> deleted;

  int32_t Initialization(TGsmSmsCallback sms, TGsmRingCallback ring) override {
    smsCallback = sms;
    ringCallback = ring;
    return initResult;
  }
  uint32_t ScanSerialPorts() override {
    ++scanCount;
    return scanMask;
  }
  int32_t Open(int32_t portNo, uint32_t) override {
    opened.push_back(portNo);
    return openResult;
  }
  int32_t ReadFromMemory(int32_t memType, int32_t messIndex, char* buf, uint32_t size) override {
    ++readCount;
    lastReadSize = size;
    if (duringRead) duringRead();
    if (memType != GSM_MEM_SIM || messIndex != 0) return GSM_ERR_NO_MEM;
    if (reads.empty()) return GSM_ERR_NO_MESSAGE;
    const Read read = reads.front();
    reads.pop_front();
    if (read.result == GSM_OK) {
      if (read.text.size() > size) return GSM_ERR_COMMON_BUF_TOOSMALL;
      std::memcpy(buf, read.text.c_str(), read.text.size() + 1);
    }
    return read.result;
  }
  int32_t DeleteMessage(int32_t memType, int32_t messIndex) override {
    deleted.emplace_back(memType, messIndex);
    return deleteResult;
  }
  int32_t MemoryStatus(int32_t, int32_t* usedOut, int32_t* totalOut) override {
    if (statusResult == GSM_OK) {
      *usedOut = used;
      *totalOut = total;
    }
    return statusResult;
  }
};

}  // namespace kordan::test
