#include "sim/line/Line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace h8 {

namespace {

// Waits on `fds` for at most `timeout` (for ever without one), to the nanosecond. T is
// ppoll's own time-out type (seconds and nanoseconds), deduced from the call.
template <class T>
int pollWith(int (*poll)(pollfd*, nfds_t, const T*, const sigset_t*), std::vector<pollfd>& fds,
             std::optional<std::chrono::nanoseconds> timeout) {
    T t{};
    if (timeout) {
        t.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
        t.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    return poll(fds.data(), fds.size(), timeout ? &t : nullptr, nullptr);
}

int pollFor(std::vector<pollfd>& fds, std::optional<std::chrono::nanoseconds> timeout) {
    return pollWith(&::ppoll, fds, timeout);
}

// One step of a wait on the clock: tells the CPU that this is a spin.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

Line::Line(Pty& pty, LineTarget& target, Pacing pacing)
    : pty_(pty),
      target_(target),
      pacing_(pacing),
      anchorWall_(Clock::now()),
      anchorStates_(target.now()),
      hostLineFree_(target.now()) {}

uint64_t Line::emulatedAt(Clock::time_point t) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - anchorWall_).count();
    if (ns <= 0) return anchorStates_;
    return anchorStates_ + static_cast<uint64_t>(ns) * (kStatesPerSecond / 1'000'000) / 1000;
}

Line::Clock::time_point Line::wallAt(uint64_t states) const {
    const auto ns = [&](uint64_t d) {
        return std::chrono::nanoseconds(d * 1000 / (kStatesPerSecond / 1'000'000));
    };
    return states >= anchorStates_ ? anchorWall_ + ns(states - anchorStates_)
                                   : anchorWall_ - ns(anchorStates_ - states);
}

void Line::readHost() {
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
        if (n <= 0) return; // EAGAIN: all read. EIO cannot come: we hold a slave open.
        // The settings are taken right after the read. The pty keeps no record of which
        // settings were in force when each byte was written, and a TCSADRAIN on the host's
        // side does not wait for us to read (a pty has no transmitter to drain), so bytes
        // written just before a change of rate and read after it would be taken at the new
        // rate. Reading as soon as poll reports data keeps that window small, and the hosts
        // of this board change rate only after closing the port, with nothing in flight.
        // Packet mode (TIOCPKT) cannot close the gap: Linux reports TIOCPKT_IOCTL only while
        // EXTPROC is set in the slave's c_lflag, and a status packet is returned ahead of the
        // data still queued, so it cannot place the change among the bytes either.
        const LineSettings settings = pty_.hostSettings();
        if (stopped_) {
            dropped_ += static_cast<uint64_t>(n);
            continue;
        }
        // A byte goes on the line when the host wrote it (now, in real time; at once in fast
        // mode) or when the one before it has left, whichever is later.
        const uint64_t frame = std::max<uint64_t>(frameStates(settings), 1);
        const uint64_t written = pacing_ == Pacing::Realtime ? emulatedAt(Clock::now()) : target_.now();
        for (ssize_t i = 0; i < n; ++i) {
            const uint64_t start = std::max(hostLineFree_, written);
            hostLineFree_ = start + frame;
            fromHost_.push_back({buf[i], settings, start, hostLineFree_});
        }
    }
}

void Line::collect() {
    for (const auto& sent : target_.takeTransmitted()) toHost_.push_back(sent);
}

void Line::advance() {
    const uint64_t horizon = pacing_ == Pacing::Fast
                                 ? target_.now() + kFastSlice
                                 : std::max(emulatedAt(Clock::now()) + kRealtimeLead, target_.now());
    for (int stalls = 0;;) {
        // Hand over the host's bytes whose start the chip has reached, and when the chip waits
        // with nothing handed over still to come, the next one at once: it skips ahead to it.
        while (!fromHost_.empty()) {
            const HostByte& h = fromHost_.front();
            if (h.start > target_.now() && !(waiting_ && lastHandedAt_ <= target_.now())) break;
            lastHandedAt_ = std::max(h.end, target_.now());
            target_.hostByte(h.byte, h.settings, lastHandedAt_);
            fromHost_.pop_front();
            waiting_ = false;
        }
        uint64_t until = horizon;
        // Should the board report waiting while a byte handed to it is still on its way (its
        // contract says it skips to the byte instead), skip straight to it in fast mode rather
        // than call it again and again with the same `until`.
        if (pacing_ == Pacing::Fast && waiting_ && lastHandedAt_ > target_.now())
            until = std::max(until, lastHandedAt_);
        if (!fromHost_.empty()) until = std::min(until, fromHost_.front().start);
        // In real time the chip runs in short slices, with a look at the bytes due between
        // them: a byte that falls due while the chip runs is written on time all the same.
        if (pacing_ == Pacing::Realtime) until = std::min(until, target_.now() + kRealtimeSlice);
        if (until <= target_.now()) return;
        const uint64_t before = target_.now();
        const Board::Run run = target_.runUntil(until);
        collect();
        if (pacing_ == Pacing::Realtime) writeDue();
        switch (run) {
        case Board::Run::Stopped:
            // The bytes still in the transmitter (TSR, then TDR) complete after the stop.
            for (int i = 0; i < 4 && target_.runUntil(target_.now() + kStopDrain) == Board::Run::Transmitted;
                 ++i)
                collect();
            collect();
            stopped_ = true;
            dropped_ += fromHost_.size();
            fromHost_.clear();
            return;
        case Board::Run::WaitingForHost:
            waiting_ = true;
            // Idle for good: nothing handed over is still to come and nothing more has been read.
            if (lastHandedAt_ <= target_.now() && fromHost_.empty()) return;
            // In real time the byte still to come is due only later by the wall clock.
            if (pacing_ == Pacing::Realtime && lastHandedAt_ > until) return;
            // A board that neither moves nor takes a byte would keep this loop going.
            stalls = target_.now() == before ? stalls + 1 : 0;
            if (stalls > 2) return;
            break;
        case Board::Run::Transmitted:
        case Board::Run::ReachedTime:
            waiting_ = false;
            stalls = 0;
            break;
        }
    }
}

std::chrono::nanoseconds Line::spinMargin() const { return std::min(lateEstimate_ + kSpinExtra, kSpinLimit); }

void Line::noteLateness(std::chrono::nanoseconds late) {
    // Quick to rise, slow to fall: a margin a little short costs a late byte, one a little
    // long only a few microseconds of spinning.
    const auto d = late - lateEstimate_;
    lateEstimate_ += d > std::chrono::nanoseconds(0) ? d / 4 : d / 32;
    lateEstimate_ = std::clamp(lateEstimate_, std::chrono::nanoseconds(0), kSpinLimit);
}

void Line::writeDue() {
    while (!toHost_.empty()) {
        const auto [byte, at] = toHost_.front();
        if (pacing_ == Pacing::Realtime) {
            // The last stretch before a byte is due is waited out on the clock: a timed sleep
            // ends tens of microseconds late when its CPU has gone idle, and that would be
            // added to every answer of the chip. serve() wakes this stretch early.
            const auto due = wallAt(at);
            auto now = Clock::now();
            if (due - now > spinMargin()) return;
            while (now < due) {
                relax();
                now = Clock::now();
            }
        }
        const ssize_t n = ::write(pty_.master(), &byte, 1);
        if (n != 1) {
            // The host's receive buffer is full: wait for room (POLLOUT).
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) masterWritable_ = false;
            else toHost_.pop_front(); // nothing to deliver it to
            return;
        }
        toHost_.pop_front();
    }
}

Line::Wake Line::serve(std::span<const int> watch) {
    std::vector<pollfd> fds(2 + watch.size());
    for (;;) {
        if (!stopped_) advance();
        writeDue();
        if (stopped_ && !stopAnnounced_ && toHost_.empty()) {
            stopAnnounced_ = true;
            return {true, -1};
        }

        // How long nothing needs doing: until the next byte of the chip is due on the line,
        // or (real time) until the chip's lead over the wall clock has shrunk to half; in
        // fast mode not at all while the chip has work, and forever while it waits for the
        // host with nothing left to hand it.
        std::optional<Clock::time_point> wake;
        auto wakeAt = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
        bool now = false;
        if (!toHost_.empty() && masterWritable_) {
            if (pacing_ == Pacing::Fast) now = true;
            else wakeAt(wallAt(toHost_.front().second) - spinMargin());
        }
        if (!stopped_) {
            const uint64_t t = target_.now();
            const bool byteToCome = lastHandedAt_ > t;
            if (!waiting_) {
                if (pacing_ == Pacing::Fast) now = true;
                else wakeAt(wallAt(t > kRealtimeLead / 2 ? t - kRealtimeLead / 2 : 0));
            } else if (byteToCome || !fromHost_.empty()) {
                // Waiting, with a byte still on its way to the chip (or one read but not handed
                // over): run again when the wall clock is a lead short of it.
                if (pacing_ == Pacing::Fast) now = true;
                else {
                    const uint64_t due = byteToCome ? lastHandedAt_ : fromHost_.front().start;
                    wakeAt(wallAt(due > kRealtimeLead ? due - kRealtimeLead : 0));
                }
            }
        }
        fds[0] = {pty_.master(), static_cast<short>(POLLIN | (masterWritable_ ? 0 : POLLOUT)), 0};
        fds[1] = {pty_.hostEvents(), POLLIN, 0}; // poll skips it when it is -1
        for (size_t i = 0; i < watch.size(); ++i) fds[i + 2] = {watch[i], POLLIN, 0};
        std::optional<std::chrono::nanoseconds> timeout;
        int ready;
        for (;;) {
            timeout.reset();
            if (now) timeout = std::chrono::nanoseconds(0);
            else if (wake)
                timeout =
                    std::max(std::chrono::nanoseconds(0),
                             std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()));
            ready = pollFor(fds, timeout);
            // The host's opens and closes are the pty's business, whatever the chip is doing:
            // taken here, and the wait goes on without running the chip for them.
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                pty_.takeHostEvents();
                if (--ready == 0) continue;
            }
            break;
        }
        // How late a timed wake came: the margin by which the next byte's wake is set early.
        if (ready == 0 && wake && timeout && timeout->count() > 0) noteLateness(Clock::now() - *wake);
        if (ready < 0) continue; // EINTR
        if (fds[0].revents & POLLOUT) masterWritable_ = true;
        if (fds[0].revents & POLLIN) readHost();
        for (size_t i = 0; i < watch.size(); ++i) {
            if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                // Let what was just read meet the chip before the caller acts (a reset, say).
                if (!stopped_) advance();
                writeDue();
                return {false, static_cast<int>(i)};
            }
        }
    }
}

void Line::reset() {
    target_.reset();
    stopped_ = false;
    stopAnnounced_ = false;
    waiting_ = false;
}

} // namespace h8
