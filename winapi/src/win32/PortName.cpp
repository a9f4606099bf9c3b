#include "winapi/PortName.h"

#include <cstdlib>

#include "winapi/Windows.h"

namespace winapi {

namespace {

// "COMn" (any case, n from 1 to 255): the number, else 0.
unsigned ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || (name[0] & ~0x20) != 'C' || (name[1] & ~0x20) != 'O' ||
        (name[2] & ~0x20) != 'M' || name[3] == '0')
        return 0;
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n <= 255 ? n : 0;
}

} // namespace

std::string PortName(unsigned port) {
    const std::string com = "COM" + std::to_string(port);
    unsigned n = port;
    char mapped[16] = {};
    const DWORD length = GetEnvironmentVariableA(com.c_str(), mapped, sizeof mapped);
    if (length > 0 && length < sizeof mapped) {
        if (const unsigned other = ComNumber(mapped)) n = other;
    }
    // The device namespace's name opens every port, the first nine as well.
    return "\\\\.\\COM" + std::to_string(n);
}

} // namespace winapi
