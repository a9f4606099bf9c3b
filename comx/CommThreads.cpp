#include "comx/CommThreads.h"

#include <exception>
#include <map>

#ifdef __linux__
#include <sched.h>
#include <unistd.h>
#endif

namespace comx_detail {

#ifdef __linux__
namespace {

// Per opening thread: how many placements it holds, and its CPU set before the first.
struct Pinned {
    int count = 0;
    int cpu = -1;
    cpu_set_t before{};
};
std::mutex gPlacementLock;
std::map<long, Pinned> gPinned;

bool PinTo(long tid, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(static_cast<pid_t>(tid), sizeof one, &one) == 0;
}

} // namespace

std::shared_ptr<CpuPlacement> CpuPlacement::ForCaller() {
    const long tid = gettid();
    std::lock_guard lock(gPlacementLock);
    Pinned& p = gPinned[tid];
    if (p.count == 0) {
        const int cpu = sched_getcpu();
        p.cpu =
            cpu >= 0 && sched_getaffinity(0, sizeof p.before, &p.before) == 0 && PinTo(tid, cpu) ? cpu : -1;
    }
    ++p.count;
    return std::shared_ptr<CpuPlacement>(new CpuPlacement(tid, p.cpu));
}

CpuPlacement::~CpuPlacement() {
    std::lock_guard lock(gPlacementLock);
    const auto it = gPinned.find(opener_);
    if (it == gPinned.end() || --it->second.count > 0) return;
    // The opening thread may have ended meanwhile; then there is nothing to restore.
    if (it->second.cpu >= 0)
        sched_setaffinity(static_cast<pid_t>(opener_), sizeof it->second.before, &it->second.before);
    gPinned.erase(it);
}

void CpuPlacement::Join() const {
    if (cpu_ >= 0) PinTo(gettid(), cpu_);
}
#else
std::shared_ptr<CpuPlacement> CpuPlacement::ForCaller() {
    return std::shared_ptr<CpuPlacement>(new CpuPlacement(0, -1));
}
CpuPlacement::~CpuPlacement() = default;
void CpuPlacement::Join() const {}
#endif

void Latch::Set() {
    {
        std::lock_guard lock(lock_);
        isSet_ = true;
    }
    set_.notify_all();
}

void Latch::Wait() {
    std::unique_lock lock(lock_);
    set_.wait(lock, [this] { return isSet_; });
}

SendState::~SendState() {
    // Close closes it; only an Open that failed half-way leaves it here. Never at exit:
    // a thread that frees itself late must not call into a layer being torn down.
    if (StopEvent) CloseHandle(StopEvent);
}

void SendState::RequestStop() {
    {
        std::lock_guard lock(SendLock);
        Stop = true;
    }
    if (StopEvent) SetEvent(StopEvent);
    Changed.notify_all();
}

namespace {

thread_local ThreadLink* tCurrentLink = nullptr;

// Signals "left the loop" however Execute ends, an escaping ECommError included.
class LeaveGuard {
public:
    explicit LeaveGuard(Latch& latch) : latch_(latch) {}
    ~LeaveGuard() { latch_.Set(); }
    LeaveGuard(const LeaveGuard&) = delete;
    LeaveGuard& operator=(const LeaveGuard&) = delete;

private:
    Latch& latch_;
};

// Gives up a thread's placement before it signals that it left its loop: once Close has
// returned, the opening thread has its own CPU set back.
class PlacementRelease {
public:
    explicit PlacementRelease(std::shared_ptr<CpuPlacement>& placement) : placement_(placement) {}
    ~PlacementRelease() { placement_.reset(); }
    PlacementRelease(const PlacementRelease&) = delete;
    PlacementRelease& operator=(const PlacementRelease&) = delete;

private:
    std::shared_ptr<CpuPlacement>& placement_;
};

} // namespace
} // namespace comx_detail

using namespace comx_detail;

TCommThread::TCommThread(TComx* component, std::shared_ptr<ThreadLink> link)
    : Component(component), Link(std::move(link)), Placement(CpuPlacement::ForCaller()) {
    FreeOnTerminate = true;
    Start();
}

ThreadLink* TCommThread::Current() { return tCurrentLink; }

void TCommThread::Execute() {
    Placement->Join();
    tCurrentLink = Link.get();
    LeaveGuard guard(Link->LeftLoop);
    PlacementRelease release(Placement);
    try {
        while (!StopRequested()) {
            DWORD bits = 0;
            // Returns on an event of the mask, or with no bits when Close cleared the mask.
            if (!WaitCommEvent(Component->Handle(), &bits, nullptr)) RaiseLastError();
            try {
                if (bits & EV_RXCHAR) Component->DoCommReceive();
                if (bits & EV_TXEMPTY) Component->DoCommTransmit();
                if (bits & ~(EV_RXCHAR | EV_TXEMPTY)) Component->DoCommEvent(bits);
            } catch (...) {
                // Shown through the application's exception display; the thread goes on.
                vcl::ReportException(this, std::current_exception());
            }
        }
    } catch (const ELineLost& lost) {
        // Told once through OnLineLost when the owner listens. A wait has always met a
        // hang-up in silence, and still does when nobody listens: the thread just ends.
        Component->LineLost(lost.Message());
    } catch (...) {
        // The failed wait ends the thread. It is shown before the thread signals that it
        // left its loop, so that a Close that waits for it finds the report made.
        vcl::ReportException(this, std::current_exception());
    }
}

TSendThread::TSendThread(TComx* component, std::shared_ptr<SendState>& state)
    : Component(component), State(std::make_shared<SendState>()), Placement(CpuPlacement::ForCaller()) {
    State->WriteOs.Offset = 0;
    State->WriteOs.OffsetHigh = 0;
    State->WriteOs.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (State->WriteOs.hEvent == nullptr) RaiseLastError();
    State->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (State->StopEvent == nullptr) {
        try {
            RaiseLastError();
        } catch (...) {
            CloseHandle(State->WriteOs.hEvent);
            throw;
        }
    }
    const DWORD size = component->QueueOut;
    State->Capacity = size;
    State->A.Data = std::make_unique<BYTE[]>(size);
    State->B.Data = std::make_unique<BYTE[]>(size);
    State->Fill = &State->A;
    DcbReapplied = false;
    // Normal priority, as the event thread: a send thread below it loses the CPU to it and
    // to the window at every hand-over, and each answer of the chip waits for the send.
    SetPriority(tpNormal);
    FreeOnTerminate = true;
    state = State;
    Start();
}

// While FlowBug is set: waits until the handshake input lines allow sending, then writes
// the port's own DCB back once. Returns false when the stop request ended the wait.
bool TSendThread::HandshakeWait(HANDLE port) {
    while (Component->FlowBug) {
        DWORD seen = GetCommChangeCount(port);
        DWORD status = 0;
        if (!GetCommModemStatus(port, &status)) RaiseLastError();
        TCommFlowControls flow = Component->FlowControls;
        if ((flow.Contains(cfDtrDsr) && !(status & MS_DSR_ON)) ||
            (flow.Contains(cfRtsCts) && !(status & MS_CTS_ON))) {
            // Wait for a modem-line change (or the stop request), then test again.
            DWORD woke = WaitCommChange(port, seen, State->StopEvent, INFINITE);
            if (woke == WAIT_FAILED) RaiseLastError();
            if (StopRequested()) return false;
            continue;
        }
        if (!DcbReapplied) {
            DCB dcb;
            // A failure is not reported: the write-back is tried again before the next block.
            if (GetCommState(port, &dcb) && SetCommState(port, &dcb)) DcbReapplied = true;
        }
        break;
    }
    return !StopRequested();
}

// Waits until the driver's output queue has room for the whole send block. Returns false
// when the stop request ended the wait.
bool TSendThread::RoomWait(HANDLE port) {
    DWORD queued = MAXDWORD;
    for (;;) {
        DWORD seen = GetCommChangeCount(port);
        COMSTAT stat{};
        DWORD errors = 0;
        ClearCommError(port, &errors, &stat);
        // The driver's queue getting shorter is bytes leaving, though no write completes.
        if (stat.cbOutQue < queued) State->Moved();
        queued = stat.cbOutQue;
        if (State->Capacity - stat.cbOutQue >= State->Block->Count) return true;
        DWORD woke = WaitCommChange(port, seen, State->StopEvent, INFINITE);
        if (woke == WAIT_FAILED) RaiseLastError();
        if (StopRequested()) return false;
    }
}

void TSendThread::Execute() {
    Placement->Join();
    LeaveGuard guard(State->LeftLoop);
    PlacementRelease release(Placement);
    try {
        Loop();
    } catch (const ELineLost& lost) {
        if (!Component->LineLost(lost.Message())) vcl::ReportException(this, std::current_exception());
    } catch (...) {
        // A failed call ends the thread; shown before the thread signals that it left.
        vcl::ReportException(this, std::current_exception());
    }
    {
        // A Write waiting for room would wait for ever once nobody swaps the buffers.
        std::lock_guard lock(State->SendLock);
        State->Ended = true;
    }
    State->Changed.notify_all();
}

void TSendThread::Loop() {
    SendState& s = *State;
    while (!StopRequested()) {
        {
            // Idle: wait until a Write has queued bytes (or the stop request).
            std::unique_lock lock(s.SendLock);
            s.Changed.wait(lock, [&] { return s.A.Count > 0 || s.B.Count > 0 || s.Stop.load(); });
            if (StopRequested()) break;
            // Swap: from now on Write appends to the other buffer.
            s.Block = s.Fill;
            s.InFlight = s.Block->Count;
            s.Fill = s.Fill == &s.A ? &s.B : &s.A;
            s.Moved();
        }
        s.Changed.notify_all(); // a Write waiting for room may go on now
        HANDLE port = Component->Handle();
        if (!HandshakeWait(port)) break;
        if (!RoomWait(port)) break;
        DWORD written = 0;
        if (!WriteFile(port, s.Block->Data.get(), s.Block->Count, &written, &s.WriteOs)) {
            if (GetLastError() != ERROR_IO_PENDING) RaiseLastError();
            // The completion is awaited on the overlapped's event rather than polled.
            while (!GetOverlappedResult(port, &s.WriteOs, &written, TRUE)) {
                if (GetLastError() != ERROR_IO_INCOMPLETE) {
                    ClearCommError(port, nullptr, nullptr);
                    break;
                }
            }
        }
        if (written > 0) s.Moved();
        // Whatever the outcome: bytes that were not written are not sent again.
        s.Block->Count = 0;
        s.InFlight = 0;
    }
}
