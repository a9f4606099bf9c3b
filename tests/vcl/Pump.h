// Runs the window thread's event loop until `done` holds. Each turn blocks until an event
// arrives (a queued call, a timer, a posted report), so nothing spins.
#pragma once

#include <functional>

#include <QCoreApplication>
#include <QEventLoop>

inline void PumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Handles everything that is waiting now, without blocking.
inline void PumpPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
