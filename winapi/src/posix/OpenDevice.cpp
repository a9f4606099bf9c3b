// The product's device map ends at real devices: every path is a termios device.
#include "../Port.h"

namespace winapi::detail {

std::unique_ptr<Device> OpenDevice(const std::string& path, DCB& initial) {
    return OpenTermiosDevice(path, initial);
}

} // namespace winapi::detail
