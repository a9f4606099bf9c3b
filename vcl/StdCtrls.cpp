// Labels: what every backend shares.
#include "vcl/StdCtrls.h"

#include "vcl/Widget.h"

void TLabel::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    vcl::detail::SetLabelText(NativeWidget(), text);
    FitText();
    Dispatch(OnChange);
}

void TLabel::FontChanged() { FitText(); }

void TLabel::FitText() { ApplyBounds(); }
