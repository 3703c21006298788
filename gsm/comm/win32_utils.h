#pragma once

#include <cstdint>
#include <string>

#include "gsm/platform/handle_table.h"
#include "gsm/platform/overlapped.h"

namespace gsm {

// The system text of the calling thread's last error, without trailing blanks, control characters and
// full stops, so it can stand inside a longer message.
std::string LastErrorText();

// The port's name, "COM%u".
std::string ComPortName(uint32_t portNumber);

// The current foreground window: kept for its callers, but inert here, where there is none (always 0).
uintptr_t ForegroundWindowHandle();

// Opens the port that the COM port map gives this number; INVALID_HANDLE_VALUE with the reason as the
// last error (ENOENT for a number the map does not have).
THandle OpenComPort(uint32_t portNumber);

// The transfers clear the record's first four fields and leave its event alone; on failure the failing
// call's error stays the thread's last error. A transfer counts only when it is complete: the waited
// write fails (ETIMEDOUT) unless every byte went out before the port's write time-outs passed, since a
// modem holding CTS low would otherwise lose command bytes unnoticed; the read reports what it got.
bool WriteOverlappedWait(THandle handle, const void* buffer, uint32_t count, OVERLAPPED& overlapped);
// Returns at once; the port keeps a copy of the bytes until they are written, in order.
bool WriteOverlappedNoWait(THandle handle, const void* buffer, uint32_t count, OVERLAPPED& overlapped);
bool ReadOverlappedWait(THandle handle, void* buffer, uint32_t count, OVERLAPPED& overlapped,
                        uint32_t& bytesRead);

// Cancels the unwaited writes the calling thread started on the handle and that have not gone out yet.
bool CancelPortIo(THandle handle);

// The text of a resource compiled into the library, found without regard to case; "" for an unknown name.
std::string LoadResourceText(const std::string& name);

}  // namespace gsm
