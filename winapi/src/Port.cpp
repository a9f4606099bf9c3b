#include "Port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "InjectionPoint.h"
#include "LastError.h"
#include "LineTraceLog.h"

namespace winapi::detail {

namespace {
// How long closing a port waits for the calls still inside it to leave.
constexpr auto kCallsOutLimit = std::chrono::seconds(5);
} // namespace

Port::Port(std::string p, std::unique_ptr<Device> d) : path(std::move(p)), device(std::move(d)) {}

Port::~Port() = default;

BOOL Port::OnClose() {
    std::unique_lock lock(m);
    closed = true;
    FinishWait(ERROR_OPERATION_ABORTED, 0);
    WakeAll();
    device->WakeWaiters(*this);
    // Every call blocked on this port has been woken and fails; wait until they are out
    // before the device goes, so that none of them touches a closed descriptor. They leave
    // at once; should one not, the close fails and may be tried again (the port stays
    // closed to every other call meanwhile).
    if (!idle.wait_for(lock, kCallsOutLimit, [this] { return busy == 0; })) return Fail(ERROR_SEM_TIMEOUT);
    lock.unlock();
    device->Close(*this);
    TraceClose();
    return TRUE;
}

void Port::Post(DWORD events, DWORD errors) {
    lineErrors |= errors;
    pending |= events & mask;
    // An event outside the mask ends no wait.
    if ((events & mask) != 0) eventWake.Set();
}

void Port::Changed() {
    ++changes;
    changeWake.Set();
}

void Port::AddInput(const BYTE* data, std::size_t size) {
    std::size_t take = std::min(size, InputRoom());
    // Bytes beyond the input queue are lost as a driver loses them, and said so.
    if (take < size) lineErrors |= CE_RXOVER;
    in.insert(in.end(), data, data + take);
    if (take > 0) {
        rxUnreported = true;
        eventWake.Set();
        readWake.Set();
    }
}

DWORD Port::LookForEvents(unsigned generation, DWORD& events, DWORD& error, int& lostErrno) {
    if (closed) {
        error = ERROR_OPERATION_ABORTED;
        return WAIT_FAILED;
    }
    if (generation != maskGeneration) {
        events = 0;
        return WAIT_OBJECT_0;
    }
    eventWake.Clear();
    // Input is pulled when the wait saw it readable: asking the device first would cost a
    // call each pass, and what it holds makes that wait return at once.
    if (inputReadable) device->PullInput(*this);
    events = pending & mask;
    // EV_RXCHAR means "characters arrived since the last report", not "characters are
    // waiting": bytes already reported do not wake the waiter again.
    if (rxUnreported && (mask & EV_RXCHAR) != 0) events |= EV_RXCHAR;
    if (events != 0) {
        pending &= ~events;
        if (events & EV_RXCHAR) rxUnreported = false;
        return WAIT_OBJECT_0;
    }
    // Reported after the events that came before it, the last bytes included.
    if (int lost = device->Lost()) {
        lostErrno = lost;
        error = ERROR_DEVICE_REMOVED;
        return WAIT_FAILED;
    }
    return WAIT_TIMEOUT;
}

void Port::FinishWait(DWORD status, DWORD events) {
    if (waiting.ov == nullptr) return;
    OVERLAPPED* ov = waiting.ov;
    *waiting.events = events;
    waiting = {};
    ov->InternalHigh = 0;
    ov->Internal = status;
    if (auto event = FindEvent(ov->hEvent)) {
        event->Bind({});
        event->Set();
    }
}

void Port::Advance(const int* fds, int count, std::int64_t deadline) {
    std::unique_lock lock(m);
    if (closed) return;
    ++busy; // a close waits until this waiter is out
    std::vector<int> watched(fds, fds + count);
    const std::size_t own = watched.size();
    watched.push_back(-1); // the port's wake-up flag
    watched.push_back(-1); // the device's input
    for (;;) {
        if (waiting.ov == nullptr) break;
        DWORD events = 0, error = 0;
        int lost = 0;
        const DWORD look = LookForEvents(waiting.generation, events, error, lost);
        if (look != WAIT_TIMEOUT) {
            FinishWait(look == WAIT_OBJECT_0 ? ERROR_SUCCESS : error, events);
            break;
        }
        const int left = MsLeft(deadline);
        if (left == 0) break;
        watched[own] = eventWake.Arm();
        watched[own + 1] = InputRoom() > 0 ? device->InputFd() : -1;
        lock.unlock();
        const int woke = PollWaitAny(watched.data(), static_cast<int>(watched.size()), left);
        lock.lock();
        eventWake.Disarm();
        if (woke == static_cast<int>(own + 1)) inputReadable = true;
        if (woke >= 0 && woke < static_cast<int>(own)) break; // another of the waiter's events
    }
    if (--busy == 0) idle.notify_all();
}

void Port::WakeAll() {
    eventWake.Set();
    readWake.Set();
    writeWake.Set();
    changeWake.Set();
}

PortRef::PortRef(HANDLE handle) : port_(std::dynamic_pointer_cast<Port>(Find(handle))) {
    if (!port_) return;
    bool closed;
    {
        std::lock_guard lock(port_->m);
        closed = port_->closed;
        if (!closed) ++port_->busy;
    }
    // Dropped outside the lock: this may be the last reference to the port and its mutex.
    if (closed) port_.reset();
}

PortRef::~PortRef() {
    if (!port_) return;
    std::lock_guard lock(port_->m);
    if (--port_->busy == 0) port_->idle.notify_all();
}

namespace {

// The device map: COMn is whatever the environment variable COMn names, else the n-th
// on-board serial port. n counts from 1 without a leading zero, up to 255 as on Windows;
// "\\.\COMn", the form Windows needs from COM10 on, names the same port.
bool MapDevice(const std::string& name, std::string& device) {
    std::string_view com = name;
    if (com.starts_with("\\\\.\\")) com.remove_prefix(4);
    if (com.size() < 4 || com.size() > 6 || !com.starts_with("COM") || com[3] == '0') return false;
    int n = 0;
    for (char c : com.substr(3)) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    if (const char* mapped = std::getenv(std::string(com).c_str()); mapped != nullptr && *mapped != '\0') {
        device = mapped;
    } else {
        device = "/dev/ttyS" + std::to_string(n - 1);
    }
    return true;
}

} // namespace

HANDLE OpenPort(const std::string& name) {
    std::string path;
    if (!MapDevice(name, path)) {
        FailOpen(ERROR_FILE_NOT_FOUND, ENOENT, name);
        return INVALID_HANDLE_VALUE;
    }
    DCB initial;
    std::unique_ptr<Device> device = OpenDevice(path, initial);
    if (!device) return INVALID_HANDLE_VALUE;
    auto port = std::make_shared<Port>(path, std::move(device));
    port->dcb = initial;
    port->device->Attached(port);
    TracePortOpened();
    return Insert(port);
}

void SetWindowsDefaults(DCB& dcb) {
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = 1;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

} // namespace winapi::detail

using namespace winapi::detail;

namespace {

// Each call on a port starts with this: the injected failure a test planned, or the port.
// Marks an overlapped operation done and sets its event.
void Complete(OVERLAPPED* ov, DWORD status, DWORD count) {
    if (ov == nullptr) return;
    ov->Internal = status;
    ov->InternalHigh = count;
    if (ov->hEvent) SetEvent(ov->hEvent);
}

#define PORT_CALL(name, handle)                                                                              \
    if (DWORD injected = INJECTED(name)) return Fail(injected);                                              \
    PortRef port(handle);                                                                                    \
    if (!port) return Fail(ERROR_INVALID_HANDLE)

} // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (DWORD injected = INJECTED("CreateFileA")) {
        std::string name = lpFileName ? lpFileName : "";
        std::string path;
        FailOpen(injected, 0, MapDevice(name, path) ? path : name);
        return INVALID_HANDLE_VALUE;
    }
    // Serial devices are opened existing, for both directions, not shared: anything else
    // is a use this layer does not offer.
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING || dwShareMode != 0 ||
        (dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenPort(lpFileName);
}

BOOL SetCommMask(HANDLE hFile, DWORD dwEvtMask) {
    PORT_CALL("SetCommMask", hFile);
    std::lock_guard lock(port->m);
    port->mask = dwEvtMask;
    port->pending &= dwEvtMask;
    // As on Windows, setting the mask completes a pending WaitCommEvent with no bits.
    ++port->maskGeneration;
    port->FinishWait(ERROR_SUCCESS, 0);
    port->eventWake.Set();
    port->device->MaskSet(*port);
    return TRUE;
}

BOOL WaitCommEvent(HANDLE hFile, LPDWORD lpEvtMask, LPOVERLAPPED lpOverlapped) {
    PORT_CALL("WaitCommEvent", hFile);
    std::unique_lock lock(port->m);
    const bool overlapped = lpOverlapped != nullptr && lpOverlapped->hEvent != nullptr;
    // A wait begun after the mask was cleared ends at once with no bits, as one pending at
    // that moment does: a Close that races with the waiter must not look like a failure.
    if (port->mask == 0) {
        *lpEvtMask = 0;
        if (overlapped) Complete(lpOverlapped, ERROR_SUCCESS, 0);
        return TRUE;
    }
    const unsigned generation = port->maskGeneration;
    if (overlapped) {
        // Windows allows one wait at a time on a port.
        if (port->waiting.ov != nullptr) return Fail(ERROR_INVALID_PARAMETER);
        if (auto event = FindEvent(lpOverlapped->hEvent)) {
            event->Reset();
        } else {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }
    for (;;) {
        DWORD events = 0, error = 0;
        int lost = 0;
        switch (port->LookForEvents(generation, events, error, lost)) {
        case WAIT_OBJECT_0:
            *lpEvtMask = events;
            if (overlapped) Complete(lpOverlapped, ERROR_SUCCESS, 0);
            return TRUE;
        case WAIT_FAILED:
            if (overlapped) lpOverlapped->Internal = error;
            return lost != 0 ? FailLost(lost, port->path) : Fail(error);
        default: break;
        }
        if (overlapped) {
            // Completed later by whoever waits for the event (Port::Advance), by SetCommMask
            // or by the close.
            port->waiting = {lpOverlapped, lpEvtMask, generation};
            lpOverlapped->Internal = ERROR_IO_PENDING;
            lpOverlapped->InternalHigh = 0;
            FindEvent(lpOverlapped->hEvent)->Bind(port->weak_from_this());
            return Fail(ERROR_IO_PENDING);
        }
        PollSet set;
        set.wakes[0] = port->eventWake.Arm();
        // A full input queue stops the pulling; the device's own buffer (and the handshake)
        // holds the rest until the reader makes room.
        if (port->InputRoom() > 0) set.inFd = port->device->InputFd();
        lock.unlock();
        const int woke = PollWait(set, -1);
        lock.lock();
        port->eventWake.Disarm();
        if (woke == 2) port->inputReadable = true;
    }
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    PORT_CALL("SetupComm", hFile);
    if (dwInQueue == 0 || dwOutQueue == 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(port->m);
    port->inQueueSize = dwInQueue;
    port->outQueueSize = dwOutQueue;
    port->device->QueuesSized(*port);
    return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    PORT_CALL("PurgeComm", hFile);
    if (dwFlags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(port->m);
    if (dwFlags & PURGE_RXCLEAR) port->in.clear();
    if (dwFlags & PURGE_RXABORT) {
        ++port->readAborts;
        port->readWake.Set();
    }
    if (dwFlags & PURGE_TXABORT) {
        ++port->writeAborts;
        port->writeWake.Set();
    }
    return port->device->Purge(*port, dwFlags);
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    PORT_CALL("SetCommTimeouts", hFile);
    std::lock_guard lock(port->m);
    port->timeouts = *lpCommTimeouts;
    port->device->TimeoutsSet(*port);
    return TRUE;
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    PORT_CALL("GetCommState", hFile);
    std::lock_guard lock(port->m);
    return port->device->GetState(*port, *lpDCB);
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    PORT_CALL("SetCommState", hFile);
    std::lock_guard lock(port->m);
    if (!port->device->SetState(*port, *lpDCB)) return FALSE;
    port->dcb = *lpDCB;
    // The trace's "open" line: the rate the port runs at from now on.
    if (LineTraceOn() && lpDCB->BaudRate != port->tracedRate) {
        port->tracedRate = lpDCB->BaudRate;
        TraceRate(port->path, lpDCB->BaudRate);
    }
    return TRUE;
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    PORT_CALL("ClearCommError", hFile);
    std::lock_guard lock(port->m);
    // The queue is brought up to date for a caller who asks how full it is.
    if (lpStat) port->device->PullInput(*port);
    if (lpErrors) *lpErrors = port->lineErrors;
    port->lineErrors = 0;
    if (lpStat) {
        *lpStat = COMSTAT{};
        lpStat->cbInQue = static_cast<DWORD>(port->in.size());
        lpStat->cbOutQue = port->device->OutQueue(*port);
    }
    return TRUE;
}

namespace {

// The read deadline and its kind from COMMTIMEOUTS, read as the Windows serial driver
// reads them. With ReadIntervalTimeout = MAXDWORD:
// - both totals 0: return what is there, at once, even nothing;
// - multiplier MAXDWORD, constant set: return what is there, else the first byte to come,
//   or nothing when the constant runs out;
// - other totals: return what is there at once if anything is; only when nothing is, wait
//   for the whole count until the total time-out.
// Otherwise: wait for the whole count until the total time-out (none when it is 0), with
// at most ReadIntervalTimeout ms between two bytes once the first has come.
struct ReadPlan {
    bool atOnce = false;     // return what is there without waiting
    bool anyPresent = false; // return at once if something is there
    bool anyByte = false;    // return as soon as one byte is there
    std::int64_t deadline = -1;
    DWORD interval = 0; // ms allowed between two bytes, 0 for no limit
};

ReadPlan PlanRead(const COMMTIMEOUTS& t, DWORD size) {
    ReadPlan plan;
    std::int64_t total = std::int64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
    if (t.ReadIntervalTimeout == MAXDWORD) {
        if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
            plan.atOnce = true;
            return plan;
        }
        if (t.ReadTotalTimeoutMultiplier == MAXDWORD) {
            plan.anyByte = true;
            total = t.ReadTotalTimeoutConstant;
        } else {
            plan.anyPresent = true;
        }
    } else {
        plan.interval = t.ReadIntervalTimeout;
    }
    if (total > 0 && t.ReadTotalTimeoutConstant != MAXDWORD) plan.deadline = NowMs() + total;
    return plan;
}

} // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    PORT_CALL("ReadFile", hFile);
    auto* out = static_cast<BYTE*>(lpBuffer);
    DWORD got = 0;
    std::unique_lock lock(port->m);
    ReadPlan plan = PlanRead(port->timeouts, nNumberOfBytesToRead);
    const unsigned aborts = port->readAborts;
    for (bool first = true;; first = false) {
        port->readWake.Clear();
        // Only what the queue cannot give is asked of the device.
        if (port->in.size() < nNumberOfBytesToRead - got) port->device->PullInput(*port);
        DWORD take = std::min<DWORD>(nNumberOfBytesToRead - got, static_cast<DWORD>(port->in.size()));
        const bool wasFull = port->InputRoom() == 0;
        std::copy_n(port->in.begin(), take, out + got);
        port->in.erase(port->in.begin(), port->in.begin() + take);
        // The event wait stopped watching the device while the queue was full: room again
        // brings it back to the bytes the device still holds.
        if (take > 0 && wasFull) port->eventWake.Set();
        got += take;
        if (got == 0) {
            if (int lost = port->device->Lost()) return FailLost(lost, port->path);
        }
        if (got == nNumberOfBytesToRead || plan.atOnce || (plan.anyByte && got > 0) ||
            (plan.anyPresent && first && got > 0))
            break;
        if (port->closed || aborts != port->readAborts) break;
        if (take > 0 && plan.interval != 0) {
            std::int64_t gap = NowMs() + plan.interval;
            if (plan.deadline < 0 || gap < plan.deadline) plan.deadline = gap;
        }
        int left = MsLeft(plan.deadline);
        if (left == 0) break;
        PollSet set;
        set.wakes[0] = port->readWake.Arm();
        set.inFd = port->device->InputFd();
        lock.unlock();
        const int woke = PollWait(set, left);
        lock.lock();
        port->readWake.Disarm();
        if (woke == 2) port->inputReadable = true;
    }
    lock.unlock();
    TraceBytes("rx", out, got);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
    // Reads complete here and now: there is no pending read for GetOverlappedResult.
    Complete(lpOverlapped, ERROR_SUCCESS, got);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    PORT_CALL("WriteFile", hFile);
    DWORD written = 0;
    const BOOL ok = port->device->Write(*port, static_cast<const BYTE*>(lpBuffer), nNumberOfBytesToWrite,
                                        &written, lpOverlapped);
    // What reached the device, also when the write then failed or timed out part-way.
    TraceBytes("tx", static_cast<const BYTE*>(lpBuffer), written);
    if (!ok) {
        if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = written;
        return FALSE;
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = written;
    Complete(lpOverlapped, ERROR_SUCCESS, written);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                         BOOL bWait) {
    PORT_CALL("GetOverlappedResult", hFile);
    bool commWait;
    {
        std::lock_guard lock(port->m);
        commWait = port->waiting.ov == lpOverlapped;
    }
    if (commWait) {
        port->Advance(nullptr, 0, bWait ? -1 : NowMs());
    } else {
        port->device->Settle(*port, lpOverlapped, bWait != FALSE);
    }
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    DWORD status = static_cast<DWORD>(lpOverlapped->Internal);
    if (status == ERROR_IO_PENDING) return Fail(ERROR_IO_INCOMPLETE);
    if (status == ERROR_DEVICE_REMOVED) {
        // Named as the failed call itself names it: the device and the system's reason.
        std::lock_guard lock(port->m);
        if (int lost = port->device->Lost()) return FailLost(lost, port->path);
    }
    if (status != ERROR_SUCCESS) return Fail(status);
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE hFile, DWORD dwFunc) {
    PORT_CALL("EscapeCommFunction", hFile);
    if (dwFunc < SETXOFF || dwFunc > CLRBREAK || dwFunc == 7) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(port->m);
    return port->device->Escape(*port, dwFunc);
}

BOOL GetCommModemStatus(HANDLE hFile, LPDWORD lpModemStat) {
    PORT_CALL("GetCommModemStatus", hFile);
    std::lock_guard lock(port->m);
    return port->device->ModemStatus(*port, *lpModemStat);
}

BOOL SetCommBreak(HANDLE hFile) {
    PORT_CALL("SetCommBreak", hFile);
    std::lock_guard lock(port->m);
    return port->device->Escape(*port, SETBREAK);
}

BOOL ClearCommBreak(HANDLE hFile) {
    PORT_CALL("ClearCommBreak", hFile);
    std::lock_guard lock(port->m);
    return port->device->Escape(*port, CLRBREAK);
}

DWORD GetCommChangeCount(HANDLE hFile) {
    PortRef port(hFile);
    if (!port) return 0;
    std::lock_guard lock(port->m);
    return port->changes;
}

DWORD WaitCommChange(HANDLE hFile, DWORD seen, HANDLE hAbort, DWORD dwMilliseconds) {
    if (DWORD injected = INJECTED("WaitCommChange")) {
        Fail(injected);
        return WAIT_FAILED;
    }
    PortRef port(hFile);
    std::shared_ptr<Event> abort = hAbort ? FindEvent(hAbort) : nullptr;
    if (!port || (hAbort && !abort)) {
        Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::int64_t deadline = dwMilliseconds == INFINITE ? -1 : NowMs() + dwMilliseconds;
    std::unique_lock lock(port->m);
    for (;;) {
        port->changeWake.Clear();
        if (port->changes != seen) return WAIT_OBJECT_0;
        if (abort && abort->TryTake()) return WAIT_OBJECT_0 + 1;
        if (port->closed) {
            Fail(ERROR_OPERATION_ABORTED);
            return WAIT_FAILED;
        }
        if (int lost = port->device->Lost()) {
            FailLost(lost, port->path);
            return WAIT_FAILED;
        }
        int left = MsLeft(deadline);
        if (left == 0) return WAIT_TIMEOUT;
        const int recheck = port->device->UnannouncedChangeMs();
        bool capped = recheck > 0 && (left < 0 || left > recheck);
        PollSet set;
        set.wakes[0] = port->changeWake.Arm();
        if (abort) set.wakes[1] = abort->Fd();
        lock.unlock();
        int woke = PollWait(set, capped ? recheck : left);
        lock.lock();
        port->changeWake.Disarm();
        if (woke < 0 && capped) return WAIT_OBJECT_0; // time to look at the lines again
    }
}
