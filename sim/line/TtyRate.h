#pragma once
// The bit rate of a tty as Linux's termios2 holds it. A host that asks for a rate without a
// B-constant (250000 bit/s, say) sets it with BOTHER, which plain termios cannot show; the
// declarations clash with <termios.h>, so they live in a file of their own.
#include <cstdint>

namespace h8 {

// The output rate of the tty `fd` in bit/s; 0 when it cannot be read.
uint32_t ttyRate(int fd);
// Sets both directions of the tty `fd` to `bps` with BOTHER, as a host does for such a rate;
// false on failure (or where there is no termios2).
bool setTtyRate(int fd, uint32_t bps);

} // namespace h8
