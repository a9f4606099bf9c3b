// Text boxes (the RichEdit control) and progress bars (the common control).
#include "vcl/ComCtrls.h"

#include <algorithm>

#include "vcl/TextLines.h"
#include "vcl/win32/Widget.h"

#include <commctrl.h>
#include <richedit.h>

using vcl::win32::HandleOf;
using vcl::win32::Narrow;
using vcl::win32::Wide;

namespace {

// Backs the text box with a RichEdit window and the progress bar with the common control. Text
// travels two ways: an edit raises EN_CHANGE, whose handler reads the whole text through TextOf
// and hands the split lines to TakeTyped, while ShowLines writes Lines into the control. The
// showing_ flag is up during that writing, so the box's own output is not taken for typing. Scroll
// bars and wrapping depend on each other and are set together in ApplyScrolling.
std::wstring TextOf(HWND hwnd) {
    GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE | GTL_USECRLF, 1200};
    // GTL_USECRLF counts a line break as two characters, matching GT_USECRLF below; without it the
    // buffer would be short by one for each break.
    const auto n = static_cast<std::size_t>(
        SendMessageW(hwnd, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
    // One more for the terminating null: "ab\r\ncd" counts 6, so the buffer holds 7 and cb is 14
    // bytes.
    std::wstring text(n + 1, L'\0');
    GETTEXTEX get{};
    get.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    get.flags = GT_USECRLF;
    get.codepage = 1200; // UTF-16
    const auto got = SendMessageW(hwnd, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                  reinterpret_cast<LPARAM>(text.data()));
    // The count returned leaves out the null, so this trims it.
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, got)));
    return text;
}

} // namespace

TRichEdit::TRichEdit(TComponent* Owner)
    : TWinControl(Owner, vcl::detail::NewChild(RICHEDIT_CLASSW,
                                               ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL |
                                                   ES_WANTRETURN | ES_NOHIDESEL,
                                               WS_EX_CLIENTEDGE)),
      Lines(new TRichEditStrings(this)),
      ScrollBars([this] { return scrollBars_; },
                 [this](const TScrollStyle& v) {
                     scrollBars_ = v;
                     ApplyScrolling();
                 }),
      ReadOnly([this] { return (GetWindowLongPtrW(HandleOf(this), GWL_STYLE) & ES_READONLY) != 0; },
               [this](const bool& v) { SendMessageW(HandleOf(this), EM_SETREADONLY, v, 0); }),
      WordWrap([this] { return wordWrap_; },
               [this](const bool& v) {
                   wordWrap_ = v;
                   ApplyScrolling();
               }),
      WantTabs([this] { return wantTabs_; }, [this](const bool& v) { wantTabs_ = v; }),
      lines_(static_cast<TRichEditStrings*>(Lines)) {
    HWND edit = HandleOf(this);
    // No limit but memory: the control's own default keeps 32 767 characters of a file.
    SendMessageW(edit, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    // RichEdit sends no EN_CHANGE until the event mask asks for it; without this line typing would
    // never reach lines_.
    SendMessageW(edit, EM_SETEVENTMASK, 0, ENM_CHANGE);
    // What the user types becomes the lines, split as a loaded file is.
    NativeWidget()->notify = [this](WORD code) {
        if (code == EN_CHANGE && !showing_)
            lines_->TakeTyped(vcl::detail::SplitLines(Narrow(TextOf(HandleOf(this)))));
    };
    // Tab moves the focus on unless WantTabs: the dialog manager takes it when the box
    // does not ask for it.
    NativeWidget()->handle = [this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
        // Returning false passes the message on to the control's own procedure.
        if (message != WM_GETDLGCODE || wantTabs_) return false;
        result = CallWindowProcW(NativeWidget()->baseProc, HandleOf(this), message, wParam, lParam) &
                 ~DLGC_WANTTAB;
        // lParam holds the key message being asked about, or null for a general query.
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        // DLGC_WANTMESSAGE would claim Tab as well, so it is cleared for that key alone; Enter and
        // the rest still reach the box.
        if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB)
            result &= ~DLGC_WANTMESSAGE;
        return true;
    };
    TabStop = true;
    SetBounds(0, 0, 185, 89);
    ApplyScrolling();
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::ApplyScrolling() {
    HWND edit = HandleOf(this);
    const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    // Both bits are cleared first, so a bar no longer asked for goes away.
    LONG_PTR style = GetWindowLongPtrW(edit, GWL_STYLE) & ~LONG_PTR{WS_HSCROLL | WS_VSCROLL};
    if (horizontal) style |= WS_HSCROLL;
    if (vertical) style |= WS_VSCROLL;
    SetWindowLongPtrW(edit, GWL_STYLE, style);
    SendMessageW(edit, EM_SHOWSCROLLBAR, SB_HORZ, horizontal);
    SendMessageW(edit, EM_SHOWSCROLLBAR, SB_VERT, vertical);
    // Windows keeps frame data cached; SWP_FRAMECHANGED makes the new style bits take effect.
    SetWindowPos(edit, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // A horizontal scroll bar turns wrapping off: long lines scroll sideways.
    SendMessageW(edit, EM_SETTARGETDEVICE, 0, wordWrap_ && !horizontal ? 0 : 1);
}

// Rewrites everything when firstChanged is 0, otherwise appends the lines from firstChanged on.
// Appending leaves the present text alone, so the control must already show exactly the lines
// before firstChanged.
void TRichEdit::ShowLines(int firstChanged) {
    showing_ = true;
    HWND edit = HandleOf(this);
    const int count = Lines->Count;
    if (firstChanged == 0 || GetWindowTextLengthW(edit) == 0) {
        std::wstring text;
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += L"\r\n";
            text += Wide((*Lines)[i]);
        }
        SetWindowTextW(edit, text.c_str());
    } else {
        std::wstring text;
        for (int i = firstChanged; i < count; ++i) text += L"\r\n" + Wide((*Lines)[i]);
        // An empty selection at the end makes EM_REPLACESEL insert there instead of overwriting
        // what the user has selected.
        CHARRANGE end{-1, -1};
        SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
        SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }
    showing_ = false;
}

vcl::detail::Widget* vcl::detail::NewProgressBar() { return vcl::detail::NewChild(PROGRESS_CLASSW, 0); }

void TProgressBar::Show() {
    // std::clamp requires min_ <= max_.
    position_ = std::clamp(position_, min_, max_);
    HWND bar = HandleOf(this);
    // The range goes first, because the control limits a position to its current range. An empty
    // range is widened by one: with min_ and max_ both 5 it becomes 5 to 6 and the position 5, an
    // empty bar.
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(min_),
                 static_cast<LPARAM>(std::max(max_, min_ + 1)));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(max_ > min_ ? position_ : min_), 0);
}
