// The two worker threads of an open TComx: the event thread waits for port events and
// raises the component's events on itself; the send thread writes what Write queued.
//
// Both threads free themselves when their loops end, and either may outlive the Close that
// stopped it (the event thread does when a handler closes its own port), so neither holds
// the component. They hold the Session: everything one Open made (the port handle, the
// buffers, the events, the settings taken at Open) and a link to the component that Close
// and the destructor detach. A thread reaches the component only through that link, and
// only while it is attached; the destructor waits until no thread is inside the component.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comx/Comx.h"

namespace comx_detail {

using Clock = std::chrono::steady_clock;

// What a failed call of the serial layer raises: ECommError with the layer's text for the
// last error (which names the device where the layer knows it), or ELineLost, an
// ECommError too, when the call failed because the device is gone.
class ELineLost : public ECommError {
public:
    using ECommError::ECommError;
};
[[noreturn]] void RaiseLastError();

// A one-shot signal that a thread has left its loop.
class Latch {
public:
    void Set();
    // Returns whether it was set by the deadline.
    bool WaitUntil(Clock::time_point deadline);

private:
    std::mutex lock_;
    std::condition_variable set_;
    bool isSet_ = false;
};

// Keeps the threads of an open port on one CPU: the thread that opened it (the window's),
// the event thread and the send thread hand each answer of the far end on to one another,
// and on a virtual machine waking a thread on another, idle CPU costs tens of microseconds
// where a wake-up on the same CPU costs a few. A token pins the opening thread to the CPU it
// runs on while any port it opened is open, and restores its own CPU set after the last;
// each worker pins itself with Join. Where the system refuses, nothing is pinned.
class CpuPlacement {
public:
    // On the opening thread.
    static std::shared_ptr<CpuPlacement> ForCaller();
    ~CpuPlacement();
    CpuPlacement(const CpuPlacement&) = delete;
    CpuPlacement& operator=(const CpuPlacement&) = delete;
    // On a worker thread: joins the opening thread's CPU.
    void Join() const;

private:
    CpuPlacement(long opener, int cpu) : opener_(opener), cpu_(cpu) {}
    long opener_; // thread id
    int cpu_;     // -1: nothing pinned
};

// The way from a session to its component. A thread that calls into the component enters
// first and leaves after; Detach makes every later Enter fail, and the detaching side waits
// until nobody else is inside. A thread may enter more than once (a handler that Reads on
// the event thread) and may detach while inside (a handler that Closes).
class OwnerLink {
public:
    explicit OwnerLink(TComx* owner) : owner_(owner) {}
    // The component, or null once detached; on success the caller is inside until Leave.
    TComx* Enter();
    void Leave();
    bool Attached();
    void Detach();
    // Waits until no thread but the caller is inside; returns whether that came by the
    // deadline (Clock::time_point::max(): no limit).
    bool WaitOthersOut(Clock::time_point deadline);
    // Whether any thread is inside.
    bool AnyoneInside();

private:
    bool OthersInsideLocked() const;

    std::mutex lock_;
    std::condition_variable left_;
    TComx* owner_;
    std::vector<std::thread::id> inside_;
};

// Entered for a scope: `if (Inside in(link); in) in->DoCommReceive();`.
class Inside {
public:
    explicit Inside(OwnerLink& link) : link_(link), owner_(link.Enter()) {}
    ~Inside() {
        if (owner_) link_.Leave();
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    explicit operator bool() const { return owner_ != nullptr; }
    TComx* operator->() const { return owner_; }
    TComx* get() const { return owner_; }

private:
    OwnerLink& link_;
    TComx* owner_;
};

struct SendBuffer {
    std::unique_ptr<BYTE[]> Data;
    DWORD Count = 0;
};

struct Session : std::enable_shared_from_this<Session> {
    Session(TComx* owner, HANDLE handle, std::shared_ptr<const std::atomic<bool>> flowBug,
            std::shared_ptr<const std::atomic<TCommFlowControls>> flowControls);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // The port; Close closes it only once neither thread can use it any more.
    const HANDLE Handle;
    // Read by the send thread at each use, so that a change on an open port takes effect.
    const std::shared_ptr<const std::atomic<bool>> FlowBug;
    const std::shared_ptr<const std::atomic<TCommFlowControls>> FlowControls;
    OwnerLink Owner;

    // The stop request of both threads, and an event set with it so that waits in the
    // serial layer end as well.
    std::atomic<bool> Stop{false};
    HANDLE StopEvent = nullptr;
    void RequestStop();
    // The event of the event thread's overlapped wait.
    HANDLE WaitEvent = nullptr;

    // The opening thread's CPU, which both threads join; given up by Close once they have
    // stopped, so that the opening thread has its own CPU set back when Close returns.
    std::shared_ptr<CpuPlacement> Placement;

    // Which threads Open started (Close may run on the event thread), and their "left the
    // loop" signals.
    std::atomic<bool> EventThreadStarted{false};
    std::atomic<bool> SendThreadStarted{false};
    Latch EventLeft;
    Latch SendLeft;

    // Whether this Open's lost line has been told.
    std::atomic<bool> LineLostTold{false};
    // A worker thread or Read met the device gone: queues OnLineLost once, to run on the
    // window's thread while the session is still attached. Returns whether the owner is
    // told there (or the session was closed already), that is whether the failure must not
    // also be shown. Any thread.
    bool LineLost(const AnsiString& reason);

    // The send thread's buffers. SendLock guards the choice of the fill buffer and the fill
    // buffer's contents and count, Released, Ended, EndReason and the direct path's state.
    std::mutex SendLock;
    // Notified when a Write queued bytes, when a swap made room, and at the stop request.
    std::condition_variable Changed;
    // The size of each buffer as Open made them; Write and the room wait go by this, not by
    // a QueueOut changed since.
    DWORD Capacity = 0;
    SendBuffer A, B;
    SendBuffer* Fill = &A;
    SendBuffer* Block = nullptr;
    // The send block's count while it is being written, for OutPending: the count itself
    // is the send thread's alone and is read without the lock.
    std::atomic<DWORD> InFlight{0};
    // When bytes last moved on towards the line (a swap, a completed write, the driver's
    // queue getting shorter): a Write that finds no room gives up once this is a second old.
    std::atomic<Clock::rep> LastMoved{Clock::now().time_since_epoch().count()};
    void Moved() { LastMoved = Clock::now().time_since_epoch().count(); }
    bool Released = false; // Close freed the buffers
    bool Ended = false;    // the send thread left its loop: nothing queued will be sent
    // Why a failed call ended it, for the Writes that come after; empty when the owner is
    // told through OnLineLost instead.
    AnsiString EndReason;
    OVERLAPPED WriteOs{};
    // The direct path: with nothing queued and nothing being sent, Write makes the caller's
    // bytes the send block and writes them itself, under SendLock, so that they keep their
    // place against the send thread's blocks. Returns false where the send thread has to
    // take them (a handshake to wait for, no room in the driver's queue). A write that does
    // not complete at once is left to the send thread to await (DirectPending, the block in
    // transit meanwhile), and one that fails is raised there as the send thread's own
    // failure (DirectFailure). SendLock held.
    bool WriteAtOnce(const void* data, DWORD size);
    bool DirectPending = false;
    std::exception_ptr DirectFailure;
    // Creates the write event and both buffers of queueOut bytes, the fill buffer A; raises
    // ECommError when the event cannot be created. Before either thread starts, so that a
    // handler's Write always finds them.
    void MakeSendBuffers(DWORD queueOut);

    // The session of the event thread the caller runs on, or null on any other thread.
    static Session* Current();
};

} // namespace comx_detail

class TCommThread : public TThread {
public:
    explicit TCommThread(std::shared_ptr<comx_detail::Session> session);

protected:
    void Execute() override;

private:
    void Loop();
    std::shared_ptr<comx_detail::Session> S;
};

class TSendThread : public TThread {
public:
    // Starts the thread on the session's buffers and write event.
    explicit TSendThread(std::shared_ptr<comx_detail::Session> session);

protected:
    void Execute() override;

private:
    bool StopRequested() const { return Terminated() || S->Stop.load(); }
    void Loop();
    bool HandshakeWait();
    bool RoomWait();
    void AwaitWrite(HANDLE port, DWORD& written);

    std::shared_ptr<comx_detail::Session> S;
    bool DcbReapplied = false;
};
