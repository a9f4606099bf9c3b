#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace h8test {
namespace {

void raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

} // namespace

Pty::Pty(bool holdSlave) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        const int e = errno;
        if (master_ >= 0) ::close(master_);
        throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(e));
    }
    slave_ = ::ptsname(master_);
    raw(master_);
    if (holdSlave) {
        slaveFd_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd_ < 0) {
            ::close(master_);
            throw std::runtime_error("cannot open " + slave_);
        }
        raw(slaveFd_);
    }
}

Pty::~Pty() {
    if (slaveFd_ >= 0) ::close(slaveFd_);
    if (master_ >= 0) ::close(master_);
}

void Pty::write(const std::vector<uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("pty write failed");
        done += static_cast<std::size_t>(n);
    }
}

std::vector<uint8_t> Pty::read(std::size_t count, std::chrono::milliseconds bound) const {
    std::vector<uint8_t> out;
    while (out.size() < count) {
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(bound.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        uint8_t buf[4096];
        // No more than asked for: what follows belongs to the next read.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

int Pty::readByte(std::chrono::milliseconds bound) const {
    const auto got = read(1, bound);
    return got.empty() ? -1 : got[0];
}

void Pty::hangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

} // namespace h8test
