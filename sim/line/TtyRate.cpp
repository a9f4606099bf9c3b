#include "sim/line/TtyRate.h"

#ifdef __linux__
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace h8 {

#ifdef __linux__
uint32_t ttyRate(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

bool setTtyRate(int fd, uint32_t bps) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bps;
    t.c_ospeed = bps;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}
#else
uint32_t ttyRate(int) { return 0; }
bool setTtyRate(int, uint32_t) { return false; }
#endif

} // namespace h8
