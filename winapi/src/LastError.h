// The calling thread's last error: the Windows code that GetLastError reports, and, when
// an operating-system call failed, the errno behind it, so that ErrorText can give the
// system's own words. A failed open also remembers the device that was tried.
#pragma once

#include <string>

#include "winapi/Windows.h"

namespace winapi::detail {

// Sets the last error from errno (mapped to a Windows code) and returns FALSE, so that a
// failing call can end with `return FailErrno(e);`.
BOOL FailErrno(int err);
BOOL Fail(DWORD code);
// After a failed open: the code, the errno (0 when none) and the device path.
void FailOpen(DWORD code, int err, const std::string& device);

// For a device that would not open with errno `err`: what the user can do, in place of the
// system's text; empty when the system's text is all there is to say.
std::string OpenFailureAdvice(int err, const std::string& device);
// A read, write or wait on an open port found its device gone (pulled out, hung up):
// ERROR_DEVICE_REMOVED, with the errno and the device for the text
// ("/dev/ttyUSB0: Input/output error"). Returns FALSE.
BOOL FailLost(int err, const std::string& device);
// Whether errno on an open port's descriptor says that the device went away.
bool IsLossErrno(int err);
DWORD ErrnoToError(int err);

} // namespace winapi::detail
