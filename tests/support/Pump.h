// Runs the window thread's event loop until a condition holds, for a bounded time. Each turn
// blocks until an event arrives (a queued call, a timer, a posted report, or the deadline's
// own timer), so nothing spins. Header only, for the tests that link Qt.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <source_location>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace h8test {

// Long enough for a sanitizer build on a busy machine; what a test awaits comes within
// milliseconds when nothing is lost.
inline constexpr std::chrono::milliseconds kPumpLimit{30000};

// True once `done()` holds. Otherwise, when `limit` has passed, records a failure at the
// caller's line that names `what` and returns false: a lost byte fails the test, it does
// not hang it. A caller that cannot go on without the condition asserts the result.
inline bool PumpUntil(const std::function<bool()>& done, const std::string& what = "the condition",
                      std::chrono::milliseconds limit = kPumpLimit,
                      std::source_location where = std::source_location::current()) {
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
    deadline.start(limit);
    while (!done()) {
        if (expired) {
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "waited " << limit.count() << " ms for " << what << ", in vain";
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Handles everything that is waiting now, without blocking.
inline void PumpPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace h8test
