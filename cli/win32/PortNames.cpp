#include "cli/PortNames.h"

#include "cli/Options.h"

namespace cli {

// COMn as Windows names its serial ports, n from 1 to 255 without a leading zero, in any
// case ("com3" is COM3 to Windows too).
bool IsPortName(const std::string& v) {
    if (v.size() < 4 || v.size() > 6) return false;
    for (int i = 0; i < 3; ++i)
        if ((v[i] & ~0x20) != "COM"[i]) return false;
    if (v[3] == '0') return false;
    int n = 0;
    for (std::size_t i = 3; i < v.size(); ++i) {
        if (v[i] < '0' || v[i] > '9') return false;
        n = n * 10 + (v[i] - '0');
    }
    return n <= 255;
}

const char* const PortNameRefusal = "not 1, 2 or a port name (COM1 to COM255)";

const char* const Usage =
    "usage: h8prog-cli [--port 1|2|COMn]... [--timeout SECONDS] [--trace FILE] [--write-rate BPS] FILE\n"
    "       h8prog-cli --list-ports | --help | --version\n";

const char* const PortHelp =
    "  --port 1|2|COMn      1 or 2: the window's Com1 or Com2 (COM1 or COM2); COMn is\n"
    "                       that port of Windows (see --list-ports). Given several\n"
    "                       times: one transfer per port, all at once, and a summary\n"
    "                       at the end. Default: 1\n";

const char* const PortExample = "  h8prog-cli --port COM3 blink.mot\n";

} // namespace cli
