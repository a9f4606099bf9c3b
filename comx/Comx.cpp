#include "comx/Comx.h"

#include <algorithm>
#include <cstring>

#include "comx/CommThreads.h"
#include "winapi/Errors.h"
#include "winapi/PortName.h"

namespace comx_detail {

void RaiseLastError() {
    const DWORD code = GetLastError();
    // The layer's own text: it names the device where it knows it, as a lost line needs.
    AnsiString text = winapi::ErrorText(code);
    if (winapi::IsLineLost(code)) throw ELineLost(std::move(text));
    throw ECommError(std::move(text));
}

} // namespace comx_detail

using namespace comx_detail;

namespace {

const char kTooLong[] = "送信データ長が長すぎます.";
const char kNoRoom[] = "送信バッファに空きがありません.";
const char kNoStop[] = "通信スレッドが停止しません.";
// How long a Write waits for room while nothing leaves before it gives up.
constexpr auto kNoRoomWait = std::chrono::milliseconds(1000);
// How long Close waits for the worker threads to stop: the send thread's longest step, a
// write handed to the port, ends within the write time-out of 1 s that Open sets.
constexpr auto kStopLimit = std::chrono::seconds(5);

constexpr DWORD kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                            19200, 38400, 56000, 57600, 115200, 128000, 256000};

} // namespace

TComx::TComx(TComponent* Owner) : TComponent(Owner) {}

TComx::~TComx() {
    try {
        Close();
    } catch (const std::exception&) {
        // A destructor cannot report; the handles that could not be closed go with the process.
    }
    // A handler that closed its own port may still run in the component, as may one whose
    // Close failed: nothing is freed before it has returned. Only the handler's own thread
    // (a handler deleting the component) is not waited for.
    if (FSession) {
        FSession->Owner.Detach();
        FSession->Owner.WaitOthersOut(Clock::time_point::max());
    }
    for (const std::shared_ptr<Session>& s : FClosedInside) s->Owner.WaitOthersOut(Clock::time_point::max());
}

DWORD TComx::BaudToBps(TCommBaudRateStd value) {
    auto ordinal = static_cast<std::int8_t>(value); // read as signed, as the byte is stored
    if (ordinal < 0 || ordinal > 14) return 9600;
    return kRates[ordinal];
}

// The event bits are the enumerators' ordinals: bit n for ordinal n.
static_assert(EV_RXCHAR == 1u << evRxChar && EV_RXFLAG == 1u << evRxFlag && EV_TXEMPTY == 1u << evTxEmpty &&
              EV_CTS == 1u << evCts && EV_DSR == 1u << evDsr && EV_RLSD == 1u << evRlsd &&
              EV_BREAK == 1u << evBreak && EV_ERR == 1u << evErr && EV_RING == 1u << evRing &&
              EV_PERR == 1u << evPerr && EV_RX80FULL == 1u << evRx80full && EV_EVENT1 == 1u << evEvent1 &&
              EV_EVENT2 == 1u << evEvent2);

DWORD TComx::EventsToMask(TCommEvents events) { return events.ToBits(); }

void TComx::Open() {
    if (IsOpen()) return; // nothing is re-applied, no threads are started
    // The device "COMn" of the port number (from COM10 on as Windows spells it).
    const std::string name = winapi::PortName(Port);
    // Exclusive, overlapped.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) RaiseLastError();
    // Sessions closed from inside their handlers whose threads have left the component.
    std::erase_if(FClosedInside, [](const std::shared_ptr<Session>& s) { return !s->Owner.AnyoneInside(); });
    auto session = std::make_shared<Session>(this, handle, FlowBug.Shared(), FlowControls.Shared());
    FSession = session;
    FHandle = handle;
    try {
        // Events to watch: the chosen ones, received characters, and an empty output queue
        // only when someone listens for it now.
        FEventMask = EventsToMask(Events);
        DWORD mask = FEventMask | EV_RXCHAR;
        if (OnCommTransmit) mask |= EV_TXEMPTY;
        if (!SetCommMask(handle, mask)) RaiseLastError();
        // Driver queues, emptied.
        if (!SetupComm(handle, QueueIn, QueueOut)) RaiseLastError();
        if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            RaiseLastError();
        // Time-outs: a read returns at once with what waits, or, when nothing does, waits up
        // to a second for the count asked; a write gives up after a second (milliseconds).
        COMMTIMEOUTS timeouts;
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 1000;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 1000;
        if (!SetCommTimeouts(handle, &timeouts)) RaiseLastError();
        // Line settings, the standard rate standing in for a BaudRate of 0.
        if (BaudRate == 0) BaudRate = BaudToBps(BaudRateStd);
        SetDcb();
        // The read event.
        FReadOs.Offset = 0;
        FReadOs.OffsetHigh = 0;
        FReadOs.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (FReadOs.hEvent == nullptr) RaiseLastError();
        // The stop event, which ends the threads' waits in the serial layer.
        session->StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (session->StopEvent == nullptr) RaiseLastError();
        // The event thread's wait event.
        session->WaitEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (session->WaitEvent == nullptr) RaiseLastError();
        session->MakeSendBuffers(QueueOut);
        // The threads: the event thread first, then the send thread. They free themselves.
        FHeldFrom = GetTickCount();
        session->Placement = CpuPlacement::ForCaller();
        new TCommThread(session);
        session->EventThreadStarted = true;
        new TSendThread(session);
        session->SendThreadStarted = true;
    } catch (...) {
        ReleaseAfterFailedOpen();
        throw;
    }
}

// Undoes a half-done Open so that the component is closed again and a later Open starts
// afresh. The error being raised is already in its exception; what fails here is shown
// through the application's exception display, and nothing is waited for without a bound.
void TComx::ReleaseAfterFailedOpen() {
    const std::shared_ptr<Session> s = std::move(FSession);
    const HANDLE handle = FHandle;
    const auto report = [this] {
        try {
            RaiseLastError();
        } catch (...) {
            vcl::ReportException(this, std::current_exception());
        }
    };
    const auto deadline = Clock::now() + kStopLimit;
    s->Owner.Detach();
    s->RequestStop();
    // Clearing the mask ends the event thread's wait; if it cannot be cleared, closing the
    // handle ends it (the wait fails, and the thread, asked to stop, ends quietly).
    const bool woken = SetCommMask(handle, 0) != FALSE;
    if (!woken) report();
    // A thread that has not stopped keeps its placement; it goes with the session.
    const auto eventThreadOut = [&] {
        if (!s->EventThreadStarted || s->EventLeft.WaitUntil(deadline)) s->Placement.reset();
        else vcl::ReportException(this, std::make_exception_ptr(ECommError(kNoStop)));
    };
    if (woken) eventThreadOut();
    if (FReadOs.hEvent) CloseHandle(FReadOs.hEvent);
    FReadOs.hEvent = nullptr;
    CloseHandle(handle);
    FHandle = INVALID_HANDLE_VALUE;
    if (!woken) eventThreadOut();
}

void TComx::Close() {
    if (!IsOpen()) return;
    const std::shared_ptr<Session> s = FSession;
    const HANDLE handle = FHandle;
    // Stop requests, through the session: the threads may have ended already (a worker
    // ended by an error).
    s->RequestStop();
    // Clearing the mask ends the event thread's pending wait, with no bits.
    if (!SetCommMask(handle, 0)) RaiseLastError();
    // From here on no event of this Open reaches the owner.
    s->Owner.Detach();
    // Nothing is released while a thread can still use it. On the event thread itself
    // (Close from a handler) that thread is not waited for: it ends after this pass, and
    // the destructor waits for it should the component go first.
    const bool onEventThread = Session::Current() == s.get();
    const auto deadline = Clock::now() + kStopLimit;
    if ((!onEventThread && s->EventThreadStarted && !s->EventLeft.WaitUntil(deadline)) ||
        (s->SendThreadStarted && !s->SendLeft.WaitUntil(deadline)) || !s->Owner.WaitOthersOut(deadline))
        throw ECommError(kNoStop);
    if (onEventThread) FClosedInside.push_back(s);
    s->Placement.reset();
    {
        std::lock_guard lock(s->SendLock);
        s->A = {};
        s->B = {};
        s->Released = true;
    }
    // Bytes not yet sent or read are discarded.
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) RaiseLastError();
    // Handles: the read event, the write event, the port; the first failure stops here.
    if (FReadOs.hEvent) {
        if (!CloseHandle(FReadOs.hEvent)) RaiseLastError();
        FReadOs.hEvent = nullptr;
    }
    if (s->WriteOs.hEvent) {
        if (!CloseHandle(s->WriteOs.hEvent)) RaiseLastError();
        s->WriteOs.hEvent = nullptr;
    }
    if (!CloseHandle(handle)) RaiseLastError();
    FHandle = INVALID_HANDLE_VALUE;
    if (s->StopEvent) {
        CloseHandle(s->StopEvent); // the component's own; nothing to report
        s->StopEvent = nullptr;
    }
    // Also on the event thread itself: its wait has returned (it is in this pass), and with
    // the stop request it leaves its loop without waiting again. Closed here, nothing of
    // this layer is left for that thread to release as it frees itself, perhaps while the
    // process exits.
    if (s->WaitEvent) {
        CloseHandle(s->WaitEvent); // the same
        s->WaitEvent = nullptr;
    }
    FSession.reset();
}

void TComx::SetDcb() {
    if (!IsOpen()) return;
    HANDLE handle = FHandle;
    DCB dcb;
    if (!GetCommState(handle, &dcb)) RaiseLastError();
    dcb.BaudRate = BaudRate;
    dcb.ByteSize = static_cast<BYTE>(ByteSize + 4);
    dcb.Parity = Parity;
    dcb.StopBits = StopBits;
    dcb.XonLim = QueXonLim;
    dcb.XoffLim = static_cast<WORD>(static_cast<WORD>(QueueIn) - QueXoffLim);
    const TCommFlowControls flow = FlowControls;
    bool xonxoff = flow.Contains(cfXonXoff);
    dcb.fOutX = xonxoff;
    dcb.fInX = xonxoff;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (flow.Contains(cfDtrDsr)) {
        dcb.fOutxDsrFlow = 1;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    } else {
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    }
    if (flow.Contains(cfRtsCts)) {
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fOutxCtsFlow = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fParity = 1;
    dcb.fBinary = 1;
    if (!SetCommState(handle, &dcb)) RaiseLastError();
    FCtsFlow = dcb.fOutxCtsFlow != 0;
}

void TComx::SetParameters(DWORD baudRate, TCommByteSize byteSize, TCommParity parity, TCommStopBits stopBits,
                          TCommFlowControls flowControls) {
    BaudRate = baudRate;
    ByteSize = byteSize;
    Parity = parity;
    StopBits = stopBits;
    FlowControls = flowControls;
    SetDcb();
}

DWORD TComx::Read(void* buffer, DWORD size) {
    if (!IsOpen()) return 0;
    HANDLE handle = FHandle;
    DWORD errors = 0;
    // Clears the line errors; how full the queue is does not matter here.
    ClearCommError(handle, &errors, nullptr);
    DWORD count = 0;
    // A read that completed at once left the event set; a later one that pends must not look done.
    ResetEvent(FReadOs.hEvent);
    if (ReadFile(handle, buffer, size, &count, &FReadOs)) return count;
    if (GetLastError() != ERROR_IO_PENDING) {
        try {
            RaiseLastError();
        } catch (const ELineLost& lost) {
            // A read of a hung-up line has always returned nothing, and still does.
            FSession->LineLost(lost.Message());
            return 0;
        }
    }
    // The serial layer completes reads at once with these time-outs; should one pend, its
    // completion is awaited on the read event rather than polled.
    while (!GetOverlappedResult(handle, &FReadOs, &count, TRUE)) {
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            ClearCommError(handle, &errors, nullptr);
            break;
        }
    }
    return count;
}

int TComx::Getch() {
    BYTE c = 0;
    return Read(&c, 1) == 1 ? c : -1;
}

void TComx::Write(const void* data, DWORD size) {
    if (size > QueueOut) throw ECommError(kTooLong);
    if (!IsOpen() || size == 0) return;
    const std::shared_ptr<Session> s = FSession;
    if (!s) return;
    {
        std::unique_lock lock(s->SendLock);
        // The buffers in use were made by Open, perhaps before QueueOut grew.
        if (size > s->Capacity) throw ECommError(kTooLong);
        // Blocks the caller, without pumping messages, until the fill buffer has room: no
        // handler can be entered meanwhile. Close ends the wait: the bytes would be
        // discarded anyway; a send thread ended by a failed call ends it with that failure.
        for (;;) {
            if (s->Stop || s->Released) return;
            if (s->Ended) {
                if (s->EndReason.empty()) return; // a lost line, told through OnLineLost
                throw ECommError(s->EndReason);
            }
            if (s->Fill->Count + size <= s->Capacity) break;
            const auto deadline = Clock::time_point(Clock::duration(s->LastMoved.load())) + kNoRoomWait;
            if (Clock::now() >= deadline) throw ECommError(kNoRoom); // nothing has left for a second
            s->Changed.wait_until(lock, deadline);
        }
        // Nothing queued and nothing being sent: the bytes go to the port from here, without
        // waking the send thread (one hand-over less before the far end hears them). The
        // send lock keeps them in their place against the send thread's blocks.
        if (s->Fill->Count == 0 && s->InFlight == 0 && !s->DirectPending && s->WriteAtOnce(data, size)) {
            const bool left = s->DirectPending || s->DirectFailure;
            lock.unlock();
            if (left) s->Changed.notify_all(); // the send thread takes them over
            return;
        }
        std::memcpy(s->Fill->Data.get() + s->Fill->Count, data, size);
        s->Fill->Count += size;
    }
    s->Changed.notify_all();
}

DWORD TComx::OutPending() const {
    if (!IsOpen()) return 0;
    const std::shared_ptr<Session> s = FSession;
    DWORD pending = 0, inFlight = 0;
    // Read along the bytes' way (fill buffer, send block, driver) so that a byte moving on
    // between two reads is still seen. A send block being written may already be in the
    // driver's count (an overlapped write pending there), so the two are not added.
    if (s) {
        bool ended = false;
        {
            std::lock_guard lock(s->SendLock);
            // Once the send thread has ended nothing queued will leave: it is not pending.
            ended = s->Released || s->Ended;
            if (!ended) pending += s->Fill->Count;
        }
        if (!ended) inFlight = s->InFlight.load();
    }
    DWORD errors = 0;
    COMSTAT stat{};
    const DWORD driver = ClearCommError(FHandle, &errors, &stat) ? stat.cbOutQue : 0;
    return pending + std::max(inFlight, driver);
}

std::uint32_t TComx::TxHeldMs() const {
    const DWORD now = GetTickCount();
    DWORD modem = 0;
    const bool held = IsOpen() && FCtsFlow && OutPending() > 0 && GetCommModemStatus(FHandle, &modem) &&
                      (modem & MS_CTS_ON) == 0;
    if (!held) {
        FHeldFrom = now;
        return 0;
    }
    return now - FHeldFrom;
}

DWORD TComx::InPending() {
    if (!IsOpen()) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(FHandle, &errors, &stat) ? stat.cbInQue : 0;
}

void TComx::Puts(const AnsiString& text) { Write(text.data(), static_cast<DWORD>(text.size())); }

void TComx::Putch(char c) { Write(&c, 1); }

void TComx::SendBreak() {
    if (!IsOpen()) return;
    HANDLE handle = FHandle;
    if (!SetCommBreak(handle)) RaiseLastError();
    // The caller is blocked for the break's 500 ms (no message pumping); the loop only
    // covers a sleep that ends early or a tick that has not yet moved on.
    const DWORD start = GetTickCount();
    for (DWORD elapsed; (elapsed = GetTickCount() - start) < 500;) Sleep(500 - elapsed);
    if (!ClearCommBreak(handle)) RaiseLastError();
}

void TComx::SetDtr(bool on) {
    if (FlowControls.Get().Contains(cfDtrDsr) || !IsOpen()) return;
    EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR);
}

void TComx::SetRts(bool on) {
    if (FlowControls.Get().Contains(cfRtsCts) || !IsOpen()) return;
    EscapeCommFunction(FHandle, on ? SETRTS : CLRRTS);
}

bool TComx::ModemLine(DWORD bit) {
    if (!IsOpen()) return false;
    DWORD status = 0;
    return GetCommModemStatus(FHandle, &status) && (status & bit) != 0;
}

bool TComx::isDsr() { return ModemLine(MS_DSR_ON); }
bool TComx::isCts() { return ModemLine(MS_CTS_ON); }
bool TComx::isRing() { return ModemLine(MS_RING_ON); }
bool TComx::isRlsd() { return ModemLine(MS_RLSD_ON); }

void TComx::RxPurge() {
    if (IsOpen() && !PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR)) RaiseLastError();
}

void TComx::TxPurge() {
    if (IsOpen() && !PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR)) RaiseLastError();
}

void TComx::DoCommReceive() {
    if (!IsOpen()) return;
    // The handler may close the port and have the component deleted: afterwards only the
    // session, held here, is looked at, and a closed port is left alone.
    const std::shared_ptr<Session> s = FSession;
    DWORD errors = 0;
    COMSTAT stat{};
    // Line errors (overrun, parity, framing) are cleared here and reported nowhere.
    if (ClearCommError(s->Handle, &errors, &stat) && stat.cbInQue > 0 && OnCommReceive)
        OnCommReceive(this, stat.cbInQue);
    if (s->Owner.Attached()) ClearCommError(s->Handle, &errors, nullptr);
}

void TComx::DoCommTransmit() {
    if (IsOpen() && OnCommTransmit) OnCommTransmit(this);
}

void TComx::DoCommEvent(DWORD bits) {
    if (IsOpen() && OnCommEvent) OnCommEvent(this, bits & FEventMask);
}

void Register() {}
