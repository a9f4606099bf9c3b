#include "sim/line/Pty.h"

#include "sim/line/TtyRate.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace h8 {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

uint32_t bitsPerSecond(speed_t code) {
    switch (code) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    default: return 0; // B0 (hang-up) or a rate the board cannot take
    }
}

} // namespace

LineSettings settingsFromTermios(const termios& t) {
    LineSettings s;
    s.bps = bitsPerSecond(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
    }
    const bool parity = (t.c_cflag & PARENB) || (t.c_cflag & (PARODD | CMSPAR));
    s.parity = !parity ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

uint64_t frameStates(const LineSettings& s) {
    if (s.bps == 0) return 0;
    const uint64_t bits = 1u + s.dataBits + (s.parity == 'N' ? 0u : 1u) + s.stopBits;
    return bits * kStatesPerSecond / s.bps;
}

Pty::Pty() {
    // A master with no controlling-terminal side effects, non-blocking for the line's poll loop.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    // Permissions and unlock, then the slave's name.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        const int e = errno;
        ::close(master_);
        errno = e;
        fail("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        const int e = errno;
        ::close(master_);
        errno = e;
        fail("ptsname");
    }
    path_ = name;
    // Our own slave descriptor, kept open, in raw mode until the host sets its mode.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        const int e = errno;
        ::close(master_);
        errno = e;
        fail("open pty slave");
    }
    termios t{};
    if (::tcgetattr(slave_, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B19200);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    // The host's opens and closes, as events on the pts device (a refused open is neither).
    hostEvents_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (hostEvents_ >= 0 && ::inotify_add_watch(hostEvents_, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(hostEvents_);
        hostEvents_ = -1;
    }
}

Pty::~Pty() {
    if (hostEvents_ >= 0) ::close(hostEvents_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

LineSettings Pty::hostSettings() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return {};
    LineSettings s = settingsFromTermios(t);
    // A rate without a B-constant (BOTHER) reads as none here; termios2 has it. B0 stays 0:
    // the host hung up.
    if (s.bps == 0 && cfgetospeed(&t) != B0) s.bps = ttyRate(master_);
    return s;
}

size_t Pty::unreadByHost() const {
    // A write to the master reaches the slave's input queue through a kernel work item
    // (the flip buffer), so TIOCINQ right after a write can still read 0. Polling the slave
    // runs the pending work first (n_tty_poll flushes it), so the count is then complete.
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 0);
    int n = 0;
    if (::ioctl(slave_, TIOCINQ, &n) != 0) return 0;
    return static_cast<size_t>(n);
}

bool Pty::readClosedLast(bool closedLast) const {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(hostEvents_, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_OPEN) closedLast = false;
            if (e->mask & IN_CLOSE) closedLast = true;
            p += sizeof(inotify_event) + e->len;
        }
    }
    return closedLast;
}

void Pty::takeHostEvents() {
    // A host that wants the port to itself sets the terminal's exclusive flag (TIOCEXCL), and
    // the kernel resets it only when the terminal goes: a real port's at its last close, a
    // pty's only with its master, which is ours for the board's whole life. A host killed
    // before it could clear the flag would leave every later open by a user refused as busy
    // (root passes unseen) until h8sim ended. So a close that no open has followed clears a
    // flag still set. A host that opened again in the meantime (the writer reopens to change
    // rate) keeps the flag it set: a user cannot have opened over a stale one. Which close is
    // the host's last the pty does not tell: while the flag stands only root can have opened
    // the port a second time, and its close ends the first host's claim early.
    if (!readClosedLast(false)) return;
    int flag = 1;
    if (::ioctl(slave_, TIOCGEXCL, &flag) == 0 && flag == 0) return;
    // An open between the look at the queue and the look at the flag set that flag itself.
    if (!readClosedLast(true)) return;
    ::ioctl(slave_, TIOCNXCL);
}

bool Pty::waitUntilHostRead(int timeoutMs) const {
    if (unreadByHost() == 0) return true;
    // The pts device raises inotify IN_ACCESS on every read by the host and IN_CLOSE when it
    // closes the port: events to wait on, instead of asking the queue again and again.
    const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) return false;
    bool drained = false;
    if (::inotify_add_watch(in, path_.c_str(), IN_ACCESS | IN_CLOSE) >= 0) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (unreadByHost() == 0) {
                drained = true;
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            alignas(inotify_event) char buf[4096];
            bool closed = false;
            for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
                for (char* p2 = buf; p2 < buf + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p2);
                    if (e->mask & IN_CLOSE) closed = true;
                    p2 += sizeof(inotify_event) + e->len;
                }
            }
            // The host closed the port: what it left unread is lost, as on a real line.
            if (closed) break;
        }
    }
    ::close(in);
    return drained;
}

} // namespace h8
