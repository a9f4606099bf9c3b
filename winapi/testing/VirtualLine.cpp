#include "winapi/testing/VirtualLine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "Injection.h"
#include "winapi/src/LastError.h"
#include "winapi/src/Port.h"

namespace winapi::detail {

// Lock order: a port's lock before the line's. Far-end calls take the port (a shared
// pointer copied under the line lock), drop the line lock, then lock the port.
struct VirtualLineState {
    std::string name;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::weak_ptr<Port> port;
    bool open = false;
    unsigned opens = 0;
    std::vector<BYTE> onLine;
    std::vector<DWORD> writes;
    DWORD modem = MS_CTS_ON | MS_DSR_ON;
    bool rts = false, dtr = false, brk = false;
    DCB dcb;
    COMMTIMEOUTS timeouts{};
    DWORD inQueue = 0, outQueue = 0, mask = 0, purges = 0;
    DWORD outQueued = 0; // setOutQueue
    // Written while the CTS handshake held the line: in the driver's output queue until CTS
    // comes on (or a purge).
    std::vector<BYTE> ctsHeld;
    int lost = 0; // unplug(): the errno of the open port's loss
    bool hold = false;
    // The one write in transit while the output is held.
    struct Pending {
        OVERLAPPED* ov = nullptr;
        std::vector<BYTE> data;
        std::int64_t deadline = -1;
    };
    bool hasPending = false;
    Pending pending;
};

namespace {

std::mutex gRegistryLock;
std::map<std::string, std::weak_ptr<VirtualLineState>> gRegistry;

constexpr auto kSafety = std::chrono::seconds(10);

class VirtualDevice final : public Device {
public:
    explicit VirtualDevice(std::shared_ptr<VirtualLineState> s) : s_(std::move(s)) {}

    BOOL GetState(Port&, DCB& dcb) override {
        std::lock_guard lock(s_->lock);
        dcb = s_->dcb;
        return TRUE;
    }
    BOOL SetState(Port&, const DCB& dcb) override {
        std::lock_guard lock(s_->lock);
        s_->dcb = dcb;
        if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE) s_->dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE;
        if (dcb.fRtsControl != RTS_CONTROL_HANDSHAKE) s_->rts = dcb.fRtsControl == RTS_CONTROL_ENABLE;
        return TRUE;
    }
    BOOL ModemStatus(Port&, DWORD& status) override {
        std::lock_guard lock(s_->lock);
        status = s_->modem;
        return TRUE;
    }
    BOOL Escape(Port&, DWORD function) override {
        std::lock_guard lock(s_->lock);
        switch (function) {
        case SETRTS: s_->rts = true; break;
        case CLRRTS: s_->rts = false; break;
        case SETDTR: s_->dtr = true; break;
        case CLRDTR: s_->dtr = false; break;
        case SETBREAK: s_->brk = true; break;
        case CLRBREAK: s_->brk = false; break;
        default: break;
        }
        s_->changed.notify_all();
        return TRUE;
    }
    DWORD OutQueue(Port&) override {
        std::lock_guard lock(s_->lock);
        return s_->outQueued + static_cast<DWORD>(s_->ctsHeld.size()) +
               (s_->hasPending ? static_cast<DWORD>(s_->pending.data.size()) : 0);
    }
    int Lost() const override {
        std::lock_guard lock(s_->lock);
        return s_->lost;
    }
    BOOL Purge(Port& port, DWORD flags) override {
        std::lock_guard lock(s_->lock);
        s_->purges |= flags;
        if ((flags & PURGE_TXCLEAR) && (s_->outQueued != 0 || !s_->ctsHeld.empty())) {
            s_->outQueued = 0;
            s_->ctsHeld.clear();
            port.Changed();
        }
        if ((flags & (PURGE_TXABORT | PURGE_TXCLEAR)) && s_->hasPending) {
            FinishLocked(port, ERROR_OPERATION_ABORTED, 0);
        }
        return TRUE;
    }
    void QueuesSized(Port& port) override {
        std::lock_guard lock(s_->lock);
        s_->inQueue = port.inQueueSize;
        s_->outQueue = port.outQueueSize;
    }
    void TimeoutsSet(Port& port) override {
        std::lock_guard lock(s_->lock);
        s_->timeouts = port.timeouts;
    }
    void MaskSet(Port& port) override {
        std::lock_guard lock(s_->lock);
        s_->mask = port.mask;
    }

    BOOL Write(Port& port, const BYTE* data, DWORD size, DWORD* written, OVERLAPPED* ov) override {
        std::lock_guard portLock(port.m);
        std::unique_lock lock(s_->lock);
        if (s_->hasPending) return Fail(ERROR_INVALID_PARAMETER); // one write at a time
        if (s_->lost) return FailLost(s_->lost, port.path);
        // The CTS handshake holds the bytes in the driver's queue, as a termios driver
        // takes them into its buffer and keeps them there while CTS is off.
        if (s_->dcb.fOutxCtsFlow && !(s_->modem & MS_CTS_ON)) {
            s_->ctsHeld.insert(s_->ctsHeld.end(), data, data + size);
            s_->writes.push_back(size);
            *written = size;
            port.Changed();
            s_->changed.notify_all();
            return TRUE;
        }
        if (s_->hold && ov != nullptr) {
            const COMMTIMEOUTS& t = port.timeouts;
            std::int64_t total =
                std::int64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
            s_->pending = {ov, std::vector<BYTE>(data, data + size), total > 0 ? NowMs() + total : -1};
            s_->hasPending = true;
            ov->Internal = ERROR_IO_PENDING;
            ov->InternalHigh = 0;
            if (ov->hEvent) ResetEvent(ov->hEvent);
            port.Changed();
            s_->changed.notify_all();
            *written = 0;
            return Fail(ERROR_IO_PENDING);
        }
        s_->onLine.insert(s_->onLine.end(), data, data + size);
        s_->writes.push_back(size);
        *written = size;
        s_->changed.notify_all();
        port.Post(EV_TXEMPTY);
        port.Changed();
        return TRUE;
    }

    void Settle(Port& port, OVERLAPPED* ov, bool wait) override {
        std::unique_lock portLock(port.m);
        std::unique_lock lock(s_->lock);
        while (s_->hasPending && s_->pending.ov == ov) {
            // Tested with both locks held; WakeWaiters needs the line lock, which the wait
            // below gives up only inside the condition variable, so no wake-up is lost.
            if (port.closed) {
                FinishLocked(port, ERROR_OPERATION_ABORTED, 0);
                break;
            }
            std::int64_t deadline = s_->pending.deadline;
            if (deadline >= 0 && NowMs() >= deadline) {
                // The write time-out: the write ends with nothing sent, as a driver whose line
                // stayed blocked reports it.
                FinishLocked(port, ERROR_SUCCESS, 0);
                break;
            }
            if (!wait) break;
            portLock.unlock();
            if (deadline >= 0) s_->changed.wait_for(lock, std::chrono::milliseconds(MsLeft(deadline)));
            else s_->changed.wait(lock);
            lock.unlock();
            portLock.lock();
            lock.lock();
        }
    }

    void Attached(const std::shared_ptr<Port>& port) override {
        std::lock_guard lock(s_->lock);
        s_->port = port;
    }

    void WakeWaiters(Port&) override {
        std::lock_guard lock(s_->lock);
        s_->changed.notify_all();
    }

    void Close(Port& port) override {
        std::lock_guard portLock(port.m);
        std::lock_guard lock(s_->lock);
        if (s_->hasPending) FinishLocked(port, ERROR_OPERATION_ABORTED, 0);
        s_->open = false;
        s_->port.reset();
        s_->changed.notify_all();
    }

    // Both locks held.
    void FinishLocked(Port& port, DWORD status, DWORD sent) {
        OVERLAPPED* ov = s_->pending.ov;
        s_->hasPending = false;
        ov->InternalHigh = sent;
        ov->Internal = status;
        if (ov->hEvent) SetEvent(ov->hEvent);
        if (status == ERROR_SUCCESS) {
            s_->onLine.insert(s_->onLine.end(), s_->pending.data.begin(), s_->pending.data.begin() + sent);
            s_->writes.push_back(sent);
            port.Post(EV_TXEMPTY);
        }
        s_->pending = {};
        port.Changed();
        s_->changed.notify_all();
    }

    std::shared_ptr<VirtualLineState> s_;
};

std::shared_ptr<Port> PortOf(VirtualLineState& s) {
    std::lock_guard lock(s.lock);
    return s.port.lock();
}

} // namespace

std::unique_ptr<Device> OpenVirtualDevice(const std::string& name, DCB& initial) {
    std::shared_ptr<VirtualLineState> s;
    {
        std::lock_guard lock(gRegistryLock);
        auto it = gRegistry.find(name);
        if (it != gRegistry.end()) s = it->second.lock();
    }
    std::string path = "virtual:" + name;
    if (!s) {
        FailOpen(ERROR_FILE_NOT_FOUND, ENOENT, path);
        return nullptr;
    }
    std::lock_guard lock(s->lock);
    ++s->opens;
    if (s->open) {
        FailOpen(ERROR_ACCESS_DENIED, EBUSY, path);
        return nullptr;
    }
    s->open = true;
    s->purges = 0;
    s->lost = 0; // plugged in again
    s->ctsHeld.clear();
    initial = s->dcb;
    return std::make_unique<VirtualDevice>(s);
}

} // namespace winapi::detail

namespace winapi {

using detail::VirtualLineState;

VirtualLine::VirtualLine(const std::string& name) : state_(std::make_shared<VirtualLineState>()) {
    state_->name = name;
    // What a freshly plugged-in port reports before anyone set it: Windows' defaults.
    DCB& d = state_->dcb;
    detail::SetWindowsDefaults(d);
    d.EofChar = 0x1A;
    d.ErrorChar = '?';
    d.EvtChar = '\n';
    d.fAbortOnError = 1;
    d.fNull = 1;
    detail::ClearInjections();
    std::lock_guard lock(detail::gRegistryLock);
    detail::gRegistry[name] = state_;
}

VirtualLine::~VirtualLine() {
    std::lock_guard lock(detail::gRegistryLock);
    detail::gRegistry.erase(state_->name);
}

std::string VirtualLine::device() const { return "virtual:" + state_->name; }

bool VirtualLine::isOpen() const {
    std::lock_guard lock(state_->lock);
    return state_->open;
}

unsigned VirtualLine::opens() const {
    std::lock_guard lock(state_->lock);
    return state_->opens;
}

void VirtualLine::send(const std::vector<BYTE>& bytes) {
    auto port = detail::PortOf(*state_);
    if (!port) return; // nobody listening: the bytes are lost, as on a real line
    std::lock_guard lock(port->m);
    port->AddInput(bytes.data(), bytes.size());
}

void VirtualLine::send(const std::string& bytes) { send(std::vector<BYTE>(bytes.begin(), bytes.end())); }

std::vector<BYTE> VirtualLine::take() {
    std::lock_guard lock(state_->lock);
    return std::exchange(state_->onLine, {});
}

std::vector<BYTE> VirtualLine::waitFor(std::size_t count) {
    std::unique_lock lock(state_->lock);
    state_->changed.wait_for(lock, detail::kSafety, [&] { return state_->onLine.size() >= count; });
    return std::exchange(state_->onLine, {});
}

std::vector<DWORD> VirtualLine::writes() const {
    std::lock_guard lock(state_->lock);
    return state_->writes;
}

void VirtualLine::holdOutput(bool hold) {
    std::lock_guard lock(state_->lock);
    state_->hold = hold;
}

bool VirtualLine::waitPending() {
    std::unique_lock lock(state_->lock);
    return state_->changed.wait_for(lock, detail::kSafety, [&] { return state_->hasPending; });
}

void VirtualLine::release() {
    auto port = detail::PortOf(*state_);
    if (!port) return;
    std::lock_guard portLock(port->m);
    std::lock_guard lock(state_->lock);
    if (!state_->hasPending) return;
    static_cast<detail::VirtualDevice&>(*port->device)
        .FinishLocked(*port, ERROR_SUCCESS, static_cast<DWORD>(state_->pending.data.size()));
}

namespace {

void SetModem(VirtualLineState& s, DWORD bit, DWORD event, bool on) {
    auto port = detail::PortOf(s);
    if (!port) {
        std::lock_guard lock(s.lock);
        s.modem = on ? (s.modem | bit) : (s.modem & ~bit);
        return;
    }
    std::lock_guard portLock(port->m);
    bool changed;
    {
        std::lock_guard lock(s.lock);
        DWORD before = s.modem;
        s.modem = on ? (s.modem | bit) : (s.modem & ~bit);
        changed = before != s.modem;
    }
    if (!changed) return;
    if (bit == MS_CTS_ON && on) {
        std::lock_guard lock(s.lock);
        if (!s.ctsHeld.empty()) {
            s.onLine.insert(s.onLine.end(), s.ctsHeld.begin(), s.ctsHeld.end());
            s.ctsHeld.clear();
            port->Post(EV_TXEMPTY);
            s.changed.notify_all();
        }
    }
    // A ring is reported when the ring indicator goes off (the trailing edge), as 16550
    // UARTs and the Windows driver do; the other lines on either edge.
    if (event != EV_RING || !on) port->Post(event);
    port->Changed();
}

} // namespace

void VirtualLine::setCts(bool on) { SetModem(*state_, MS_CTS_ON, EV_CTS, on); }
void VirtualLine::setDsr(bool on) { SetModem(*state_, MS_DSR_ON, EV_DSR, on); }
void VirtualLine::setRing(bool on) { SetModem(*state_, MS_RING_ON, EV_RING, on); }
void VirtualLine::setRlsd(bool on) { SetModem(*state_, MS_RLSD_ON, EV_RLSD, on); }

void VirtualLine::unplug() {
    auto port = detail::PortOf(*state_);
    if (!port) return;
    std::lock_guard portLock(port->m);
    {
        std::lock_guard lock(state_->lock);
        state_->lost = EIO;
        state_->changed.notify_all();
    }
    port->WakeAll();
}

void VirtualLine::raiseBreak() {
    if (auto port = detail::PortOf(*state_)) {
        std::lock_guard lock(port->m);
        port->Post(EV_BREAK, CE_BREAK);
    }
}

void VirtualLine::raiseLineError(DWORD ceBits) {
    if (auto port = detail::PortOf(*state_)) {
        std::lock_guard lock(port->m);
        port->Post(EV_ERR, ceBits);
    }
}

void VirtualLine::raiseEvents(DWORD evBits) {
    if (auto port = detail::PortOf(*state_)) {
        std::lock_guard lock(port->m);
        port->Post(evBits);
    }
}

void VirtualLine::failNext(const std::string& call, DWORD error, unsigned skip) {
    detail::InjectFailure(call, error, skip);
}

unsigned VirtualLine::calls(const std::string& call) const { return detail::CallCount(call); }

bool VirtualLine::waitCalls(const std::string& call, unsigned count) const {
    return detail::WaitCallCount(call, count);
}

void VirtualLine::setOutQueue(DWORD bytes) {
    auto port = detail::PortOf(*state_);
    if (!port) {
        std::lock_guard lock(state_->lock);
        state_->outQueued = bytes;
        return;
    }
    std::lock_guard portLock(port->m);
    {
        std::lock_guard lock(state_->lock);
        state_->outQueued = bytes;
    }
    if (bytes == 0) port->Post(EV_TXEMPTY);
    port->Changed();
}

DCB VirtualLine::dcb() const {
    std::lock_guard lock(state_->lock);
    return state_->dcb;
}
COMMTIMEOUTS VirtualLine::timeouts() const {
    std::lock_guard lock(state_->lock);
    return state_->timeouts;
}
DWORD VirtualLine::inQueueSize() const {
    std::lock_guard lock(state_->lock);
    return state_->inQueue;
}
DWORD VirtualLine::outQueueSize() const {
    std::lock_guard lock(state_->lock);
    return state_->outQueue;
}
DWORD VirtualLine::mask() const {
    std::lock_guard lock(state_->lock);
    return state_->mask;
}
bool VirtualLine::rts() const {
    std::lock_guard lock(state_->lock);
    return state_->rts;
}
bool VirtualLine::dtr() const {
    std::lock_guard lock(state_->lock);
    return state_->dtr;
}
bool VirtualLine::breakOn() const {
    std::lock_guard lock(state_->lock);
    return state_->brk;
}
DWORD VirtualLine::purges() const {
    std::lock_guard lock(state_->lock);
    return state_->purges;
}

} // namespace winapi
