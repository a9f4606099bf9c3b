#include "HostPort.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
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

ExclusiveHost::ExclusiveHost(const std::string& path, End end) : end_(end) {
    if (end == End::Close) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || ::ioctl(fd_, TIOCEXCL) != 0) throw std::runtime_error("cannot hold " + path);
        return;
    }
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child: holds the port until it is killed; one byte says it has the flag set.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(1);
        const char held = 1;
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    const bool ok = pid_ > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    if (!ok) {
        leave();
        throw std::runtime_error("the holding process could not hold " + path);
    }
}

ExclusiveHost::~ExclusiveHost() { leave(); }

void ExclusiveHost::leave() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
        // A process's descriptors are closed before its parent can reap it.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

int exclusiveFlag(int fd) {
    int flag = -1;
    return ::ioctl(fd, TIOCGEXCL, &flag) == 0 ? flag : -1;
}

} // namespace linetest
