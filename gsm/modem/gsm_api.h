/* The public C interface of libgsmmodem.so: result codes, memory types, log states, the two host
 * callbacks and the 34 exported functions. Compiles as C and as C++. Texts are NUL-terminated
 * Windows-1251; a text buffer comes with a size that counts characters without the NUL. */
#ifndef GSM_API_H
#define GSM_API_H

#include <stdint.h>

/* The Windows standard calling convention exists only on 32-bit x86; elsewhere the platform's one. */
#if defined(__i386__)
#define GSM_CALL __attribute__((stdcall))
#else
#define GSM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define GSM_OK 1
#define GSM_ERR_INIT 10
#define GSM_ERR_INIT_MULTIPLE 11
#define GSM_ERR_OPEN 12
#define GSM_ERR_INVALID_PORT 13
#define GSM_ERR_PORT_NOT_OPEN 14
#define GSM_ERR_PORT_ALREADY_OPEN 15
#define GSM_ERR_FINAL 20
#define GSM_ERR_FINAL_NOTINIT 21
#define GSM_ERR_COMMON_BUF_NIL 31
#define GSM_ERR_COMMON_BUF_TOOSMALL 32
#define GSM_ERR_BUF_SIZE 33
#define GSM_ERR_SPEED 34
#define GSM_ERR_TIMEOUTS 35
#define GSM_ERR_BUSY 36
#define GSM_ERR_PIN_INVALID 37
#define GSM_ERR_NO_MEM 38
#define GSM_ERR_NO_MESSAGE 39
/* Reading the serial port list failed (the port scan's error value, also a result of Gsm_Open). */
#define GSM_ERR_API_RegOpenKeyEx ((int32_t)0x80000000u)
#define GSM_ERR_API_RegEnumValue ((int32_t)0x80000000u)

/* Memory types. */
#define GSM_MEM_SIM 0
#define GSM_MEM_PHONE 1
#define GSM_MEM_SPECIAL 2

/* Log states reported by Gsm_GetLogState (values, not result codes). */
#define GSM_LOG_NONE 1000
#define GSM_LOG_PORT 1001
#define GSM_LOG_MODEM 1002
#define GSM_LOG_ALL 1003

/* Host callbacks. Data lives only for the call: the ring text is at most 255 characters and a NUL.
 * The ring callback, and the SMS callback of a message that the modem delivers without storing it, run on
 * the library's port thread. For a stored message the library first reads it and calls the SMS callback
 * when that read ends: on the port thread when the modem answers it, on the owner thread (below) when it
 * ends by its time-out. Take every callback as running on a thread other than your own, possibly while
 * your thread is inside a library call. A call made from inside a callback, on whichever thread, answers
 * GSM_ERR_BUSY where it would use the modem, open the port or answer the ready test (Gsm_IsPortOpen,
 * Gsm_IsModemReady, Gsm_BatteryIsCharging); Gsm_Finalization answers GSM_ERR_FINAL there. */
typedef void(GSM_CALL* TGsmSmsCallback)(int32_t MemType, int32_t MessID);
typedef void(GSM_CALL* TGsmRingCallback)(const char* Data, int32_t DataLen);

/* The modem is busy (Gsm_IsModemReady and the functions that need the modem answer GSM_ERR_BUSY) while it
 * is set up after the opening or a restart, while an operation runs, and while it is out of step: a
 * command the modem did not answer within its time-out may still be answered, and that answer must not
 * pass for a later command's. The library then sends a line of its own ("AT", after ESC where a message's
 * text entry may have been left open), again after each time-out without an answer, and counts the
 * answers still due: the unanswered command's and one for each such line, modems answering in order. It
 * drops them all and goes on once the last line's own answer has come and no further answer has followed
 * for twice the modem's pace (the median answer time of its last 8 commands, the longest gap between the
 * answers drained, or that line's own time when it was the only answer; 200 ms at least, the time-out at
 * most); lines the modem sends on its own do not count. Answers that never come (a command the modem never
 * took whole) cost a time-out of silence after the last answer, after which they are taken as lost and one
 * more "AT" is sent and counted alone. An answer that carries the head of another command of the device
 * profile ("+CPMS:" to a read) and not its own is an earlier command's late answer: the call it reaches
 * fails as below, never GSM_OK, and the library gets back in step the same way. Every opening starts that
 * way, and an initialisation that stopped on an unanswered command runs again from its start, three more
 * times at most. The quiet ends in the owner thread's context, as a time-out does (below). */

/* Every function is called on the thread that called Gsm_Initialization, the owner thread. The library's
 * reply timers run in that thread's GLib main context (the one g_main_context_ref_thread_default() gives
 * there), which the library services while it waits for the modem, and once more, without blocking, at the
 * start of every function that uses the core; the host's own sources due there may run then too. A host
 * that runs a GLib main loop on that thread has nothing more to do. A host without one sees time-outs, and
 * the quiet that ends a synchronisation, only while it calls the library: the set-up after Gsm_Open goes on
 * at the first call once the synchronisation's answer has been followed by its quiet, a lost reply keeps the
 * modem busy until the first call after its time-out (10 s), and the SMS callback of a read that ends by
 * time-out comes during that call. Such a host calls the library regularly (Gsm_IsModemReady will do) or
 * iterates that context itself.
 * A call made from that context during such a wait (a host's timer) answers GSM_ERR_BUSY when it needs the
 * modem; Gsm_Finalization then answers GSM_ERR_FINAL and leaves the core alone. Calls from other threads
 * are outside these rules, but none reaches a freed core: while another call is in flight one that needs
 * the modem answers GSM_ERR_BUSY, Gsm_Finalization waits for the calls other threads have in flight, and a
 * call that comes once it has begun answers GSM_ERR_FINAL_NOTINIT.
 * A required pointer that is nil answers GSM_ERR_COMMON_BUF_NIL.
 * What a call answers when the work behind its checks fails:
 * - Gsm_Initialization GSM_ERR_INIT, Gsm_Finalization GSM_ERR_FINAL; Gsm_Open and Gsm_CustomOpen
 *   GSM_ERR_OPEN: the port does not open.
 * - Gsm_ReadFromMemory, Gsm_GetMessageInfo, Gsm_DeleteMessage, Gsm_ClearMemory GSM_ERR_NO_MEM: the modem
 *   refuses the memory's selection or does not answer it (GSM_ERR_PORT_NOT_OPEN when the port closed
 *   meanwhile); nothing more is sent and the outs stay as they were, so no call reads, deletes or clears in
 *   another memory.
 * - Gsm_ReadFromMemory GSM_ERR_NO_MESSAGE: the read fails or finds the slot empty.
 * - Gsm_GetMessageInfo GSM_ERR_NO_MESSAGE, its number outs 0: the read fails (an error other than
 *   "+CMS ERROR: 321", no answer, a damaged message or head). A slot the modem says is empty (OK alone,
 *   or "+CMS ERROR: 321") answers GSM_OK with Empty 1.
 * - Gsm_DeleteMessage GSM_ERR_NO_MESSAGE: the modem refuses the delete or does not answer it.
 * - Gsm_ClearMemory and Gsm_HangUp GSM_ERR_PORT_NOT_OPEN: their line gets no answer (an ERROR answer is an
 *   answer: GSM_OK).
 * - Gsm_MemoryStatus GSM_ERR_PORT_NOT_OPEN: the selection fails or its answer carries no counts.
 * - Gsm_PINStatus, Gsm_BatteryLevel, Gsm_SignalQuality GSM_ERR_PORT_NOT_OPEN: the query fails.
 * - Gsm_SendSms, Gsm_SendSmsLat GSM_ERR_PORT_NOT_OPEN: the first line does not go out; a send that fails
 *   later is not reported.
 * - Every call that sends commands: GSM_ERR_BUSY when the modem stays busy past the time-out with a new
 *   message's read, a delivery confirmation, its set-up or its synchronisation, GSM_ERR_PORT_NOT_OPEN when
 *   the port closes meanwhile.
 * - Any other failure inside a call (none is expected): GSM_ERR_NO_MESSAGE from Gsm_ReadFromMemory,
 *   Gsm_GetMessageInfo and Gsm_DeleteMessage, 0x80000000 from Gsm_ScanSerialPorts, GSM_ERR_PIN_INVALID from
 *   Gsm_PINDecode, GSM_ERR_COMMON_BUF_TOOSMALL from Gsm_TranslitToLat, GSM_ERR_PORT_NOT_OPEN from the rest.
 */
int32_t GSM_CALL Gsm_Initialization(TGsmSmsCallback SmsCallback, TGsmRingCallback RingCallback);
int32_t GSM_CALL Gsm_Finalization(void);
uint32_t GSM_CALL Gsm_ScanSerialPorts(void);
int32_t GSM_CALL Gsm_Open(int32_t PortNo, uint32_t PIN);
int32_t GSM_CALL Gsm_IsPortOpen(void);
int32_t GSM_CALL Gsm_DeviceManufacturer(char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_DeviceName(char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_DeviceVersion(char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_DeviceIMEI(char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_CustomOpen(int32_t PortNo, uint32_t PIN, uint32_t BaudRate, uint32_t BufferSize,
                                uint32_t PortTimeout);
int32_t GSM_CALL Gsm_GetCurrentPortSettings(int32_t* PortNo, uint32_t* BaudRate, uint32_t* BufferSize,
                                            uint32_t* PortTimeout);
int32_t GSM_CALL Gsm_SendSms(const char* Phone, const char* SmsText, int32_t StatusReport);
int32_t GSM_CALL Gsm_PINStatus(char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_BatteryIsCharging(int32_t* Charging);
int32_t GSM_CALL Gsm_BatteryLevel(int32_t* Level);
int32_t GSM_CALL Gsm_SignalQuality(int32_t* Quality);
int32_t GSM_CALL Gsm_IsModemReady(void);
uint32_t GSM_CALL Gsm_PINEncode(int32_t D1, int32_t D2, int32_t D3, int32_t D4);
int32_t GSM_CALL Gsm_PINDecode(uint32_t PIN, char* Buf);
int32_t GSM_CALL Gsm_TranslitToLat(const char* Src, char* Dest, uint32_t Size);
int32_t GSM_CALL Gsm_SendSmsLat(const char* Phone, const char* SmsText, int32_t StatusReport);
int32_t GSM_CALL Gsm_SetLogFileName(const char* FileName, uint32_t SizeLimit);
int32_t GSM_CALL Gsm_LogDLL(int32_t Enable);
int32_t GSM_CALL Gsm_LogSerialPort(int32_t Enable);
int32_t GSM_CALL Gsm_LogModem(int32_t Enable);
int32_t GSM_CALL Gsm_GetLogState(int32_t* LogState);
int32_t GSM_CALL Gsm_IsMemoryTypeExists(int32_t MemType);
int32_t GSM_CALL Gsm_MemoryStatus(int32_t MemType, int32_t* Used, int32_t* Total);
int32_t GSM_CALL Gsm_ReadFromMemory(int32_t MemType, int32_t MessIndex, char* Buf, uint32_t Size);
int32_t GSM_CALL Gsm_GetMessageInfo(int32_t MemType, int32_t MessIndex, char* TextBuf, uint32_t TextSize,
                                    char* AddressBuf, uint32_t AddressSize, char* SmscBuf, uint32_t SmscSize,
                                    double* TimeStamp, int32_t* PartsCount, int32_t* PartNumber,
                                    int32_t* Reference, int32_t* IsReport, int32_t* ReportStatus,
                                    double* DischargeTime, int32_t* Incoming, int32_t* Empty);
int32_t GSM_CALL Gsm_DeleteMessage(int32_t MemType, int32_t MessIndex);
int32_t GSM_CALL Gsm_SetHangUpCommand(const char* Cmd);
int32_t GSM_CALL Gsm_HangUp(void);
int32_t GSM_CALL Gsm_ClearMemory(int32_t MemType, const char* Cmd);

#ifdef __cplusplus
}
#endif

#endif /* GSM_API_H */
