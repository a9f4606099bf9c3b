#include "vcl/ExtCtrls.h"

#include <QTimer>

TTimer::TTimer(TComponent* Owner)
    : TComponent(Owner),
      Interval([this] { return interval_; },
               [this](const unsigned& v) {
                   interval_ = v;
                   Update();
               }),
      Enabled([this] { return enabled_; },
              [this](const bool& v) {
                  enabled_ = v;
                  Update();
              }),
      timer_(std::make_unique<QTimer>()) {
    // 10 ms ticks need the precise kind: a coarse Qt timer may fire 5 % late or early.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::Update() {
    if (enabled_ && interval_ > 0) timer_->start(static_cast<int>(interval_));
    else timer_->stop();
}

void TTimer::Tick() {
    if (!OnTimer) return;
    try {
        OnTimer(this);
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
}
