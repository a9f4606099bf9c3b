#pragma once
// The board's end of the serial line: a pseudo-terminal whose slave the host opens as its
// serial device. The host's line settings are read from the terminal's termios.
#include "sim/board/Board.h"

#include <termios.h>

#include <cstddef>
#include <string>

namespace h8 {

// The host's settings as a Linux pseudo-terminal lets them be seen. The pty driver keeps the
// host's bit rate and stop bits but forces CS8 and clears PARENB on every tcsetattr
// (pty_set_termios), so the data bits always read 8 and even parity cannot be told from none.
// PARODD and CMSPAR survive: a host that asks for odd (or mark/space) parity is seen as
// sending a parity bit.
LineSettings settingsFromTermios(const termios& t);

// States one frame occupies on the line: start bit, data bits, parity bit, stop bits.
uint64_t frameStates(const LineSettings& s);

class Pty {
public:
    Pty(); // throws std::system_error
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; } // non-blocking
    const std::string& path() const { return path_; }

    // The host's settings now (tcgetattr on the master: on Linux the master's terminal
    // ioctls act on the slave's termios, which is where the host's tcsetattr lands).
    LineSettings hostSettings() const;

    // Bytes written to the master that the host has not read yet.
    size_t unreadByHost() const;
    // Waits until the host has read everything written to the master, the host closes the
    // port, or timeoutMs passes. Returns true when nothing is left unread.
    bool waitUntilHostRead(int timeoutMs) const;

    // Readable when the host has opened or closed the port since the last takeHostEvents();
    // -1 when the system gives no watch (the board works on, without what takeHostEvents does).
    int hostEvents() const { return hostEvents_; }
    // Takes the host's opens and closes; after a close, clears the terminal's exclusive flag
    // as the last close of a real port would.
    void takeHostEvents();

private:
    // Reads the events waiting: whether the last was a close (`closedLast` if none came).
    bool readClosedLast(bool closedLast) const;

    int master_ = -1;
    // A slave descriptor of our own, held for the pty's whole life. Without it the master
    // reads EIO and polls POLLHUP for as long as the host has the port closed, and the host
    // closes and reopens it to change the bit rate. It is also where the initial raw mode is
    // set, so that nothing the chip sends is echoed back before the host sets its own mode.
    int slave_ = -1;
    int hostEvents_ = -1; // inotify: IN_OPEN and IN_CLOSE on the slave's device
    std::string path_;
};

} // namespace h8
