// An in-process serial device for tests. A test creates a VirtualLine, names it in the
// device map (setenv("COM1", line.device())) and plays the far end: it reads what the
// port wrote, sends bytes, sets the modem lines, raises a break or a line error, holds
// the port's output "in transit", and makes a chosen call of the layer fail with a
// chosen error. Every blocking wait here wakes on the line's own changes; the safety
// bound of `waitFor` only keeps a broken test from hanging.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "winapi/Windows.h"

namespace winapi {

namespace detail {
struct VirtualLineState;
}

class VirtualLine {
public:
    explicit VirtualLine(const std::string& name);
    ~VirtualLine();
    VirtualLine(const VirtualLine&) = delete;
    VirtualLine& operator=(const VirtualLine&) = delete;

    // The device-map value that reaches this line: "virtual:NAME".
    std::string device() const;
    bool isOpen() const;
    unsigned opens() const; // CreateFileA calls that reached it

    // Far end of the line.
    void send(const std::vector<BYTE>& bytes);
    void send(const std::string& bytes);
    // Everything the port has put on the line so far, taken off it.
    std::vector<BYTE> take();
    // Waits until at least `count` bytes are on the line (or the safety bound of 10 s
    // passed), then takes everything.
    std::vector<BYTE> waitFor(std::size_t count);
    // Byte counts of the WriteFile calls that completed, in order.
    std::vector<DWORD> writes() const;

    // While held, WriteFile returns ERROR_IO_PENDING and the bytes wait in the output
    // queue until release() (or the write time-out, or a purge).
    void holdOutput(bool hold);
    // Waits until a write is pending (safety bound 10 s); returns whether one is.
    bool waitPending();
    // Completes the pending write (all its bytes go on the line).
    void release();

    // Makes the driver's output queue report `bytes` waiting (cbOutQue) although no write
    // is in transit, as a slow line would; 0 empties it. A TX purge empties it too.
    void setOutQueue(DWORD bytes);

    // With the CTS handshake on (fOutxCtsFlow) and CTS off, written bytes wait in the
    // driver's output queue (cbOutQue) until CTS comes on, as on a termios device.
    void setCts(bool on);
    void setDsr(bool on);
    void setRing(bool on);
    void setRlsd(bool on);
    // The open port's device goes away, as an adapter pulled out: reads, writes and waits
    // on it fail with ERROR_DEVICE_REMOVED ("virtual:NAME: Input/output error") until it is
    // closed. The next open finds the line again, plugged back in.
    void unplug();
    void raiseBreak();
    void raiseLineError(DWORD ceBits = CE_FRAME);
    // Reports events as the driver would, whether or not anything happened.
    void raiseEvents(DWORD evBits);

    // The next call named `call` (the Windows name: "SetCommState", "CreateEventA", ...),
    // after `skip` such calls have gone through, fails with `error`.
    void failNext(const std::string& call, DWORD error, unsigned skip = 0);
    // How many times the layer's call `call` was made since this line was created.
    unsigned calls(const std::string& call) const;
    // Waits until `call` has been made at least `count` times (safety bound 10 s).
    bool waitCalls(const std::string& call, unsigned count) const;

    // What the port applied.
    DCB dcb() const;
    COMMTIMEOUTS timeouts() const;
    DWORD inQueueSize() const;
    DWORD outQueueSize() const;
    DWORD mask() const;
    bool rts() const;
    bool dtr() const;
    bool breakOn() const;
    DWORD purges() const; // OR of every PurgeComm flag set since the last open

private:
    std::shared_ptr<detail::VirtualLineState> state_;
};

} // namespace winapi
