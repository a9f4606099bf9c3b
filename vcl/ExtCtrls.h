// The timer.
#pragma once

#include <memory>

#include "vcl/Classes.h"

namespace vcl::detail {
class TimerState; // the backend's own timer
struct TimerStateDelete {
    void operator()(TimerState* timer) const; // the backend's: its timer is complete there
};
} // namespace vcl::detail

// Runs every Interval milliseconds on the window's thread while Enabled is true and
// Interval is above 0, and raises OnTimer when it is assigned. Ticks keep coming while a modal box or
// dialog is up, also when that box was opened by this timer's own handler: the handler is
// then entered again from inside the box's loop, as the Windows timer message does.
// Ticks that fall due while the thread is busy are not stored up: at most one follows.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* Owner);
    ~TTimer() override;

    TProperty<unsigned> Interval; // 1000 at start
    TProperty<bool> Enabled;      // true at start
    TNotifyEvent OnTimer;

private:
    void Attach(); // the backend's: makes timer_ and ties its ticks to Tick
    void Update();
    void Tick();

    std::unique_ptr<vcl::detail::TimerState, vcl::detail::TimerStateDelete> timer_;
    unsigned interval_ = 1000;
    bool enabled_ = true;
    bool posted_ = false; // a run of OnTimer is waiting in the event loop
};
