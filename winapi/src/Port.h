// An open serial port: the layer's own input queue, event mask and pending events, and
// the device behind it (a termios device or a virtual line). The Windows calls on a port
// handle are written once, here, over the Device interface.
//
// Waiting: each kind of waiter (the comm event wait, a read, a write, a change wait) has
// its own wake-up flag; whoever changes the port's state under its lock sets them, and a
// waiter clears its flag under the lock before it tests its condition, so no wake-up is
// lost and nobody polls.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "Objects.h"
#include "posix/Wake.h"
#include "winapi/Windows.h"

namespace winapi::detail {

class Port;

// The wake-up flag of one kind of waiter, used under the port lock only. Its descriptor is
// written only while a waiter sits in poll() on it: a waiter that holds the lock tests its
// condition before it waits, so a change nobody waits for costs no system call, and a flag
// that was never written costs none to clear.
class PortWake {
public:
    // Before the waiter gives up the lock to poll() on the returned descriptor.
    int Arm() {
        ++pollers_;
        return wake_.Fd();
    }
    // After poll() returned and the lock is held again.
    void Disarm() { --pollers_; }
    void Set() {
        if (pollers_ > 0 && !written_) {
            wake_.Set();
            written_ = true;
        }
    }
    // Left written while another waiter is still in poll(), so that it wakes as well.
    void Clear() {
        if (written_ && pollers_ == 0) {
            wake_.Clear();
            written_ = false;
        }
    }

private:
    Wake wake_;
    int pollers_ = 0;
    bool written_ = false;
};

class Device {
public:
    virtual ~Device() = default;
    // Descriptor that becomes readable when input arrives; -1 when the device pushes its
    // input into the port itself (the virtual line).
    virtual int InputFd() const { return -1; }
    // Moves input the device has ready into the port's queue without waiting. Port lock held.
    virtual void PullInput(Port&) {}
    // Port lock held for all of these.
    virtual BOOL GetState(Port&, DCB&) = 0;
    virtual BOOL SetState(Port&, const DCB&) = 0;
    virtual BOOL ModemStatus(Port&, DWORD& status) = 0;
    virtual BOOL Escape(Port&, DWORD function) = 0;
    virtual DWORD OutQueue(Port&) = 0;
    virtual BOOL Purge(Port&, DWORD flags) = 0;
    virtual void QueuesSized(Port&) {}
    virtual void TimeoutsSet(Port&) {}
    virtual void MaskSet(Port&) {}
    // Milliseconds after which a change wait re-tests although nothing announced a change,
    // for a device whose modem lines change without telling anyone; 0 when every change is
    // announced.
    virtual int UnannouncedChangeMs() const { return 0; }
    // Port lock NOT held: a write may wait for the line.
    virtual BOOL Write(Port&, const BYTE* data, DWORD size, DWORD* written, OVERLAPPED* ov) = 0;
    // Brings a pending overlapped write up to date (waiting for it when `wait`). Lock NOT held.
    virtual void Settle(Port&, OVERLAPPED*, bool /*wait*/) {}
    // The errno with which the device went away (EIO for a hang-up), 0 while it is there.
    // A lost device does not come back: the handle must be closed. Port lock held.
    virtual int Lost() const { return 0; }
    // The port that holds the device now exists (once, at open, before anyone uses it).
    virtual void Attached(const std::shared_ptr<Port>&) {}
    // The handle is being closed: end any wait of the device's own. Port lock held.
    virtual void WakeWaiters(Port&) {}
    // The handle is being closed and nobody uses the port any more. Lock NOT held.
    virtual void Close(Port&) = 0;
};

class Port : public Object, public std::enable_shared_from_this<Port> {
public:
    Port(std::string path, std::unique_ptr<Device> device);
    ~Port() override;
    BOOL OnClose() override;
    // Runs the overlapped WaitCommEvent that pends, if any (see Object::Advance).
    void Advance(const int* fds, int count, std::int64_t deadline) override;

    // One look for the comm event wait begun with the mask of `generation`, lock held: the
    // events that end it (0 when the mask was set again since), or WAIT_FAILED with the
    // error in `error` (`lost` the errno of a lost device), or WAIT_TIMEOUT to go on waiting.
    DWORD LookForEvents(unsigned generation, DWORD& events, DWORD& error, int& lost);
    // With the lock held: ends the pending overlapped wait, setting its event.
    void FinishWait(DWORD status, DWORD events);

    // With the lock held: a line event happened (kept only when the mask watches it).
    void Post(DWORD events, DWORD lineErrors = 0);
    // With the lock held: the modem lines or the output queue changed.
    void Changed();
    // With the lock held: bytes arrived from the line.
    void AddInput(const BYTE* data, std::size_t size);
    void WakeAll();
    std::size_t InputRoom() const { return in.size() < inQueueSize ? inQueueSize - in.size() : 0; }

    std::mutex m;
    std::condition_variable idle; // busy dropped to 0
    int busy = 0;
    bool closed = false;

    const std::string path;
    std::unique_ptr<Device> device;

    std::deque<BYTE> in;
    DWORD inQueueSize = 4096;
    DWORD outQueueSize = 4096;
    DWORD mask = 0;
    unsigned maskGeneration = 0;
    DWORD pending = 0;         // events seen and not yet reported, except EV_RXCHAR
    bool rxUnreported = false; // bytes arrived since the last EV_RXCHAR report
    DWORD lineErrors = 0;      // CE_ bits since the last ClearCommError
    unsigned readAborts = 0;
    unsigned writeAborts = 0;
    DWORD changes = 0; // GetCommChangeCount
    COMMTIMEOUTS timeouts{};
    DCB dcb;              // as last set (or reported at open)
    DWORD tracedRate = 0; // the rate of the last "open" line of the line trace

    // Set by a waiter whose poll() found the device's input descriptor readable, so that the
    // next PullInput reads at once instead of asking poll() again.
    bool inputReadable = false;

    // An overlapped WaitCommEvent that has not completed (ov null: none). No thread of the
    // layer's own runs it: it advances while someone waits for its event, and completes at
    // once when the mask is set or the handle closed.
    struct PendingWait {
        OVERLAPPED* ov = nullptr;
        DWORD* events = nullptr;
        unsigned generation = 0;
    } waiting;

    PortWake eventWake, readWake, writeWake, changeWake;
};

// Looks up a port handle and keeps the port from being torn down while in use.
class PortRef {
public:
    explicit PortRef(HANDLE handle);
    ~PortRef();
    PortRef(const PortRef&) = delete;
    PortRef& operator=(const PortRef&) = delete;
    explicit operator bool() const { return port_ != nullptr; }
    Port* operator->() const { return port_.get(); }
    Port& operator*() const { return *port_; }

private:
    std::shared_ptr<Port> port_;
};

// Opens the device that a name of the device map leads to; sets the last error on failure.
HANDLE OpenPort(const std::string& name);

// What a port reports before anything is set, for the DCB fields its device does not hold:
// Windows' defaults for a freshly opened serial port.
void SetWindowsDefaults(DCB& dcb);

// The device behind a path of the device map; null with the last error set on failure. The
// product's layer opens termios devices only (posix/OpenDevice.cpp); the tests' layer also
// knows "virtual:NAME" (testing/OpenDevice.cpp). Which one a program has is chosen when
// it is linked.
std::unique_ptr<Device> OpenDevice(const std::string& path, DCB& initial);
std::unique_ptr<Device> OpenTermiosDevice(const std::string& path, DCB& initial);

} // namespace winapi::detail
