// Thread priorities on Windows: the system's own steps.
#include "vcl/Platform.h"
#include "vcl/win32/Win32.h"

namespace vcl::detail {

// Hands out a thread's system id as a long, and sets a priority by turning such an id back into a
// short-lived handle.
long CurrentNativeThreadId() { return static_cast<long>(GetCurrentThreadId()); }

void ApplyThreadPriority(long nativeId, TThreadPriority priority) {
    // A value outside the cases below keeps this normal level.
    int level = THREAD_PRIORITY_NORMAL;
    switch (priority) {
    case tpIdle: level = THREAD_PRIORITY_IDLE; break;
    case tpLowest: level = THREAD_PRIORITY_LOWEST; break;
    case tpLower: level = THREAD_PRIORITY_BELOW_NORMAL; break;
    case tpNormal: level = THREAD_PRIORITY_NORMAL; break;
    case tpHigher: level = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case tpHighest: level = THREAD_PRIORITY_HIGHEST; break;
    case tpTimeCritical: level = THREAD_PRIORITY_TIME_CRITICAL; break;
    }
    // Asks only for the right that SetThreadPriority needs; the handle is closed below, or each
    // call would leak one.
    HANDLE thread = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nativeId));
    if (thread == nullptr) return; // the thread has ended meanwhile
    SetThreadPriority(thread, level);
    CloseHandle(thread);
}

} // namespace vcl::detail
