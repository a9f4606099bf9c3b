// Push buttons, labels, group boxes and radio buttons: the system's BUTTON and STATIC
// controls.
#include "vcl/StdCtrls.h"

#include "vcl/win32/Widget.h"

using vcl::win32::HandleOf;
using vcl::win32::Wide;

namespace {

void SetText(const TControl* control, const AnsiString& text) {
    SetWindowTextW(HandleOf(control), Wide(text).c_str());
}

// The height of a line of the control's font.
int LineHeight(const TControl* control) {
    HDC dc = GetDC(HandleOf(control));
    HGDIOBJ old = SelectObject(dc, control->NativeWidget()->hfont.get());
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(HandleOf(control), dc);
    return static_cast<int>(tm.tmHeight);
}

} // namespace

TButton::TButton(TComponent* Owner) : TWinControl(Owner, vcl::detail::NewChild(L"BUTTON", BS_PUSHBUTTON)) {
    NativeWidget()->notify = [this](WORD code) {
        if (code == BN_CLICKED) Dispatch(OnClick);
    };
    // Enter presses the focused button (Space does by the control's own way: pressed while
    // held, clicked on release); the dialog manager would take Enter for a default button.
    NativeWidget()->handle = [this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (message == WM_GETDLGCODE && msg != nullptr && msg->message == WM_KEYDOWN &&
            msg->wParam == VK_RETURN) {
            result = DLGC_WANTMESSAGE | DLGC_BUTTON;
            return true;
        }
        if (message == WM_KEYDOWN && wParam == VK_RETURN) {
            Click();
            result = 0;
            return true;
        }
        return false;
    };
    TabStop = true;
    SetBounds(0, 0, 75, 25);
}

void TButton::Click() {
    if (IsWindowEnabled(HandleOf(this))) Dispatch(OnClick);
}

void TButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    SetText(this, text);
}

TLabel::TLabel(TComponent* Owner)
    : TControl(Owner, vcl::detail::NewChild(L"STATIC", SS_LEFT | SS_NOPREFIX)),
      AutoSize([this] { return autoSize_; },
               [this](const bool& v) {
                   autoSize_ = v;
                   FitText();
               }) {
    NativeWidget()->fontChanged = [this] { FitText(); };
    SetBounds(0, 0, 65, 13);
}

TLabel::~TLabel() { NativeWidget()->fontChanged = nullptr; }

void vcl::detail::SetLabelText(Widget* widget, const AnsiString& text) {
    SetWindowTextW(widget->hwnd, Wide(text).c_str());
}

void TLabel::ApplyBounds() {
    if (autoSize_) {
        // The text's own extent in the label's font, every line; an empty text is one empty
        // line high.
        const std::wstring text = Wide(caption_);
        HDC dc = GetDC(HandleOf(this));
        HGDIOBJ old = SelectObject(dc, NativeWidget()->hfont.get());
        RECT r{0, 0, 0, 0};
        if (!text.empty())
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(HandleOf(this), dc);
        width_ = static_cast<int>(r.right - r.left);
        height_ = text.empty() ? LineHeight(this) : static_cast<int>(r.bottom - r.top);
    }
    TControl::ApplyBounds();
}

TGroupBox::TGroupBox(TComponent* Owner)
    : TWinControl(Owner,
                  vcl::detail::NewChild(L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT)) {
    // The box holds controls of its own: its background is drawn under them, and their
    // notifications come to it.
    NativeWidget()->handle = [this](UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
        if (message == WM_ERASEBKGND) {
            RECT r{};
            GetClientRect(HandleOf(this), &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_BTNFACE));
            result = 1;
            return true;
        }
        return false;
    };
    TabStop = false;
    SetBounds(0, 0, 185, 105);
}

TRect TGroupBox::FrameRect() const {
    // Windows draws the frame's top line through the middle of the caption's line.
    const int half = LineHeight(this) / 2;
    return {0, half, width_, std::max(half, height_)};
}

void TGroupBox::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    SetText(this, text);
}

namespace {

// The radio buttons beside `radio` in its parent, itself included.
std::vector<TRadioButton*> Group(TRadioButton* radio) {
    std::vector<TRadioButton*> group;
    if (TWinControl* parent = radio->Parent) {
        for (int i = 0; i < parent->ControlCount(); ++i)
            if (auto* r = dynamic_cast<TRadioButton*>(parent->Controls(i))) group.push_back(r);
    } else {
        group.push_back(radio);
    }
    return group;
}

// The checked button of a group is the one Tab stops at, however it got checked.
void UpdateTabStops(TRadioButton* radio) {
    for (TRadioButton* r : Group(radio)) r->TabStop = r->Checked.Get();
}

} // namespace

TRadioButton::TRadioButton(TComponent* Owner)
    : TWinControl(Owner, vcl::detail::NewChild(L"BUTTON", BS_AUTORADIOBUTTON)),
      Checked([this] { return SendMessageW(HandleOf(this), BM_GETCHECK, 0, 0) == BST_CHECKED; },
              [this](const bool& v) {
                  if (v)
                      for (TRadioButton* r : Group(this))
                          if (r != this) SendMessageW(HandleOf(r), BM_SETCHECK, BST_UNCHECKED, 0);
                  SendMessageW(HandleOf(this), BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
                  UpdateTabStops(this);
              }) {
    NativeWidget()->notify = [this](WORD code) {
        if (code != BN_CLICKED) return;
        UpdateTabStops(this);
        Dispatch(OnClick);
    };
    TabStop = false;
    SetBounds(0, 0, 113, 17);
}

void TRadioButton::ArrivedByArrow() { SendMessageW(HandleOf(this), BM_CLICK, 0, 0); }

void TRadioButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    SetText(this, text);
}
