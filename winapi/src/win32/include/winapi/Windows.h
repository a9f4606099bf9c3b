// On Windows the serial layer is kernel32 itself: this header, which CMake puts ahead of the
// POSIX one on the include path, brings in the system's <windows.h> and adds only the one
// call the component uses that kernel32 lacks.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX // std::min and std::max stay usable
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Returns a counter of changes on the port, and waits until it differs from `seen`, hAbort
// (an event, may be null) is signalled, or dwMilliseconds passed: WAIT_OBJECT_0 for a
// change, WAIT_OBJECT_0 + 1 for hAbort, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
// Windows tells no one when the modem lines or the driver's output queue change, so the
// counter never moves and every wait reports a change after at most 10 ms: the caller reads
// the lines and the queue again. That is a bounded wait on hAbort, not a sleep: a stop
// request still ends it at once.
DWORD GetCommChangeCount(HANDLE hFile);
DWORD WaitCommChange(HANDLE hFile, DWORD seen, HANDLE hAbort, DWORD dwMilliseconds);
