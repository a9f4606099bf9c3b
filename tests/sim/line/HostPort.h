#pragma once
// The host's end of the pty as a serial program uses it: open the slave, set rate and frame
// format with tcsetattr, write, read with a bound, close.
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace linetest {

struct HostFormat {
    speed_t speed = B19200;
    tcflag_t frame = CS8;   // CSIZE, PARENB, PARODD, CSTOPB bits
    uint32_t customBps = 0; // when set, this rate through termios2 (BOTHER) instead of `speed`
};

class HostPort {
public:
    HostPort(const std::string& path, HostFormat format);
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    void set(HostFormat format);
    void write(const std::vector<uint8_t>& bytes);
    // Reads until `count` bytes have come or nothing has come for `quietMs`.
    std::vector<uint8_t> read(size_t count, int quietMs = 5000);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace linetest
