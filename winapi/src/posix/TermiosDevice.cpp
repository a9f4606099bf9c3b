// A real serial device (on-board port, USB adapter) or a pseudo-terminal, driven through
// termios and the modem-control ioctls.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "../LastError.h"
#include "../Port.h"
#include "CustomRate.h"
#include "TermiosMap.h"

namespace winapi::detail {
namespace {

// How long closing the device waits for its drain thread, whose tcdrain the output flush
// ends on a real port; a driver that does not end it leaves the thread to finish alone.
constexpr auto kDrainStopLimit = std::chrono::seconds(2);

// What the drain thread uses: it holds this, not the device, so that a thread that did not
// stop in time touches nothing freed. Its descriptor is a duplicate of the device's, closed
// by the thread as it ends; the port is reached only while it still exists.
struct DrainShared {
    std::mutex lock;
    std::condition_variable kick; // kicked or quit
    std::condition_variable ended;
    bool kicked = false;
    bool quit = false;
    bool done = false;
    int fd = -1;
    std::weak_ptr<Port> port;
};

DWORD OutQueueOf(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<DWORD>(n);
}

class TermiosDevice final : public Device {
public:
    TermiosDevice(int fd, bool modemIoctls, bool pty, const termios& before)
        : fd_(fd), modemIoctls_(modemIoctls), pty_(pty), before_(before) {}
    // Also when the program ends with the port open: no drain thread is left joinable.
    ~TermiosDevice() override { Shut(); }

    void Attached(const std::shared_ptr<Port>& port) override { port_ = port; }

    // Once the line has hung up, poll() would report the descriptor ready for ever; it is
    // left out of the waits then, and only the layer's own wake-ups end them.
    int InputFd() const override { return lost_ != 0 ? -1 : fd_; }

    int Lost() const override { return lost_; }

    // A real port's modem lines change without a wake-up this layer could cancel (TIOCMIWAIT
    // blocks until a line moves and nothing but a signal ends it early), so a sender waiting
    // for CTS or DSR re-reads them every 10 ms. Only a held handshake costs this; an idle
    // port waits in poll() alone. A pty has no lines and needs no re-reading.
    int UnannouncedChangeMs() const override { return modemIoctls_ ? 10 : 0; }

    // Asks poll() first: on a line with nothing waiting, one call answers both "no input"
    // and "not hung up". A waiter whose poll() just saw the descriptor readable skips it.
    void PullInput(Port& port) override {
        BYTE buffer[4096];
        bool readable = port.inputReadable;
        port.inputReadable = false;
        while (port.InputRoom() > 0) {
            short revents = POLLIN;
            if (!readable) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 0) != 1) return;
                revents = p.revents;
            }
            readable = false;
            const std::size_t want = std::min(sizeof buffer, port.InputRoom());
            ssize_t n = read(fd_, buffer, want);
            if (n > 0) {
                port.AddInput(buffer, static_cast<std::size_t>(n));
                // A short read took all there was.
                if (static_cast<std::size_t>(n) < want) return;
                continue;
            }
            // Raw mode with VMIN = VTIME = 0 answers "nothing" with 0, as a hung-up line does
            // (an adapter pulled out); a pty whose master was closed answers EIO, a device
            // that is gone ENXIO or ENODEV. Only poll() tells a hang-up from an empty line;
            // neither heals, and every waiter on the port is woken to see it.
            const int err = n < 0 ? errno : 0;
            if (lost_ == 0 && (n == 0 || IsLossErrno(err))) {
                if (revents == POLLIN) {
                    // Readable by a waiter's poll(), yet nothing came: ask poll() itself.
                    pollfd p{fd_, POLLIN, 0};
                    revents = poll(&p, 1, 0) == 1 ? p.revents : 0;
                }
                const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
                if (hungUp || IsLossErrno(err)) {
                    lost_ = IsLossErrno(err) ? err : EIO;
                    port.WakeAll();
                }
            }
            return;
        }
    }

    BOOL GetState(Port& port, DCB& dcb) override {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return FailErrno(errno);
        dcb = port.dcb; // what termios does not hold is reported as last set
        TermiosToDcb(t, dcb);
        if (dcb.BaudRate == 0) dcb.BaudRate = ReadCustomRate(fd_);
        return TRUE;
    }

    BOOL SetState(Port&, const DCB& dcb) override {
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return FailErrno(errno);
        DWORD customRate = 0;
        if (DWORD error = DcbToTermios(dcb, t, customRate)) return Fail(error);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return FailErrno(errno);
        // A driver that cannot divide down to the rate refuses it: the DCB is refused too.
        if (customRate != 0 && !SetCustomRate(fd_, customRate)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // DTR and RTS as the DCB asks when they are not handshake lines.
        if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE)
            SetLine(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE);
        if (!(t.c_cflag & CRTSCTS)) SetLine(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE);
        return TRUE;
    }

    BOOL ModemStatus(Port&, DWORD& status) override {
        int bits = 0;
        if (!modemIoctls_ || ioctl(fd_, TIOCMGET, &bits) != 0) {
            // A pseudo-terminal has no modem lines (TIOCMGET fails with ENOTTY or EINVAL): it
            // behaves as a null-modem cable with the far end ready, CTS and DSR on.
            status = MS_CTS_ON | MS_DSR_ON;
            return TRUE;
        }
        status = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
                 ((bits & TIOCM_RI) ? MS_RING_ON : 0) | ((bits & TIOCM_CD) ? MS_RLSD_ON : 0);
        return TRUE;
    }

    BOOL Escape(Port&, DWORD function) override {
        switch (function) {
        case SETRTS: SetLine(TIOCM_RTS, true); return TRUE;
        case CLRRTS: SetLine(TIOCM_RTS, false); return TRUE;
        case SETDTR: SetLine(TIOCM_DTR, true); return TRUE;
        case CLRDTR: SetLine(TIOCM_DTR, false); return TRUE;
        case SETXOFF: return tcflow(fd_, TCOOFF) == 0 ? TRUE : FailErrno(errno);
        case SETXON: return tcflow(fd_, TCOON) == 0 ? TRUE : FailErrno(errno);
        // A pty accepts TIOCSBRK and TIOCCBRK and does nothing (it has no break_ctl).
        case SETBREAK: return ioctl(fd_, TIOCSBRK) == 0 ? TRUE : FailErrno(errno);
        case CLRBREAK: return ioctl(fd_, TIOCCBRK) == 0 ? TRUE : FailErrno(errno);
        default: return Fail(ERROR_INVALID_PARAMETER);
        }
    }

    // A pty has no output queue: its writes go straight into the other side's input, and
    // TIOCOUTQ always answers 0 there.
    DWORD OutQueue(Port&) override { return pty_ ? 0 : OutQueueOf(fd_); }

    BOOL Purge(Port&, DWORD flags) override {
        int queue = -1;
        bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
        if (rx && tx) queue = TCIOFLUSH;
        else if (rx) queue = TCIFLUSH;
        else if (tx) queue = TCOFLUSH;
        // What was written to a pty has left already: Linux flushes a pty's output by
        // discarding the bytes the far side has not read yet, so the last bytes of a transfer
        // would vanish on a busy machine. Only the input is cleared there.
        if (pty_ && tx) queue = rx ? TCIFLUSH : -1;
        // A line whose far end hung up (a pty whose master was closed, an adapter pulled out)
        // answers EIO; its queues are gone with it, which is what a purge wants.
        if (queue >= 0 && tcflush(fd_, queue) != 0 && errno != EIO) return FailErrno(errno);
        return TRUE;
    }

    BOOL Write(Port& port, const BYTE* data, DWORD size, DWORD* written, OVERLAPPED*) override {
        std::unique_lock lock(port.m);
        const COMMTIMEOUTS t = port.timeouts;
        std::int64_t total = std::int64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
        std::int64_t deadline = total > 0 ? NowMs() + total : -1;
        const unsigned aborts = port.writeAborts;
        DWORD sent = 0;
        BOOL ok = TRUE;
        while (sent < size) {
            port.writeWake.Clear();
            if (port.closed || aborts != port.writeAborts) {
                ok = Fail(ERROR_OPERATION_ABORTED);
                break;
            }
            if (lost_ != 0) {
                ok = FailLost(lost_, port.path);
                break;
            }
            lock.unlock();
            ssize_t n = write(fd_, data + sent, size - sent);
            int err = errno;
            lock.lock();
            if (n > 0) {
                sent += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && err != EAGAIN && err != EINTR) {
                if (IsLossErrno(err)) {
                    lost_ = err;
                    port.WakeAll();
                    ok = FailLost(err, port.path);
                } else {
                    ok = FailErrno(err);
                }
                break;
            }
            int left = MsLeft(deadline);
            if (left == 0) break; // the write time-out: it completes with what was written
            // A close or purge while the lock was given up for write() ends the write at the
            // top of the loop; one from now on wakes the poll().
            if (port.closed || aborts != port.writeAborts) continue;
            PollSet set;
            set.wakes[0] = port.writeWake.Arm();
            set.outFd = fd_;
            lock.unlock();
            PollWait(set, left);
            lock.lock();
            port.writeWake.Disarm();
        }
        *written = sent;
        if (sent > 0) AfterWrite(port);
        return ok;
    }

    void Close(Port&) override { Shut(); }

private:
    void SetLine(int bit, bool on) {
        // A pseudo-terminal has no modem lines: RTS and DTR changes are accepted and go
        // nowhere, as they would on a cable without those wires.
        if (modemIoctls_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

    // Port lock held. EV_TXEMPTY and the change count follow the driver's output queue:
    // when it is empty already (always so on a pty, whose writes go straight to the other
    // side) the event is posted now; otherwise a helper thread sits in tcdrain, which the
    // kernel wakes when the last byte has left, and posts it then.
    void AfterWrite(Port& port) {
        if (OutQueue(port) == 0) {
            port.Post(EV_TXEMPTY);
            port.Changed();
            return;
        }
        if (!drain_) {
            auto shared = std::make_shared<DrainShared>();
            shared->fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
            if (shared->fd < 0) return; // no descriptor to spare: EV_TXEMPTY waits for the next write
            shared->port = port_;
            drain_ = std::move(shared);
            drainer_ = std::thread([shared = drain_] { Drain(*shared); });
        }
        {
            std::lock_guard lock(drain_->lock);
            drain_->kicked = true;
        }
        drain_->kick.notify_all();
    }

    static void Drain(DrainShared& s) {
        std::unique_lock lock(s.lock);
        for (;;) {
            s.kick.wait(lock, [&] { return s.kicked || s.quit; });
            if (s.quit) break;
            s.kicked = false;
            lock.unlock();
            tcdrain(s.fd);
            if (const std::shared_ptr<Port> port = s.port.lock()) {
                std::lock_guard portLock(port->m);
                if (!port->closed && OutQueueOf(s.fd) == 0) port->Post(EV_TXEMPTY);
                port->Changed();
            }
            lock.lock();
        }
        close(s.fd);
        s.done = true;
        s.ended.notify_all();
    }

    // Stops the drain thread (within a bound), gives the line back its settings from before
    // the open, and closes the descriptor.
    void Shut() {
        if (fd_ < 0) return;
        if (drain_) {
            {
                std::lock_guard lock(drain_->lock);
                drain_->quit = true;
            }
            drain_->kick.notify_all();
            if (drainer_.get_id() == std::this_thread::get_id()) {
                // The thread let go of the last reference to the port: it sees the request
                // as soon as this returns.
                drainer_.detach();
            } else {
                // A tcdrain held up by the handshake returns when the output queue is flushed
                // (never on a pty, whose flush would discard what the far side has not read
                // yet; a pty never starts the thread).
                if (!pty_) tcflush(fd_, TCOFLUSH);
                std::unique_lock lock(drain_->lock);
                const bool done =
                    drain_->ended.wait_for(lock, kDrainStopLimit, [this] { return drain_->done; });
                lock.unlock();
                if (done) drainer_.join();
                else drainer_.detach();
            }
        }
        // The next program finds the line as this one found it (a terminal left raw
        // would not echo, an adapter would keep the rate and handshake of the transfer).
        // A pty has no line that its rate and frame drive, but the far side (a simulated
        // board) decodes by them what it has not yet read of the last bytes sent: there
        // those stay as the port set them, and only the modes come back.
        termios back = before_;
        if (termios now{}; pty_ && tcgetattr(fd_, &now) == 0) {
            now.c_iflag = before_.c_iflag;
            now.c_oflag = before_.c_oflag;
            now.c_lflag = before_.c_lflag;
            std::copy(std::begin(before_.c_cc), std::end(before_.c_cc), now.c_cc);
            back = now;
        }
        tcsetattr(fd_, TCSANOW, &back);
        // The exclusive flag belongs to the terminal, not to this descriptor: on a pty whose
        // other side stays open (a simulator) it would outlive the close and turn away the
        // next open by anyone but root.
        ioctl(fd_, TIOCNXCL);
        close(fd_); // also releases the flock, once the drain thread has closed its duplicate
        fd_ = -1;
    }

    int fd_;
    bool modemIoctls_;
    bool pty_;
    const termios before_; // the line's settings when it was opened
    int lost_ = 0;         // errno of the device's loss, under the port lock
    std::weak_ptr<Port> port_;
    std::shared_ptr<DrainShared> drain_; // made by the first write that leaves bytes queued
    std::thread drainer_;
};

} // namespace

std::unique_ptr<Device> OpenTermiosDevice(const std::string& path, DCB& initial) {
    // Open without becoming the controlling terminal and without waiting for carrier.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        FailOpen(ErrnoToError(err), err, path);
        return nullptr;
    }
    bool exclusive = false;
    auto fail = [&](int err) {
        if (exclusive) ioctl(fd, TIOCNXCL);
        close(fd);
        FailOpen(ErrnoToError(err), err, path);
        return nullptr;
    };
    // Exclusive, as a Windows serial port is. flock covers every process (and every open
    // in this one); TIOCEXCL also turns away programs that do not take the lock, except
    // root, which the kernel lets through.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (!isatty(fd)) return fail(ENOTTY);
    exclusive = ioctl(fd, TIOCEXCL) == 0;
    // Raw 8N1 at 9600, receiver on, modem status ignored for opening and reading.
    termios before{};
    if (tcgetattr(fd, &before) != 0) return fail(errno);
    termios t = before;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(errno);
#ifdef __linux__
    // USB adapters hold received bytes for their latency timer (16 ms on common ones)
    // unless the driver is asked for low latency; a pty or a driver without the request
    // answers ENOTTY or EINVAL, and the port works as it is.
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
#endif
    int bits = 0;
    bool modemIoctls = ioctl(fd, TIOCMGET, &bits) == 0;
    // What the port reports before anything is set: Windows' defaults for the fields
    // termios does not hold.
    SetWindowsDefaults(initial);
    // Unix98 pty slaves have majors 136-143.
    struct stat st {};
    const bool pty = fstat(fd, &st) == 0 && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    return std::make_unique<TermiosDevice>(fd, modemIoctls, pty, before);
}

} // namespace winapi::detail
