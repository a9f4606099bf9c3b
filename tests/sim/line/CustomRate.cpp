// termios2 clashes with <termios.h>: the host's custom rate is set in a file of its own.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace linetest {

bool setCustomRate(int fd, uint32_t bps) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = bps;
    t.c_ospeed = bps;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

} // namespace linetest
