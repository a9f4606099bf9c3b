// The timer on Qt's event loop.
#include "vcl/ExtCtrls.h"

#include <QTimer>

namespace vcl::detail {
class TimerState : public QTimer {};
} // namespace vcl::detail

void vcl::detail::TimerStateDelete::operator()(TimerState* timer) const { delete timer; }

void TTimer::Attach() {
    timer_.reset(new vcl::detail::TimerState);
    // 10 ms ticks need the precise kind: a coarse Qt timer may fire 5 % late or early.
    timer_->setTimerType(Qt::PreciseTimer);
    // Qt does not deliver a timer's timeout again while a handler of that very timeout is
    // still running, so a box opened from OnTimer would freeze its own ticks. Each timeout
    // therefore only posts the handler's run; the run starts from the event loop (the box's
    // loop included) with the timeout already finished, as a Windows timer message does.
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (posted_) return; // one run waiting is enough: ticks are not stored up
        posted_ = true;
        QMetaObject::invokeMethod(
            timer_.get(), [this] { Tick(); }, Qt::QueuedConnection);
    });
}

TTimer::~TTimer() = default;

void TTimer::Update() {
    if (enabled_ && interval_ > 0) timer_->start(static_cast<int>(interval_));
    else timer_->stop();
}

void TTimer::Tick() {
    posted_ = false;
    // A run posted before the timer was stopped is dropped with the stop.
    if (!OnTimer || !timer_->isActive()) return;
    try {
        OnTimer(this);
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
}
