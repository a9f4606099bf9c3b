// The Windows serial-communications calls, types and constants that the serial port
// component uses, with the Windows SDK's names, fields and values, implemented here on
// POSIX termios (real serial devices, USB adapters, pseudo-terminals). The tests' build of
// the layer also has an in-process virtual line (testing/VirtualLine.h).
//
// Nothing POSIX appears in this header: the component that includes it reads as Windows
// code. Handles are keys into the layer's own table of ports and events.
//
// Device map: CreateFileA("COMn") opens the device named by the environment variable COMn
// (for example COM1=/dev/ttyUSB0; in the tests' build also COM1=virtual:NAME for a
// VirtualLine) and otherwise /dev/ttyS<n-1>, for n from 1 to 255; "\\.\COMn", the form
// Windows needs from COM10 on, is the same port. Any other name fails with
// ERROR_FILE_NOT_FOUND.
// A failed open's text names the device that was tried ("/dev/ttyUSB0: Permission denied").
// Open is exclusive (flock and TIOCEXCL; a second open fails with ERROR_ACCESS_DENIED), and
// the exclusive flag is cleared again before the device is closed.
//
// A device that goes away while open (an adapter pulled out, a pseudo-terminal whose other
// side closed: EIO, ENXIO, ENODEV, a hang-up) fails ReadFile (once the bytes that came
// before are read), WriteFile, WaitCommEvent (after the events that came before) and
// WaitCommChange with ERROR_DEVICE_REMOVED, the text naming the device and the system's
// reason ("/dev/ttyUSB0: Input/output error"). It does not come back: close the handle.
//
// Deviations a caller must know about (all harmless for the component):
// - WaitCommEvent without an OVERLAPPED (or with one that has no event) blocks the caller
//   until an event of the mask occurs or the mask is set again. With one, it completes at
//   once when an event is there, else pends (ERROR_IO_PENDING): no thread of the layer runs
//   it meanwhile; it advances while someone waits for its event (WaitForSingleObject,
//   WaitForMultipleObjects, GetOverlappedResult), so it completes when waited for, when the
//   mask is set (no bits) or when the handle is closed (ERROR_OPERATION_ABORTED).
// - WaitForMultipleObjects waits for any one of events only (bWaitAll FALSE).
// - ReadFile never pends: it completes before it returns, waiting as the port's
//   COMMTIMEOUTS say, read as the Windows driver reads them (see ReadFile in src/Port.cpp).
// - WriteFile on a device completes synchronously (bounded by the write time-out); only a
//   virtual line whose output is held returns ERROR_IO_PENDING.
// - On termios devices, modem-line changes, breaks and line errors raise no EV_CTS, EV_DSR,
//   EV_RLSD, EV_RING, EV_BREAK or EV_ERR (the lines are read when asked for); the virtual
//   line reports all of them.
// - termios has no DTR/DSR handshake: on termios devices fOutxDsrFlow and
//   DTR_CONTROL_HANDSHAKE are kept in the DCB but do not hold the line.
// - Rates without a termios name (14400, 56000, 128000, 256000) are set through Linux's
//   termios2; a driver that cannot make one refuses the DCB with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
using ULONG_PTR = std::uintptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// CreateFileA
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// WaitForSingleObject
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Error codes (GetLastError)
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_BAD_COMMAND = 22;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

// Comm events (SetCommMask, WaitCommEvent)
inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_RXFLAG = 0x0002;
inline constexpr DWORD EV_TXEMPTY = 0x0004;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;
inline constexpr DWORD EV_PERR = 0x0200;
inline constexpr DWORD EV_RX80FULL = 0x0400;
inline constexpr DWORD EV_EVENT1 = 0x0800;
inline constexpr DWORD EV_EVENT2 = 0x1000;

// PurgeComm
inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

// GetCommModemStatus
inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

// ClearCommError line errors
inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

// EscapeCommFunction
inline constexpr DWORD SETXOFF = 1;
inline constexpr DWORD SETXON = 2;
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// DCB values
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

struct DCB {
    DWORD DCBlength = 0; // set to sizeof(DCB) by the constructor
    DWORD BaudRate = 0;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 0;
    BYTE Parity = 0;
    BYTE StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;

    // Bit fields take no default member initialisers before C++20's rules allow them on
    // every compiler we use; zero them here so a DCB{} is all zero, as ZeroMemory gives.
    DCB()
        : DCBlength(sizeof(DCB)),
          fBinary(0),
          fParity(0),
          fOutxCtsFlow(0),
          fOutxDsrFlow(0),
          fDtrControl(0),
          fDsrSensitivity(0),
          fTXContinueOnXoff(0),
          fOutX(0),
          fInX(0),
          fErrorChar(0),
          fNull(0),
          fRtsControl(0),
          fAbortOnError(0),
          fDummy2(0) {}
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;         // ms between two bytes; MAXDWORD with both read
    DWORD ReadTotalTimeoutMultiplier = 0;  // totals 0 means "return what is there at once"
    DWORD ReadTotalTimeoutConstant = 0;    // ms
    DWORD WriteTotalTimeoutMultiplier = 0; // ms per byte
    DWORD WriteTotalTimeoutConstant = 0;   // ms
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue = 0;  // bytes received and not yet read
    DWORD cbOutQue = 0; // bytes written and not yet on the line
    COMSTAT()
        : fCtsHold(0),
          fDsrHold(0),
          fRlsdHold(0),
          fXoffHold(0),
          fXoffSent(0),
          fEof(0),
          fTxim(0),
          fReserved(0) {}
};
using LPCOMSTAT = COMSTAT*;

struct OVERLAPPED {
    ULONG_PTR Internal = 0;     // completion status (an error code) of the operation
    ULONG_PTR InternalHigh = 0; // bytes transferred
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr; // manual-reset event, signalled on completion
};
using LPOVERLAPPED = OVERLAPPED*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask);
BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped);
BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue);
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                         BOOL bWait);
BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc);
BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat);
BOOL SetCommBreak(HANDLE hFile);
BOOL ClearCommBreak(HANDLE hFile);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
DWORD GetTickCount();
void Sleep(DWORD dwMilliseconds);

// Not in the SDK; the one extension the component uses so that its send thread can wait
// for a change instead of polling. Returns a counter that grows whenever the modem input
// lines or the output queue of the port change; WaitCommChange blocks until the counter
// differs from `seen`, until hAbort (an event, may be null) is signalled, or until
// dwMilliseconds passed. Returns WAIT_OBJECT_0 for a change, WAIT_OBJECT_0 + 1 for hAbort,
// WAIT_TIMEOUT, or WAIT_FAILED with the last error set. On a real serial device, whose
// modem lines change unannounced, it also returns WAIT_OBJECT_0 every 10 ms so that the
// caller looks at the lines again.
DWORD GetCommChangeCount(HANDLE hFile);
DWORD WaitCommChange(HANDLE hFile, DWORD seen, HANDLE hAbort, DWORD dwMilliseconds);
