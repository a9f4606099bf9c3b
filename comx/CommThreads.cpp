#include "comx/CommThreads.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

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

bool Latch::WaitUntil(Clock::time_point deadline) {
    std::unique_lock lock(lock_);
    return set_.wait_until(lock, deadline, [this] { return isSet_; });
}

TComx* OwnerLink::Enter() {
    std::lock_guard lock(lock_);
    if (owner_ == nullptr) return nullptr;
    inside_.push_back(std::this_thread::get_id());
    return owner_;
}

void OwnerLink::Leave() {
    {
        std::lock_guard lock(lock_);
        const auto me = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
        if (me != inside_.end()) inside_.erase(me);
    }
    left_.notify_all();
}

bool OwnerLink::Attached() {
    std::lock_guard lock(lock_);
    return owner_ != nullptr;
}

void OwnerLink::Detach() {
    std::lock_guard lock(lock_);
    owner_ = nullptr;
}

bool OwnerLink::OthersInsideLocked() const {
    const auto me = std::this_thread::get_id();
    return std::any_of(inside_.begin(), inside_.end(), [me](std::thread::id t) { return t != me; });
}

bool OwnerLink::AnyoneInside() {
    std::lock_guard lock(lock_);
    return !inside_.empty();
}

bool OwnerLink::WaitOthersOut(Clock::time_point deadline) {
    std::unique_lock lock(lock_);
    if (deadline == Clock::time_point::max()) {
        left_.wait(lock, [this] { return !OthersInsideLocked(); });
        return true;
    }
    return left_.wait_until(lock, deadline, [this] { return !OthersInsideLocked(); });
}

Session::Session(TComx* owner, HANDLE handle, std::shared_ptr<const std::atomic<bool>> flowBug,
                 std::shared_ptr<const std::atomic<TCommFlowControls>> flowControls)
    : Handle(handle), FlowBug(std::move(flowBug)), FlowControls(std::move(flowControls)), Owner(owner) {}

Session::~Session() {
    // Close closes them; only an Open that failed half-way leaves them here. Never at exit:
    // a thread that frees itself late must not call into a layer being torn down.
    if (StopEvent) CloseHandle(StopEvent);
    if (WaitEvent) CloseHandle(WaitEvent);
    if (WriteOs.hEvent) CloseHandle(WriteOs.hEvent);
}

void Session::MakeSendBuffers(DWORD queueOut) {
    WriteOs.Offset = 0;
    WriteOs.OffsetHigh = 0;
    WriteOs.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (WriteOs.hEvent == nullptr) RaiseLastError();
    Capacity = queueOut;
    A.Data = std::make_unique<BYTE[]>(queueOut);
    B.Data = std::make_unique<BYTE[]>(queueOut);
    Fill = &A;
}

bool Session::WriteAtOnce(const void* data, DWORD size) {
    // The handshake wait and the DCB's write-back are the send thread's.
    if (FlowBug->load()) return false;
    COMSTAT stat{};
    DWORD errors = 0;
    if (!ClearCommError(Handle, &errors, &stat) || Capacity - stat.cbOutQue < size) return false;
    // The send thread's swap, done here: the fill buffer becomes the send block.
    SendBuffer& block = *Fill;
    std::memcpy(block.Data.get(), data, size);
    block.Count = size;
    Block = &block;
    InFlight = size;
    Fill = Fill == &A ? &B : &A;
    Moved();
    DWORD written = 0;
    // An earlier write that completed at once left the event set (see WaitForEvents).
    ResetEvent(WriteOs.hEvent);
    if (WriteFile(Handle, block.Data.get(), size, &written, &WriteOs)) {
        if (written > 0) Moved();
        block.Count = 0;
        InFlight = 0;
        return true;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        DirectPending = true;
        return true;
    }
    try {
        RaiseLastError();
    } catch (...) {
        DirectFailure = std::current_exception();
    }
    block.Count = 0;
    InFlight = 0;
    return true;
}

void Session::RequestStop() {
    {
        std::lock_guard lock(SendLock);
        Stop = true;
    }
    if (StopEvent) SetEvent(StopEvent);
    Changed.notify_all();
}

bool Session::LineLost(const AnsiString& reason) {
    Inside owner(Owner);
    // Closed meanwhile: what the owner closed is no news to it.
    if (!owner) return true;
    if (!owner->OnLineLost) return false;
    if (LineLostTold.exchange(true)) return true;
    // The queued call holds this session, not the component: it is dropped with the
    // component, and reaches nobody once this Open has been closed.
    std::weak_ptr<Session> self = weak_from_this();
    TThread::Queue(owner.get(), [self, reason] {
        const std::shared_ptr<Session> session = self.lock();
        if (!session) return;
        Inside told(session->Owner);
        if (told && told->OnLineLost) told->OnLineLost(told.get(), reason);
    });
    return true;
}

namespace {

thread_local Session* tCurrentSession = nullptr;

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

} // namespace

Session* Session::Current() { return tCurrentSession; }

} // namespace comx_detail

using namespace comx_detail;

TCommThread::TCommThread(std::shared_ptr<Session> session) : S(std::move(session)) {
    FreeOnTerminate = true;
    Start();
}

void TCommThread::Execute() {
    S->Placement->Join();
    tCurrentSession = S.get();
    LeaveGuard guard(S->EventLeft);
    try {
        Loop();
    } catch (const ELineLost& lost) {
        // Told once through OnLineLost when the owner listens. A wait has always met a
        // hang-up in silence, and still does when nobody listens: the thread just ends.
        if (!S->Stop) S->LineLost(lost.Message());
    } catch (...) {
        // The failed wait ends the thread. It is shown before the thread signals that it
        // left its loop, so that a Close that waits for it finds the report made. A wait
        // that the stop request ended (the handle closed under it) is no failure.
        if (!S->Stop) vcl::ReportException(this, std::current_exception());
    }
}

namespace {

// One wait for the port's events. Overlapped, as the handle was opened (Windows may report a
// wait without an OVERLAPPED on such a handle complete when it is not), and waited for
// together with the stop event. Returns the events; none at the stop request, when Close
// set the mask, or when nothing came.
DWORD WaitForEvents(HANDLE port, OVERLAPPED& ov, HANDLE stop) {
    DWORD bits = 0;
    // A wait that completed at once leaves its event set, and Wine does not reset it when the
    // next wait begins: without this the next pending wait would look complete.
    ResetEvent(ov.hEvent);
    if (WaitCommEvent(port, &bits, &ov)) return bits;
    if (GetLastError() != ERROR_IO_PENDING) RaiseLastError();
    const HANDLE both[] = {ov.hEvent, stop};
    DWORD unused = 0;
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) {
            // Close clears the mask right after the request, which ends the wait: the
            // OVERLAPPED is not left to a wait still pending.
            GetOverlappedResult(port, &ov, &unused, TRUE);
            return 0;
        }
        if (woke != WAIT_OBJECT_0) RaiseLastError();
        if (GetOverlappedResult(port, &ov, &unused, FALSE)) return bits;
        if (GetLastError() != ERROR_IO_INCOMPLETE) break;
        // The event was set while the wait still runs: wait for its real end. Asked again
        // after the reset, so that an end that came just before it is not missed.
        ResetEvent(ov.hEvent);
        if (GetOverlappedResult(port, &ov, &unused, FALSE)) return bits;
        if (GetLastError() != ERROR_IO_INCOMPLETE) break;
    }
    if (GetLastError() != ERROR_OPERATION_ABORTED) RaiseLastError();
    // Wine on a pseudo-terminal ends a pending wait this way every few milliseconds: no
    // event. The queue says whether bytes came meanwhile, and a line that went away fails
    // here, where nothing else would ask the device.
    COMSTAT stat{};
    if (!ClearCommError(port, nullptr, &stat)) RaiseLastError();
    return stat.cbInQue > 0 ? EV_RXCHAR : 0;
}

} // namespace

void TCommThread::Loop() {
    OVERLAPPED ov{};
    ov.hEvent = S->WaitEvent;
    while (!S->Stop && !Terminated()) {
        const DWORD bits = WaitForEvents(S->Handle, ov, S->StopEvent);
        if (bits == 0) continue;
        // Once detached, no event of this Open reaches the component: a handler that closed
        // the port ends the pass, whatever it did next (reopened it, deleted the component).
        Inside owner(S->Owner);
        if (!owner) break;
        try {
            if (bits & EV_RXCHAR) owner->DoCommReceive();
            if ((bits & EV_TXEMPTY) && S->Owner.Attached()) owner->DoCommTransmit();
            if ((bits & ~(EV_RXCHAR | EV_TXEMPTY)) && S->Owner.Attached()) owner->DoCommEvent(bits);
        } catch (...) {
            // Shown through the application's exception display; the thread goes on.
            vcl::ReportException(this, std::current_exception());
        }
    }
}

TSendThread::TSendThread(std::shared_ptr<Session> session) : S(std::move(session)) {
    // Normal priority, as the event thread: a send thread below it loses the CPU to it and
    // to the window at every hand-over, and each answer of the chip waits for the send.
    SetPriority(tpNormal);
    FreeOnTerminate = true;
    Start();
}

// While FlowBug is set: waits until the handshake input lines allow sending, then writes
// the port's own DCB back once. Returns false when the stop request ended the wait.
bool TSendThread::HandshakeWait() {
    const HANDLE port = S->Handle;
    while (S->FlowBug->load()) {
        DWORD seen = GetCommChangeCount(port);
        DWORD status = 0;
        if (!GetCommModemStatus(port, &status)) {
            // A port that cannot tell its lines (Wine's on a pseudo-terminal) holds nothing
            // back: the driver's own handshake still does.
            if (GetLastError() == ERROR_NOT_SUPPORTED) break;
            RaiseLastError();
        }
        const TCommFlowControls flow = S->FlowControls->load();
        if ((flow.Contains(cfDtrDsr) && !(status & MS_DSR_ON)) ||
            (flow.Contains(cfRtsCts) && !(status & MS_CTS_ON))) {
            // Wait for a modem-line change (or the stop request), then test again.
            DWORD woke = WaitCommChange(port, seen, S->StopEvent, INFINITE);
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
bool TSendThread::RoomWait() {
    const HANDLE port = S->Handle;
    DWORD queued = MAXDWORD;
    for (;;) {
        DWORD seen = GetCommChangeCount(port);
        COMSTAT stat{};
        DWORD errors = 0;
        ClearCommError(port, &errors, &stat);
        // The driver's queue getting shorter is bytes leaving, though no write completes.
        if (stat.cbOutQue < queued) S->Moved();
        queued = stat.cbOutQue;
        if (S->Capacity - stat.cbOutQue >= S->Block->Count) return true;
        DWORD woke = WaitCommChange(port, seen, S->StopEvent, INFINITE);
        if (woke == WAIT_FAILED) RaiseLastError();
        if (StopRequested()) return false;
    }
}

void TSendThread::Execute() {
    S->Placement->Join();
    LeaveGuard guard(S->SendLeft);
    std::exception_ptr failure;
    AnsiString reason;
    try {
        Loop();
    } catch (const ELineLost& lost) {
        if (!S->LineLost(lost.Message())) {
            failure = std::current_exception();
            reason = lost.Message();
        }
    } catch (...) {
        failure = std::current_exception();
        reason = vcl::ExceptionText(failure);
    }
    {
        // A Write waiting for room would wait for ever once nobody swaps the buffers; from
        // now on a Write raises the failure, which is known before it is shown.
        std::lock_guard lock(S->SendLock);
        S->Ended = true;
        S->EndReason = reason;
    }
    S->Changed.notify_all();
    // A failed call ends the thread; shown before the thread signals that it left.
    if (failure) vcl::ReportException(this, failure);
}

void TSendThread::Loop() {
    Session& s = *S;
    for (;;) {
        std::exception_ptr directFailure;
        bool directPending = false;
        {
            // Idle: wait until a Write has queued bytes, or left its own block to this thread
            // (or the stop request).
            std::unique_lock lock(s.SendLock);
            if (StopRequested() && !s.DirectPending && !s.DirectFailure) break;
            s.Changed.wait(
                lock, [&] { return s.A.Count > 0 || s.B.Count > 0 || s.DirectFailure || s.Stop.load(); });
            directFailure = std::exchange(s.DirectFailure, nullptr);
            directPending = s.DirectPending;
            // A write handed to the port is awaited even at the stop request.
            if (!directFailure && !directPending) {
                if (StopRequested()) break;
                // Swap: from now on Write appends to the other buffer.
                s.Block = s.Fill;
                s.InFlight = s.Block->Count;
                s.Fill = s.Fill == &s.A ? &s.B : &s.A;
                s.Moved();
            }
        }
        if (directFailure) std::rethrow_exception(directFailure);
        const HANDLE port = s.Handle;
        DWORD written = 0;
        if (directPending) {
            AwaitWrite(port, written);
        } else {
            s.Changed.notify_all(); // a Write waiting for room may go on now
            if (!HandshakeWait()) break;
            if (!RoomWait()) break;
            ResetEvent(s.WriteOs.hEvent); // as in WriteAtOnce
            if (!WriteFile(port, s.Block->Data.get(), s.Block->Count, &written, &s.WriteOs)) {
                if (GetLastError() != ERROR_IO_PENDING) RaiseLastError();
                AwaitWrite(port, written);
            }
        }
        if (written > 0) s.Moved();
        // Whatever the outcome: bytes that were not written are not sent again.
        s.Block->Count = 0;
        s.InFlight = 0;
        if (directPending) {
            std::lock_guard lock(s.SendLock);
            s.DirectPending = false;
        }
    }
}

// The completion is awaited on the overlapped's event rather than polled.
void TSendThread::AwaitWrite(HANDLE port, DWORD& written) {
    while (!GetOverlappedResult(port, &S->WriteOs, &written, TRUE)) {
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            ClearCommError(port, nullptr, nullptr);
            break;
        }
    }
}
