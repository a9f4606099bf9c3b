#include "CustomRate.h"

#include <cerrno>

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace winapi::detail {

#ifdef __linux__

bool SetCustomRate(int fd, std::uint32_t bps) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bps;
    t.c_ospeed = bps;
    return ioctl(fd, TCSETS2, &t) == 0;
}

std::uint32_t ReadCustomRate(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

#else

bool SetCustomRate(int, std::uint32_t) {
    errno = EINVAL;
    return false;
}

std::uint32_t ReadCustomRate(int) { return 0; }

#endif

} // namespace winapi::detail
