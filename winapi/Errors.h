// The system's own text for an error code of the serial layer (SysErrorMessage in vcl
// calls this).
#pragma once

#include <string>

#include "winapi/Windows.h"

namespace winapi {

// For the calling thread's last error, the operating system's text for the errno behind
// it (strerror); when that error came from a failed CreateFileA, the text starts with the
// device that COMn was mapped to, as in "/dev/ttyUSB0: Permission denied", so that the
// user can see which device was tried. Any other code gets a fixed English text in the
// style of the Windows message table, or "Error N" for codes this layer never produces.
std::string ErrorText(DWORD code);

} // namespace winapi
