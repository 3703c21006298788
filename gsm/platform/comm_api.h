#pragma once

#include <cstdint>
#include <string>

#include "gsm/platform/comm_types.h"
#include "gsm/platform/handle_table.h"

namespace gsm {

// The Windows comm calls on a handle of an open serial device, so the port component reads as it would
// on Windows. Each answers false on failure with an errno value as the thread's last error; a handle that
// is not an open serial device gives EBADF.

// Opens a tty as a serial device and registers it; INVALID_HANDLE_VALUE on failure.
THandle OpenSerialDevice(const std::string& path);

bool SetCommState(THandle file, const DCB& dcb);
bool GetCommState(THandle file, DCB& dcb);
// The queue sizes are only kept: the tty driver's queues have fixed sizes.
bool SetupComm(THandle file, uint32_t inQueue, uint32_t outQueue);
bool SetCommTimeouts(THandle file, const COMMTIMEOUTS& timeouts);
bool GetCommTimeouts(THandle file, COMMTIMEOUTS& timeouts);
// Either pointer may be null.
bool ClearCommError(THandle file, uint32_t* errors, COMSTAT* stat);
bool PurgeComm(THandle file, uint32_t flags);
bool EscapeCommFunction(THandle file, uint32_t function);
// 0 where the tty has no modem lines (a pseudo-terminal).
bool GetCommModemStatus(THandle file, uint32_t& modemStatus);
bool SetCommMask(THandle file, uint32_t eventMask);
bool GetCommMask(THandle file, uint32_t& eventMask);

// Blocks until an event of the mask occurs. A mask change or WakeCommEvent ends it with an empty mask,
// also when it comes just before the wait starts. A line that hangs up or errs (a modem unplugged, a
// pseudo-terminal's other side closed) fails with EIO; a handle closed meanwhile fails with EBADF.
bool WaitCommEvent(THandle file, uint32_t& eventMask);
bool WakeCommEvent(THandle file);

// The configuration a port starts from. Linux has no per-driver defaults, so every "COMn" gets the same
// one; another name fails (ENOENT), a size below the record's fails (ENOBUFS) with the size needed.
bool GetDefaultCommConfig(const char* name, COMMCONFIG* config, uint32_t* size);

// Transfers: the waited write sends every byte or fails (ETIMEDOUT past the write time-outs), the
// unwaited one queues a copy in order, the read reports what arrived within the read time-outs.
bool WriteComm(THandle file, const void* buffer, uint32_t count, uint32_t& written);
bool WriteCommNoWait(THandle file, const void* buffer, uint32_t count);
bool ReadComm(THandle file, void* buffer, uint32_t count, uint32_t& got);
// Drops what the calling thread queued without waiting and has not been sent yet.
bool CancelCommIo(THandle file);

}  // namespace gsm
