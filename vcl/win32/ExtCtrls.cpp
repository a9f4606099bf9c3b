// The timer: the system's timer on the message window. A WM_TIMER is made by whichever
// message loop runs, a box's or dialog's included, and never stored up.
#include "vcl/ExtCtrls.h"

#include <set>

#include "vcl/win32/Widget.h"

namespace vcl::detail {

class TimerState {
public:
    std::function<void()> tick;
};

} // namespace vcl::detail

namespace {

std::set<vcl::detail::TimerState*> live; // the window's thread's timers

void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
    auto* timer = reinterpret_cast<vcl::detail::TimerState*>(id);
    // A WM_TIMER already taken from the queue may come after its timer went.
    if (live.count(timer) != 0) timer->tick();
}

} // namespace

void vcl::detail::TimerStateDelete::operator()(TimerState* timer) const { delete timer; }

void TTimer::Attach() {
    timer_.reset(new vcl::detail::TimerState);
    timer_->tick = [this] { Tick(); };
    live.insert(timer_.get());
}

TTimer::~TTimer() {
    live.erase(timer_.get());
    if (HWND window = vcl::win32::MessageWindow())
        KillTimer(window, reinterpret_cast<UINT_PTR>(timer_.get()));
}

void TTimer::Update() {
    vcl::detail::StartWindowSystem();
    const auto id = reinterpret_cast<UINT_PTR>(timer_.get());
    if (enabled_ && interval_ > 0) SetTimer(vcl::win32::MessageWindow(), id, interval_, &Fire);
    else KillTimer(vcl::win32::MessageWindow(), id);
}

void TTimer::Tick() {
    if (!OnTimer || !enabled_ || interval_ == 0) return;
    try {
        OnTimer(this);
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
}
