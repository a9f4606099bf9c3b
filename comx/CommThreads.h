// The two worker threads of an open TComx: the event thread waits for port events and
// raises the component's events on itself; the send thread writes what Write queued.
//
// Both threads free themselves when their loops end, so Close may not touch a thread
// object: what Close and a thread share (the stop request, the "left its loop" signal and,
// for the send thread, the two buffers and the write event) lives in a block that both
// hold and that outlives the thread object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "comx/Comx.h"

namespace comx_detail {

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
    void Wait();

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

struct ThreadLink {
    std::atomic<bool> Stop{false};
    Latch LeftLoop;
};

using Clock = std::chrono::steady_clock;

struct SendBuffer {
    std::unique_ptr<BYTE[]> Data;
    DWORD Count = 0;
};

struct SendState {
    SendState() = default;
    SendState(const SendState&) = delete;
    SendState& operator=(const SendState&) = delete;
    ~SendState();

    // Guards the choice of the fill buffer and the fill buffer's contents and count.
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
    OVERLAPPED WriteOs{};
    // Set with the stop request so that the send thread's waits in the serial layer end.
    HANDLE StopEvent = nullptr;
    std::atomic<bool> Stop{false};
    Latch LeftLoop;

    void RequestStop();
};

} // namespace comx_detail

class TCommThread : public TThread {
public:
    TCommThread(TComx* Component, std::shared_ptr<comx_detail::ThreadLink> link);
    // The link of the event thread the caller runs on, or null on any other thread.
    static comx_detail::ThreadLink* Current();

protected:
    void Execute() override;

private:
    bool StopRequested() const { return Terminated() || Link->Stop.load(); }

    TComx* Component;
    std::shared_ptr<comx_detail::ThreadLink> Link;
    std::shared_ptr<comx_detail::CpuPlacement> Placement;
};

class TSendThread : public TThread {
public:
    // Creates the write event and both buffers, hands the shared block to the caller
    // through `state`, then starts the thread. Raises ECommError when an event cannot be
    // created (nothing is started then).
    TSendThread(TComx* Component, std::shared_ptr<comx_detail::SendState>& state);

protected:
    void Execute() override;

private:
    bool StopRequested() const { return Terminated() || State->Stop.load(); }
    void Loop();
    bool HandshakeWait(HANDLE port);
    bool RoomWait(HANDLE port);

    TComx* Component;
    std::shared_ptr<comx_detail::SendState> State;
    std::shared_ptr<comx_detail::CpuPlacement> Placement;
    bool DcbReapplied = false;
};
