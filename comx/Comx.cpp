#include "comx/Comx.h"

#include <algorithm>
#include <cstring>

#include "comx/CommThreads.h"

using namespace comx_detail;

namespace {

[[noreturn]] void RaiseLastError() { throw ECommError(SysErrorMessage(GetLastError())); }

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
}

DWORD TComx::BaudToBps(TCommBaudRateStd value) {
    auto ordinal = static_cast<std::int8_t>(value); // read as signed, as the byte is stored
    if (ordinal < 0 || ordinal > 14) return 9600;
    return kRates[ordinal];
}

DWORD TComx::EventsToMask(TCommEvents events) { return events.ToBits(); }

void TComx::Open() {
    // 1.
    if (IsOpen()) return;
    // 2. "COM?" with the port digit: '0' + Port, so only ports 1 to 9 are names.
    char name[] = "COM?";
    name[3] = static_cast<char>('0' + Port);
    // 3.
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) RaiseLastError();
    FHandle = handle;
    try {
        // 4.
        FEventMask = EventsToMask(Events);
        DWORD mask = FEventMask | EV_RXCHAR;
        if (OnCommTransmit) mask |= EV_TXEMPTY;
        if (!SetCommMask(handle, mask)) RaiseLastError();
        // 5.
        if (!SetupComm(handle, QueueIn, QueueOut)) RaiseLastError();
        // 6.
        if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
            RaiseLastError();
        // 7. A read returns at once with what waits, or, when nothing does, waits up to a
        //    second for the count asked (milliseconds).
        COMMTIMEOUTS timeouts;
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 1000;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 1000;
        if (!SetCommTimeouts(handle, &timeouts)) RaiseLastError();
        // 8.
        if (BaudRate == 0) BaudRate = BaudToBps(BaudRateStd);
        // 9.
        SetDcb();
        // 10.
        FReadOs.Offset = 0;
        FReadOs.OffsetHigh = 0;
        FReadOs.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (FReadOs.hEvent == nullptr) RaiseLastError();
        // 11. The event thread first, then the send thread.
        FCommLink = std::make_shared<ThreadLink>();
        FCommThread = new TCommThread(this, FCommLink);
        std::shared_ptr<SendState> send;
        FSendThread = new TSendThread(this, send);
        FSend = std::move(send);
    } catch (...) {
        ReleaseAfterFailedOpen();
        throw;
    }
}

// Undoes a half-done Open so that the component is closed again and a later Open starts
// afresh. The error being raised is already in its exception; failures here are ignored.
void TComx::ReleaseAfterFailedOpen() {
    HANDLE handle = FHandle;
    if (FCommLink) FCommLink->Stop = true;
    SetCommMask(handle, 0); // ends the event thread's wait, if it runs
    if (FCommLink) FCommLink->LeftLoop.Wait();
    if (FReadOs.hEvent) CloseHandle(FReadOs.hEvent);
    FReadOs.hEvent = nullptr;
    CloseHandle(handle);
    FHandle = INVALID_HANDLE_VALUE;
    FCommLink.reset();
    FSend.reset();
    FCommThread = nullptr;
    FSendThread = nullptr;
}

void TComx::Close() {
    // 1.
    if (!IsOpen()) return;
    HANDLE handle = FHandle;
    // 2. The threads may have freed themselves already (a worker ended by an error), so
    //    the request goes through the blocks they share with the component.
    if (FCommLink) FCommLink->Stop = true;
    if (FSend) FSend->RequestStop();
    // 3. Ends the event thread's pending wait, with no bits.
    if (!SetCommMask(handle, 0)) RaiseLastError();
    // 4. Nothing is released while a thread can still use it. On the event thread itself
    //    (Close from a handler) that thread is not waited for: it ends after this pass.
    if (FCommLink && TCommThread::Current() != FCommLink.get()) FCommLink->LeftLoop.Wait();
    if (FSend) {
        FSend->LeftLoop.Wait();
        std::lock_guard lock(FSend->SendLock);
        FSend->A = {};
        FSend->B = {};
        FSend->Released = true;
    }
    // 5. Bytes not yet sent or read are discarded.
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) RaiseLastError();
    // 6.
    if (FReadOs.hEvent) {
        if (!CloseHandle(FReadOs.hEvent)) RaiseLastError();
        FReadOs.hEvent = nullptr;
    }
    if (FSend && FSend->WriteOs.hEvent) {
        if (!CloseHandle(FSend->WriteOs.hEvent)) RaiseLastError();
        FSend->WriteOs.hEvent = nullptr;
    }
    if (!CloseHandle(handle)) RaiseLastError();
    // 7.
    FHandle = INVALID_HANDLE_VALUE;
    if (FSend && FSend->StopEvent) {
        CloseHandle(FSend->StopEvent); // the component's own; nothing to report
        FSend->StopEvent = nullptr;
    }
    FCommLink.reset();
    FSend.reset();
    FCommThread = nullptr;
    FSendThread = nullptr;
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
    bool xonxoff = FlowControls.Contains(cfXonXoff);
    dcb.fOutX = xonxoff;
    dcb.fInX = xonxoff;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (FlowControls.Contains(cfDtrDsr)) {
        dcb.fOutxDsrFlow = 1;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    } else {
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    }
    if (FlowControls.Contains(cfRtsCts)) {
        dcb.fOutxCtsFlow = 1;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        dcb.fOutxCtsFlow = 0;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }
    dcb.fParity = 1;
    dcb.fBinary = 1;
    if (!SetCommState(handle, &dcb)) RaiseLastError();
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
    COMSTAT stat;
    ClearCommError(handle, &errors, &stat);
    DWORD count = 0;
    if (ReadFile(handle, buffer, size, &count, &FReadOs)) return count;
    if (GetLastError() != ERROR_IO_PENDING) RaiseLastError();
    // The serial layer completes reads at once with these time-outs; should one pend, its
    // completion is awaited on the read event rather than polled.
    while (!GetOverlappedResult(handle, &FReadOs, &count, TRUE)) {
        if (GetLastError() != ERROR_IO_INCOMPLETE) {
            ClearCommError(handle, &errors, &stat);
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
    if (size > QueueOut) throw ECommError("送信データ長が長すぎます.");
    if (!IsOpen() || size == 0) return;
    std::shared_ptr<SendState> s = FSend;
    if (!s) return; // never queue into buffers that do not exist
    {
        // Blocks the caller, without pumping messages, until the fill buffer has room: no
        // handler can be entered meanwhile.
        std::unique_lock lock(s->SendLock);
        s->Changed.wait(
            lock, [&] { return s->Stop || s->Released || s->Ended || s->Fill->Count + size <= QueueOut; });
        // Close came first, or the send thread was ended by an error: the bytes would be
        // discarded anyway.
        if (s->Stop || s->Released || s->Fill->Count + size > QueueOut) return;
        std::memcpy(s->Fill->Data.get() + s->Fill->Count, data, size);
        s->Fill->Count += size;
    }
    s->Changed.notify_all();
}

DWORD TComx::OutPending() {
    if (!IsOpen()) return 0;
    std::shared_ptr<SendState> s = FSend;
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
    if (FlowControls.Contains(cfDtrDsr) || !IsOpen()) return;
    EscapeCommFunction(FHandle, on ? SETDTR : CLRDTR);
}

void TComx::SetRts(bool on) {
    if (FlowControls.Contains(cfRtsCts) || !IsOpen()) return;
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
    DWORD errors = 0;
    COMSTAT stat;
    // Line errors (overrun, parity, framing) are cleared here and reported nowhere.
    ClearCommError(FHandle, &errors, &stat);
    if (stat.cbInQue > 0 && OnCommReceive) OnCommReceive(this, stat.cbInQue);
    ClearCommError(FHandle, &errors, &stat);
}

void TComx::DoCommTransmit() {
    if (IsOpen() && OnCommTransmit) OnCommTransmit(this);
}

void TComx::DoCommEvent(DWORD bits) {
    if (IsOpen() && OnCommEvent) OnCommEvent(this, bits & FEventMask);
}

void Register() {}
