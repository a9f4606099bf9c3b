#include "winapi/Windows.h"

#include <algorithm>

namespace {
// How often a waiter looks at the modem lines and the output queue again.
constexpr DWORD kRecheckMs = 10;
} // namespace

DWORD GetCommChangeCount(HANDLE) { return 0; }

DWORD WaitCommChange(HANDLE hFile, DWORD, HANDLE hAbort, DWORD dwMilliseconds) {
    // A handle that is not a port's fails as the POSIX layer's does (a harmless query that
    // clears no line errors).
    DWORD mask = 0;
    if (!GetCommMask(hFile, &mask)) return WAIT_FAILED;
    const DWORD wait = std::min(dwMilliseconds, kRecheckMs);
    if (hAbort == nullptr) {
        // Nothing to wake the wait early: it is only the pause before the next look.
        Sleep(wait);
        return wait < dwMilliseconds || dwMilliseconds == INFINITE ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    switch (WaitForSingleObject(hAbort, wait)) {
    case WAIT_OBJECT_0: return WAIT_OBJECT_0 + 1;
    case WAIT_TIMEOUT:
        return wait < dwMilliseconds || dwMilliseconds == INFINITE ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    default: return WAIT_FAILED;
    }
}
