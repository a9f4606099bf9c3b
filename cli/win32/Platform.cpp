#include "cli/Platform.h"

#include <windows.h>

#include <csignal>

#include "vcl/Classes.h"

namespace cli {

namespace {

std::function<void(int)> gInterrupt;
LONG gInterrupts = 0;

// Called on a thread of its own that the console starts.
BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // A second one is left to Windows, which ends the program.
    if (InterlockedIncrement(&gInterrupts) > 1) return FALSE;
    TThread::Queue([] {
        if (gInterrupt) gInterrupt(SIGINT);
    });
    return TRUE;
}

} // namespace

void MapCom1(const std::string& port) { SetEnvironmentVariableA("COM1", port.c_str()); }

void PrepareHeadless() {}

struct Interrupts::State {};

Interrupts::Interrupts(std::function<void(int)> interrupt) : state_(std::make_unique<State>()) {
    gInterrupt = std::move(interrupt);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

Interrupts::~Interrupts() {
    SetConsoleCtrlHandler(OnControl, FALSE);
    gInterrupt = nullptr;
}

} // namespace cli
