#include "cli/PortNames.h"

#include "cli/Options.h"

namespace cli {

bool IsPortName(const std::string& v) { return v.find('/') != std::string::npos; }

const char* const PortNameRefusal = "not 1, 2 or a device path (a name with a '/')";

const char* const Usage =
    "usage: h8prog-cli [--port 1|2|DEVICE]... [--timeout SECONDS] [--trace FILE] [--write-rate BPS] FILE\n"
    "       h8prog-cli --list-ports | --help | --version\n";

const char* const PortHelp =
    "  --port 1|2|DEVICE    1 or 2: the window's Com1 or Com2 (the device in the COM1 or\n"
    "                       COM2 variable, else /dev/ttyS0 or /dev/ttyS1); a name with a\n"
    "                       '/' is opened as that device. Given several times: one\n"
    "                       transfer per port, all at once, and a summary at the end.\n"
    "                       Default: 1\n";

const char* const PortExample = "  h8prog-cli --port /dev/ttyUSB0 examples/blink.mot\n";

} // namespace cli
