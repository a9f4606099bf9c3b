// The tests' device map: "virtual:NAME" is the VirtualLine of that name, anything else a
// termios device as in the product.
#include "winapi/src/Port.h"

namespace winapi::detail {

std::unique_ptr<Device> OpenVirtualDevice(const std::string& name, DCB& initial);

std::unique_ptr<Device> OpenDevice(const std::string& path, DCB& initial) {
    static constexpr std::string_view kVirtual = "virtual:";
    if (path.compare(0, kVirtual.size(), kVirtual) == 0)
        return OpenVirtualDevice(path.substr(kVirtual.size()), initial);
    return OpenTermiosDevice(path, initial);
}

} // namespace winapi::detail
