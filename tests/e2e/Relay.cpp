#include "Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace e2e {
namespace {

int checked(int fd, const char* what) {
    if (fd < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return fd;
}

void raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

Relay::Relay(const std::string& boardDevice, size_t nth, uint8_t replacement)
    : nth_(nth), replacement_(replacement) {
    board_ = checked(::open(boardDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC), boardDevice.c_str());
    raw(board_);
    checked(::pipe2(stop_, O_CLOEXEC), "pipe2");
    thread_ = std::thread([this] { run(); });
}

std::vector<uint8_t> Relay::stop() {
    if (thread_.joinable()) {
        const char x = 0;
        (void)!::write(stop_[1], &x, 1);
        thread_.join();
    }
    std::vector<uint8_t> bytes;
    for (const Sent& s : sentSoFar()) bytes.push_back(s.byte);
    return bytes;
}

std::vector<Relay::Sent> Relay::sentSoFar() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

bool Relay::waitForSent(size_t n, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return more_.wait_for(lock, bound, [&] { return sent_.size() >= n; });
}

Relay::~Relay() {
    stop();
    for (int fd : {board_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
}

// On Linux the master of a pseudo-terminal reports the settings its slave was given, so the
// host's rate and format are read here without touching the host's own descriptor.
bool Relay::carrySettings() {
    termios host{};
    if (::tcgetattr(host_.master(), &host) != 0) return false;
    const unsigned long speed = ::cfgetospeed(&host);
    if (host.c_cflag == lastCflag_ && speed == lastSpeed_) return true;
    termios t{};
    if (::tcgetattr(board_, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag = host.c_cflag;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(board_, TCSANOW, &t) != 0) return false;
    lastCflag_ = host.c_cflag;
    lastSpeed_ = speed;
    switch (speed) {
    case B9600: bps_ = 9600; break;
    case B19200: bps_ = 19200; break;
    case B38400: bps_ = 38400; break;
    case B57600: bps_ = 57600; break;
    case B115200: bps_ = 115200; break;
    default: bps_ = 0; break; // a rate the tests never set
    }
    return true;
}

void Relay::run() {
    uint8_t buf[4096];
    for (;;) {
        pollfd fds[3] = {{stop_[0], POLLIN, 0}, {host_.master(), POLLIN, 0}, {board_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(host_.master(), buf, sizeof buf);
            if (n <= 0) return;
            if (!carrySettings()) return;
            {
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < n; ++i) sent_.push_back({buf[i], bps_});
            }
            more_.notify_all();
            if (!writeAll(board_, buf, size_t(n))) return;
        }
        if (fds[2].revents & POLLIN) {
            const ssize_t n = ::read(board_, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i)
                if (++boardBytes_ == nth_) buf[i] = replacement_;
            if (!writeAll(host_.master(), buf, size_t(n))) return;
        }
        // The board's end hangs up its device; without data to read that is the end here too.
        for (const pollfd& f : {fds[1], fds[2]})
            if ((f.revents & (POLLERR | POLLNVAL | POLLHUP)) && !(f.revents & POLLIN)) return;
    }
}

} // namespace e2e
