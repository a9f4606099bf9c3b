#include "HostPort.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "sim/line/TtyRate.h"

namespace linetest {

HostPort::HostPort(const std::string& path, HostFormat format) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    set(format);
}

HostPort::~HostPort() { ::close(fd_); }

void HostPort::set(HostFormat format) {
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= format.frame | CREAD | CLOCAL;
    ::cfsetspeed(&t, format.speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr failed");
    if (format.customBps != 0 && !h8::setTtyRate(fd_, format.customBps))
        throw std::runtime_error("TCSETS2 failed");
}

void HostPort::write(const std::vector<uint8_t>& bytes) {
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write to the pty");
}

std::vector<uint8_t> HostPort::read(size_t count, int quietMs) {
    std::vector<uint8_t> got;
    while (got.size() < count) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) break;
        uint8_t buf[256];
        // No more than asked for: what follows belongs to the next answer.
        const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

} // namespace linetest
