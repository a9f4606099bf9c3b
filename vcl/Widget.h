// What the shared control code asks of the backend that draws the controls (internal). Each
// backend (vcl/qt/, vcl/win32/) defines vcl::detail::Widget, a control's drawing, and these
// operations on it.
#pragma once

#include <vector>

#include "vcl/Controls.h"

namespace vcl::detail {

// A font as the window code sets it.
struct FontSpec {
    AnsiString name;
    int height = -12; // negative: character height in pixels
    TFontCharset charset = fcDefault;
    TColor color = clWindowText;
    TFontStyles style;
};

// True once the window system's side of the application exists (TApplication::Initialize).
bool HaveWindowSystem();

// Ties a control's new drawing to it (TControl's constructor).
void BindWidget(TControl* control, Widget* widget);
void DestroyWidget(Widget* widget);

void SetWidgetParent(Widget* widget, Widget* parent); // parent nullptr: taken off any window
void SetWidgetGeometry(Widget* widget, int left, int top, int width, int height);
void SetWidgetEnabled(Widget* widget, bool enabled);
void SetWidgetVisible(Widget* widget, bool visible);
void SetWidgetTabStop(Widget* widget, bool tabStop);

enum class FocusReason { Other, Tab, Backtab };
bool WidgetHasFocus(const Widget* widget);
void FocusWidget(Widget* widget, FocusReason reason);
// A focus inside `widget` (it or a child) goes to its window itself.
void MoveFocusOutOf(Widget* widget);
// The window's windowed controls in tab order, for the platform's own focus chain.
void OrderTabChain(const std::vector<TWinControl*>& tabOrder);

// Shows a label's text as written (no markup, no mnemonic).
void SetLabelText(Widget* widget, const AnsiString& text);

// A progress bar's drawing: a horizontal bar without a percentage text.
Widget* NewProgressBar();

// The font a control without one of its own shows (its parent's): name and height.
FontSpec InheritedFont(const Widget* widget);
void ApplyFont(TControl* control, const FontSpec& font);

} // namespace vcl::detail
