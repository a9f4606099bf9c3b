// Text boxes and progress bars: what every backend shares.
#include "vcl/ComCtrls.h"

#include <algorithm>

#include "vcl/Widget.h"

void TRichEditStrings::Changed(int firstChanged) { edit_->ShowLines(firstChanged); }

TProgressBar::TProgressBar(TComponent* Owner)
    : TWinControl(Owner, vcl::detail::NewProgressBar()),
      Min([this] { return min_; },
          [this](const int& v) {
              min_ = v;
              max_ = std::max(max_, min_);
              Show();
          }),
      Max([this] { return max_; },
          [this](const int& v) {
              max_ = v;
              min_ = std::min(max_, min_);
              Show();
          }),
      Position([this] { return position_; },
               [this](const int& v) {
                   position_ = v;
                   Show();
               }),
      Step([this] { return step_; }, [this](const int& v) { step_ = v; }) {
    TabStop = false;
    SetBounds(0, 0, 150, 16);
    Show();
}

void TProgressBar::StepIt() {
    const long long next = static_cast<long long>(position_) + step_;
    position_ = next > max_ ? min_ : static_cast<int>(next);
    Show();
}
