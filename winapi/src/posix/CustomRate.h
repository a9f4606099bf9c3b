// Rates that have no B-constant (14400, 56000, 128000, 256000 bit/s): Linux takes any rate
// through termios2 and BOTHER. Its declarations clash with <termios.h>, so they live in a
// file of their own that includes nothing else of termios.
#pragma once

#include <cstdint>

namespace winapi::detail {

// Sets both directions of the open tty `fd` to `bps`; false with errno set on failure
// (ENOTTY/EINVAL where the system or driver has no such interface).
bool SetCustomRate(int fd, std::uint32_t bps);
// The output rate the tty runs at, read through termios2; 0 when unknown.
std::uint32_t ReadCustomRate(int fd);

} // namespace winapi::detail
