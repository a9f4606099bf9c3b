// The device name the component opens for its port number, the one place that knows how
// ports are spelt: "COM1" to "COM9", and "\\.\COM10" on (the form Windows needs from COM10 on,
// which the POSIX layer's device map reads as well).
//
// On Windows, the environment variable COMn, when it names a port ("COM7"), stands in for
// COMn: h8prog-cli's --port COM7 runs the window's Com1 on COM7 so. The POSIX layer reads its
// own device map (Windows.h) inside CreateFileA instead.
#pragma once

#include <string>

namespace winapi {

std::string PortName(unsigned port);

} // namespace winapi
