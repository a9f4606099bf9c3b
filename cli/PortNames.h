// What --port names besides the window's 1 and 2, which is the platform's own: a device path
// on Linux (posix/PortNames.cpp), a Windows port name on Windows (win32/PortNames.cpp). The
// same files define the usage lines (Options.h), which name it.
#pragma once

#include <string>

namespace cli {

// True for a port name of the platform's own kind.
bool IsPortName(const std::string& v);
// Why a --port value is refused, after "--port VALUE: ".
extern const char* const PortNameRefusal;
// The --port paragraph of --help and its example line.
extern const char* const PortHelp;
extern const char* const PortExample;

} // namespace cli
