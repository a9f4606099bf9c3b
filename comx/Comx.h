// TComx: a non-visual serial port component that owns one serial port, with an event
// thread (TCommThread) that raises OnCommReceive, OnCommTransmit and OnCommEvent, and a
// double-buffered send thread (TSendThread) that transmits what Write queued.
//
// Choices made here:
// - When a step of Open after CreateFileA fails, Open undoes what it did (threads, events,
//   device) and raises, leaving the component closed; a later Open tries again.
// - Close waits for the worker threads with events (each thread signals that it left its
//   loop), never by sleeping, and for at most 5 s (the send thread's longest step, a write,
//   ends within the 1 s write time-out); a thread that has not stopped by then makes Close
//   raise ECommError "通信スレッドが停止しません." with the port still open, so that a later
//   Close tries again. Close called on the event thread (from a handler) does not wait for
//   that thread: it ends after the current pass, whose later dispatches it skips.
// - The threads hold what Open made (comx_detail::Session), not the component, and reach
//   the component only while that Open is current: once Close has returned, no event of an
//   earlier Open reaches the owner, OnLineLost included. The destructor waits until no
//   thread is inside the component (a handler that closed its own port and runs on), so
//   the owner may delete the component right after Close, even from another thread.
// - An ECommError that ends a worker thread is shown through the application's exception
//   display; the component stays open and usable for Close.
// - Write waiting for buffer room blocks the calling thread on a condition variable until
//   the send thread swaps buffers (or Close stops it). It pumps no messages, so no handler
//   of the window, and no part of the transfer controller, can be entered during the wait.
//   The wait is bounded: once nothing has left for a second (a held CTS, a line that takes
//   nothing), Write raises ECommError "送信バッファに空きがありません." and queues none of
//   its bytes; what earlier Writes queued stays queued. SendBreak blocks its caller for the
//   500 ms of the break.
// - Write with nothing queued and nothing being sent, FlowBug off and room in the driver's
//   queue writes the bytes to the port itself, on the calling thread and under the send
//   lock, so that they keep their order against the send thread's blocks. The send thread
//   takes only what could not go at once: bytes queued behind a block in transit, a write
//   that did not complete at once (it awaits that one), the handshake wait. A direct write
//   that fails ends the send thread as its own failed write would.
// - Write checks against the buffers that Open made: QueueOut changed while open takes
//   effect at the next Open, and a Write longer than the buffers in use raises
//   "送信データ長が長すぎます." as one longer than QueueOut does. A Write after a failed
//   call ended the send thread raises ECommError with that call's text and queues nothing
//   (nothing would send it); only when the failure was a lost line told through OnLineLost
//   does it return without effect, since the owner hears of it there.
// - A line that goes away (a read, write or wait fails because the device is gone: an
//   adapter pulled out, a pseudo-terminal whose other side closed) raises OnLineLost; see
//   there. The port stays open until its owner closes it.
// - The send thread's idle, handshake and room waits wait on events: the Write that queued
//   bytes, the stop request, and the serial layer's change notification (modem lines,
//   output queue). FlowBug and FlowControls are atomics read at each use, without a lock,
//   so either may change on an open port; FlowBug is re-read at each such wake-up; turning it off takes effect at
//   the next change of the lines (or the next 10 ms on a real port). The write completion
//   is awaited with GetOverlappedResult(..., TRUE), not polled; so is a read, should one
//   ever pend (on this layer reads complete at once).
// - Read works under the time-outs that Open sets, read as the Windows driver reads them:
//   it returns at once with what waits; only when nothing waits does it wait, up to 1000 ms,
//   for the count asked (so Getch on an empty queue takes up to a second).
// - Write and Close of one component must not run at the same moment on two threads (the
//   window's one-handler-at-a-time rule keeps them apart); a Write already waiting for room
//   when Close runs returns without queueing.
// - The destructor closes an open port and swallows an ECommError from that Close (a
//   destructor cannot raise). Register does nothing: there is no design environment.
// - The error texts are the serial layer's own (winapi::ErrorText), which name the device
//   where the layer knows it ("/dev/ttyUSB0: Input/output error").
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "winapi/Windows.h"

enum TCommBaudRateStd : std::uint8_t {
    cbr110,
    cbr300,
    cbr600,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr14400,
    cbr19200,
    cbr38400,
    cbr56000,
    cbr57600,
    cbr115200,
    cbr128000,
    cbr256000
};
enum TCommByteSize : std::uint8_t { cbs4, cbs5, cbs6, cbs7, cbs8 };
enum TCommParity : std::uint8_t { cpNone, cpOdd, cpEven, cpMark, cpSpace };
enum TCommStopBits : std::uint8_t { csb1, csb15, csb2 };
enum TCommFlowControl : std::uint8_t { cfXonXoff, cfDtrDsr, cfRtsCts };
enum TCommEvent : std::uint8_t {
    evRxChar,
    evRxFlag,
    evTxEmpty,
    evCts,
    evDsr,
    evRlsd,
    evBreak,
    evErr,
    evRing,
    evPerr,
    evRx80full,
    evEvent1,
    evEvent2
};

// A set of enumerators held in Bits, bit n for ordinal n.
template <class E, class Bits>
class TSmallSet {
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(std::initializer_list<E> items) {
        for (E e : items) Include(e);
    }
    constexpr bool Contains(E e) const { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
    constexpr TSmallSet& Include(E e) {
        bits_ = static_cast<Bits>(bits_ | (Bits{1} << static_cast<unsigned>(e)));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr Bits ToBits() const { return bits_; }
    friend constexpr bool operator==(TSmallSet, TSmallSet) = default;

private:
    Bits bits_ = 0;
};

using TCommFlowControls = TSmallSet<TCommFlowControl, std::uint8_t>;
using TCommEvents = TSmallSet<TCommEvent, std::uint16_t>;

class ECommError : public Exception {
public:
    explicit ECommError(AnsiString message) : Exception(std::move(message)) {}
};

// OnCommReceive (Size: bytes waiting) and OnCommEvent (Size: the event bits).
using TCommReceiveEvent = TClosure<void(TObject* Sender, DWORD Size)>;
// OnLineLost (Reason: the device and the system's reason, "/dev/ttyUSB0: Input/output error").
using TLineLostEvent = TClosure<void(TObject* Sender, const AnsiString& Reason)>;

// A published property that the worker threads read at each use, without a lock: its value
// lives in an atomic that the threads of every Open share with the component, so a thread
// that outlives its Close still reads something alive. Reads and writes like the plain
// value (`Comx1->FlowBug = true`, `if (Comx1->FlowBug)`).
template <class T>
class TSharedProperty {
public:
    explicit TSharedProperty(T initial) : value_(std::make_shared<std::atomic<T>>(initial)) {}
    TSharedProperty(const TSharedProperty&) = delete;
    TSharedProperty& operator=(const TSharedProperty& other) { return *this = other.Get(); }
    TSharedProperty& operator=(T value) {
        value_->store(value);
        return *this;
    }
    operator T() const { return Get(); }
    T Get() const { return value_->load(); }
    std::shared_ptr<const std::atomic<T>> Shared() const { return value_; }

private:
    std::shared_ptr<std::atomic<T>> value_;
};

class TComx;
class TCommThread;
class TSendThread;

namespace comx_detail {
struct Session;
} // namespace comx_detail

class TComx : public TComponent {
public:
    explicit TComx(TComponent* Owner);
    ~TComx() override;

    TComx(const TComx&) = delete;
    TComx& operator=(const TComx&) = delete;

    // Published properties: stored values, read where the operations say; the two that the
    // send thread reads are shared with it.
    BYTE Port = 1;
    DWORD BaudRate = 0;
    TCommBaudRateStd BaudRateStd = cbr9600;
    TCommByteSize ByteSize = cbs8;
    TCommParity Parity = cpNone;
    TCommStopBits StopBits = csb1;
    TSharedProperty<TCommFlowControls> FlowControls{TCommFlowControls{cfRtsCts}};
    DWORD QueueIn = 4096;
    DWORD QueueOut = 4096;
    WORD QueXonLim = 1024;
    WORD QueXoffLim = 3072;
    TSharedProperty<bool> FlowBug{false};
    TCommEvents Events{};

    TCommReceiveEvent OnCommReceive;
    TNotifyEvent OnCommTransmit;
    TCommReceiveEvent OnCommEvent;
    // Raised when a read, write or wait on the open port fails because its device is gone
    // (EIO, ENXIO, ENODEV, a hang-up). At most once per Open, on the window's thread: the
    // call is queued there (TThread::Queue bound to this component, so it is dropped if the
    // component is destroyed first, and also when the port was closed meanwhile).
    // While assigned, that failure is not also shown through the application's exception
    // display. Unassigned, a write that meets it (the send thread's) is shown there, as any
    // failed call; a wait or a read that meets it is silent, as a hang-up always was. Either
    // way Read returns 0 then, and the worker thread that met it has ended; the port stays
    // open until Close. The handler may Close and then Open the same device afresh.
    TLineLostEvent OnLineLost;

    void Open();
    void Close();
    DWORD Read(void* buffer, DWORD size);
    int Getch();
    // Queues size bytes for the send thread. Raises "送信データ長が長すぎます." when size is
    // above QueueOut or above the buffers Open made, and "送信バッファに空きがありません."
    // (queueing none of them) when it has found no room for a second in which nothing left.
    void Write(const void* data, DWORD size);
    void Puts(const AnsiString& text);
    void Putch(char c);
    void SendBreak();
    void SetParameters(DWORD baudRate, TCommByteSize byteSize, TCommParity parity, TCommStopBits stopBits,
                       TCommFlowControls flowControls);
    void SetDtr(bool on);
    void SetRts(bool on);
    bool isDsr();
    bool isCts();
    bool isRing();
    bool isRlsd();
    void RxPurge();
    void TxPurge();
    void SetDcb();
    static DWORD BaudToBps(TCommBaudRateStd value);
    static DWORD EventsToMask(TCommEvents events);

    bool IsOpen() const { return FHandle.load() != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return FHandle.load(); }
    // Bytes queued by Write that have not yet left: still in the fill buffer, in the send
    // block being written, or in the driver's output queue; 0 exactly when all have left,
    // and when closed. A caller about to Close, which discards them, waits for 0 first.
    DWORD OutPending() const;
    // Milliseconds for which bytes have been waiting to leave while the CTS output handshake
    // (cfRtsCts, as applied by the last SetDcb) is on and CTS is off; 0 when nothing waits,
    // when CTS is on, when the handshake is off, and when closed. Counted from Open or from
    // the last call that found the line not held, so call it regularly (the window's 10 ms
    // tick does): it is then accurate to the calling period. Cheap: the driver's queue and
    // the modem lines are read, nothing waits. Window's thread (the thread that opens).
    std::uint32_t TxHeldMs() const;
    // Bytes waiting in the driver's input queue (0 when closed): a Read of at most this many
    // returns at once, while a Read with nothing waiting waits for its time-out.
    DWORD InPending();

    virtual void DoCommReceive();
    virtual void DoCommTransmit();
    virtual void DoCommEvent(DWORD bits);

private:
    bool ModemLine(DWORD bit);
    void ReleaseAfterFailedOpen();

    // Read by the worker threads at each use, written by Open and Close on the caller's
    // thread: one value, atomic so that the threads see it whole.
    std::atomic<HANDLE> FHandle{INVALID_HANDLE_VALUE};
    DWORD FEventMask = 0;
    OVERLAPPED FReadOs{};
    // The CTS output handshake as the last SetDcb applied it.
    bool FCtsFlow = false;
    // Start of the current held stretch for TxHeldMs (GetTickCount).
    mutable DWORD FHeldFrom = 0;
    // What this Open made, shared with its threads; null when closed.
    std::shared_ptr<comx_detail::Session> FSession;
    // Sessions closed by a handler on their own event thread, which may still run in the
    // component: the destructor waits for them.
    std::vector<std::shared_ptr<comx_detail::Session>> FClosedInside;
};

// No design environment here: registration on the palette page "User" has nothing to do.
void Register();
