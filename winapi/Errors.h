// The system's text for an error code of the serial layer (the text that comx's
// ECommError carries for a failed call), and which codes mean that the line went away.
#pragma once

#include <string>

#include "winapi/Windows.h"

namespace winapi {

// On POSIX: for the calling thread's last error, the operating system's text for the errno
// behind it (strerror); when that error came from a failed CreateFileA, the text starts with
// the device that COMn was mapped to, as in "/dev/ttyUSB0: Permission denied", so that the
// user can see which device was tried; for a device that is no serial port, one in use by
// another program, or one the user may not open, what to do comes in place of the reason.
// Any other code gets a fixed English text in the
// style of the Windows message table, or "Error N" for codes this layer never produces.
// On Windows: the system's message table (FormatMessage), in UTF-8.
std::string ErrorText(DWORD code);

// True for the codes with which a port's calls fail once its device is gone (an adapter
// pulled out, the other side of a pseudo-terminal closed): the line is lost and does not
// come back.
bool IsLineLost(DWORD code);

} // namespace winapi
