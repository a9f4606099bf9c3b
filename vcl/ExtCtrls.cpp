// The timer: what every backend shares.
#include "vcl/ExtCtrls.h"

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
              }) {
    Attach();
    Update();
}
