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
#else
uint32_t ttyRate(int) { return 0; }
#endif

} // namespace h8
