// What one transfer of h8prog-cli needs from the platform it runs on: posix/Platform.cpp
// (Qt's offscreen platform, signals through a pipe) and win32/Platform.cpp (the console's
// Ctrl-C).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace cli {

// Makes the window's Com1 stand for `port`, a port name of the platform (IsPortName): the
// serial layer's device map reads COM1 when the port is opened.
void MapCom1(const std::string& port);

// Before the application object is made: no screen is needed, and only the toolkit's errors
// reach standard error, which carries the window's messages that scripts read.
void PrepareHeadless();

// While it lives, an interrupt (SIGINT, SIGTERM; on Windows Ctrl-C and Ctrl-Break) calls
// `interrupt` with the signal's number on the window's thread, so that the transfer ends in
// the message loop with the port closed as after any other end. A second interrupt ends
// the program at once, for a user who does not want to wait.
class Interrupts {
public:
    explicit Interrupts(std::function<void(int)> interrupt);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace cli
