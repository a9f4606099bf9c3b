#pragma once
// The host's end of the pty as a serial program uses it: open the slave, set rate and frame
// format with tcsetattr, write, read with a bound, close.
#include <sys/types.h>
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

// A host that wants the port to itself: it opens the port and sets the terminal's exclusive
// flag (TIOCEXCL), and goes without clearing it, in one of two ways.
class ExclusiveHost {
public:
    enum class End { Close, Kill };
    // With End::Kill the port is held by a process of its own, which leave() kills.
    ExclusiveHost(const std::string& path, End end);
    ~ExclusiveHost();
    ExclusiveHost(const ExclusiveHost&) = delete;
    ExclusiveHost& operator=(const ExclusiveHost&) = delete;

    // Closes the port (the flag left set), or kills the process with SIGKILL and reaps it:
    // either way the port is closed when it returns.
    void leave();

private:
    End end_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

// The terminal's exclusive flag read through `fd` (TIOCGEXCL): 0 or 1, or -1 when it cannot
// be read. Root passes the flag unseen, so a test run as root reads it instead of trying it.
int exclusiveFlag(int fd);

} // namespace linetest
