#include "winapi/PortName.h"

namespace winapi {

std::string PortName(unsigned port) {
    const std::string com = "COM" + std::to_string(port);
    return port < 10 ? com : "\\\\.\\" + com;
}

} // namespace winapi
