// Controls drawn with native Win32 windows: the common window procedure, placement, focus,
// the tab order as the dialog manager reads it (z-order and WS_TABSTOP), and fonts.
#include "vcl/win32/Widget.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "vcl/Forms.h"

#include <commctrl.h>
#include <richedit.h>

using vcl::win32::Wide;

namespace vcl::detail {

namespace {

constexpr const wchar_t* kWidgetProperty = L"H8VclWidget";
constexpr const wchar_t* kFormClass = L"H8VclForm";
constexpr const wchar_t* kParkingClass = L"H8VclParking";

HWND parking = nullptr; // the hidden window that holds controls without a parent

Widget* WidgetOf(HWND hwnd) { return static_cast<Widget*>(GetPropW(hwnd, kWidgetProperty)); }

// A child's notification (WM_COMMAND): the child control handles it itself.
bool ForwardCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam == 0) return false;
    Widget* child = WidgetOf(reinterpret_cast<HWND>(lParam));
    if (child == nullptr || !child->notify) return false;
    child->notify(HIWORD(wParam));
    return true;
}

// Some controls (the rich text box) send their notifications to the window they were made
// on for good, the hidden one that holds them first.
LRESULT CALLBACK ParkingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && ForwardCommand(wParam, lParam)) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Widget* w = WidgetOf(hwnd);
    if (w == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_COMMAND:
        if (ForwardCommand(wParam, lParam)) return 0;
        break;
    case WM_SETFOCUS:
        if (HWND root = GetAncestor(hwnd, GA_ROOT); root != hwnd)
            if (Widget* form = WidgetOf(root)) form->lastFocus = hwnd;
        break;
    default: break;
    }
    LRESULT result = 0;
    if (w->handle && w->handle(message, wParam, lParam, result)) return result;
    const WNDPROC base = w->baseProc;
    if (message == WM_NCDESTROY) RemovePropW(hwnd, kWidgetProperty);
    return CallWindowProcW(base, hwnd, message, wParam, lParam);
}

// Our own window classes draw nothing themselves: the common procedure runs before
// DefWindowProc.
void RegisterOwnClass(const wchar_t* name, HBRUSH background, WNDPROC proc = DefWindowProcW) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1)); // the program's icon, if it has one
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

Widget* Subclass(HWND hwnd) {
    auto* w = new Widget;
    w->hwnd = hwnd;
    SetPropW(hwnd, kWidgetProperty, w);
    w->baseProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
    // The system's dialog font until a font is set (or inherited).
    HGDIOBJ stock = GetStockObject(DEFAULT_GUI_FONT);
    LOGFONTW lf{};
    GetObjectW(stock, sizeof lf, &lf);
    w->font.name = vcl::win32::Narrow(lf.lfFaceName);
    w->font.height = lf.lfHeight;
    w->hfont = std::shared_ptr<void>(stock, [](void*) {}); // a stock object is never deleted
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(stock), FALSE);
    return w;
}

} // namespace

void StartWindowSystem() {
    if (parking != nullptr) return;
    vcl::win32::StartWindowThread();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    LoadLibraryW(L"riched20.dll"); // RICHEDIT_CLASSW
    RegisterOwnClass(kFormClass, GetSysColorBrush(COLOR_BTNFACE));
    RegisterOwnClass(kParkingClass, nullptr, ParkingProc);
    parking = CreateWindowExW(0, kParkingClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
}

bool HaveWindowSystem() { return parking != nullptr; }

Widget* NewChild(const wchar_t* className, DWORD style, DWORD exStyle) {
    StartWindowSystem();
    HWND hwnd = CreateWindowExW(exStyle, className, L"", WS_CHILD | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                                parking, nullptr, GetModuleHandleW(nullptr), nullptr);
    return Subclass(hwnd);
}

Widget* NewWindow() {
    StartWindowSystem();
    HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    vcl::win32::ShowProgramIcon(hwnd);
    return Subclass(hwnd);
}

TControl* FormOf(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    HWND root = GetAncestor(hwnd, GA_ROOT);
    Widget* w = root != nullptr ? WidgetOf(root) : nullptr;
    return w != nullptr ? w->control : nullptr;
}

void DispatchOne(MSG& msg) {
    if (TControl* form = FormOf(msg.hwnd)) {
        if (IsDialogMessageW(vcl::win32::HandleOf(form), &msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void BindWidget(TControl* control, Widget* widget) { widget->control = control; }

void DestroyWidget(Widget* widget) {
    // The procedure drops the property with the window; the widget goes after it.
    DestroyWindow(widget->hwnd);
    delete widget;
}

namespace {

void ShowFont(Widget* w, const FontSpec& font, const std::shared_ptr<void>& hfont);

// Children without a font of their own show their parent's.
void PassFontOn(Widget* w) {
    auto* parent = dynamic_cast<TWinControl*>(w->control);
    if (parent == nullptr) return;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        Widget* child = parent->Controls(i)->NativeWidget();
        if (!child->ownFont) ShowFont(child, w->font, w->hfont);
    }
}

void ShowFont(Widget* w, const FontSpec& font, const std::shared_ptr<void>& hfont) {
    w->font = font;
    w->hfont = hfont;
    SendMessageW(w->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(hfont.get()), TRUE);
    if (w->fontChanged) w->fontChanged();
    PassFontOn(w);
}

} // namespace

void SetWidgetParent(Widget* widget, Widget* parent) {
    SetParent(widget->hwnd, parent != nullptr ? parent->hwnd : parking);
    if (parent != nullptr && !widget->ownFont) ShowFont(widget, parent->font, parent->hfont);
}

void SetWidgetGeometry(Widget* widget, int left, int top, int width, int height) {
    SetWindowPos(widget->hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetWidgetEnabled(Widget* widget, bool enabled) { EnableWindow(widget->hwnd, enabled); }

void SetWidgetVisible(Widget* widget, bool visible) {
    ShowWindow(widget->hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

void SetWidgetTabStop(Widget* widget, bool tabStop) {
    const LONG_PTR style = GetWindowLongPtrW(widget->hwnd, GWL_STYLE);
    SetWindowLongPtrW(widget->hwnd, GWL_STYLE, tabStop ? style | WS_TABSTOP : style & ~LONG_PTR{WS_TABSTOP});
}

bool WidgetHasFocus(const Widget* widget) { return GetFocus() == widget->hwnd; }

void FocusWidget(Widget* widget, FocusReason) {
    HWND root = GetAncestor(widget->hwnd, GA_ROOT);
    if (Widget* form = root != nullptr ? WidgetOf(root) : nullptr) form->lastFocus = widget->hwnd;
    // A window that is not the active one takes the focus when it is activated.
    if (root == nullptr || root == widget->hwnd || GetActiveWindow() == root) SetFocus(widget->hwnd);
}

void MoveFocusOutOf(Widget* widget) {
    HWND root = GetAncestor(widget->hwnd, GA_ROOT);
    if (root == nullptr || root == widget->hwnd) return;
    HWND focus = GetFocus();
    if (focus != nullptr && (focus == widget->hwnd || IsChild(widget->hwnd, focus))) SetFocus(root);
    Widget* form = WidgetOf(root);
    if (form != nullptr && (form->lastFocus == widget->hwnd || IsChild(widget->hwnd, form->lastFocus)))
        form->lastFocus = nullptr;
}

void OrderTabChain(const std::vector<TWinControl*>& tabOrder) {
    // The dialog manager goes through siblings in z-order: each control goes just below the
    // one before it among its siblings, the first to the top.
    for (std::size_t i = 0; i < tabOrder.size(); ++i) {
        HWND hwnd = vcl::win32::HandleOf(tabOrder[i]);
        HWND after = HWND_TOP;
        for (std::size_t j = i; j-- > 0;) {
            HWND earlier = vcl::win32::HandleOf(tabOrder[j]);
            if (GetParent(earlier) == GetParent(hwnd)) {
                after = earlier;
                break;
            }
        }
        SetWindowPos(hwnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
}

FontSpec InheritedFont(const Widget* widget) { return widget->font; }

namespace {

bool FaceInstalled(const std::wstring& face) {
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(
        dc, &lf,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

// The window's Windows faces, each with the Japanese faces that stand in where it is not
// installed, first choice first: fixed-pitch ones for a fixed face (so that columns of text
// line up), proportional ones for a proportional face.
struct Substitute {
    const char* name;
    bool fixed;
    std::initializer_list<const char*> faces;
};
const Substitute kSubstitutes[] = {
    {"ＭＳ ゴシック", true, {"MS Gothic", "IPAGothic", "IPAゴシック", "Noto Sans Mono CJK JP", "VL Gothic"}},
    {"MS Gothic", true, {"ＭＳ ゴシック", "IPAGothic", "IPAゴシック", "Noto Sans Mono CJK JP", "VL Gothic"}},
    {"ＭＳ Ｐゴシック",
     false,
     {"MS PGothic", "IPAPGothic", "IPA Pゴシック", "MS UI Gothic", "Meiryo", "Yu Gothic",
      "Noto Sans CJK JP"}},
    {"MS PGothic",
     false,
     {"ＭＳ Ｐゴシック", "IPAPGothic", "IPA Pゴシック", "MS UI Gothic", "Meiryo", "Yu Gothic",
      "Noto Sans CJK JP"}},
};
// Any other face, missing, in a Japanese text.
const std::initializer_list<const char*> kJapanese = {"MS UI Gothic", "Meiryo", "Yu Gothic", "IPAPGothic",
                                                      "ＭＳ Ｐゴシック"};

// The face to ask for: `name` where installed, else its first installed stand-in, else
// `name` itself (GDI then picks one of the pitch and character set asked for).
std::wstring ScreenFace(const AnsiString& name, TFontCharset charset, bool& fixed) {
    fixed = false;
    const std::wstring wide = Wide(name);
    if (FaceInstalled(wide)) {
        for (const Substitute& s : kSubstitutes)
            if (name == s.name) fixed = s.fixed;
        return wide;
    }
    for (const Substitute& s : kSubstitutes) {
        if (name != s.name) continue;
        fixed = s.fixed;
        for (const char* face : s.faces)
            if (FaceInstalled(Wide(face))) return Wide(face);
        return wide;
    }
    if (charset == fcShiftJis)
        for (const char* face : kJapanese)
            if (FaceInstalled(Wide(face))) return Wide(face);
    return wide;
}

COLORREF ColorOf(TColor c) {
    if (static_cast<unsigned>(c) & 0xFF000000u)
        return GetSysColor(static_cast<int>(static_cast<unsigned>(c) & 0xFFu));
    return static_cast<COLORREF>(c);
}

} // namespace

void ApplyFont(TControl* control, const FontSpec& font) {
    Widget* w = control->NativeWidget();
    bool fixed = false;
    const std::wstring face = ScreenFace(font.name, font.charset, fixed);
    LOGFONTW lf{};
    lf.lfHeight = font.height;
    lf.lfWeight = font.style.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font.style.Contains(fsItalic);
    lf.lfUnderline = font.style.Contains(fsUnderline);
    lf.lfStrikeOut = font.style.Contains(fsStrikeOut);
    lf.lfCharSet = font.charset;
    lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = fixed ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_DONTCARE;
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    HFONT hfont = CreateFontIndirectW(&lf);
    w->ownFont = true;
    ShowFont(w, font, std::shared_ptr<void>(hfont, [](void* f) { DeleteObject(static_cast<HGDIOBJ>(f)); }));
    // Rich text boxes take their colour from the character format, not from WM_SETFONT.
    wchar_t cls[32] = {};
    GetClassNameW(w->hwnd, cls, 32);
    if (_wcsicmp(cls, RICHEDIT_CLASSW) == 0) {
        CHARFORMAT2W cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = CFM_COLOR;
        cf.crTextColor = ColorOf(font.color);
        SendMessageW(w->hwnd, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
    }
}

} // namespace vcl::detail

TControl* vcl::win32::ControlOf(HWND hwnd) {
    for (HWND h = hwnd; h != nullptr; h = GetParent(h)) {
        if (auto* w = static_cast<vcl::detail::Widget*>(GetPropW(h, vcl::detail::kWidgetProperty)))
            return w->control;
        if (GetAncestor(h, GA_ROOT) == h) break;
    }
    return nullptr;
}

bool FontsCover(const AnsiString& text) {
    // Whether the face the window's text is drawn in (or its stand-in) has every character.
    std::wstring wide = Wide(text);
    wide.erase(std::remove_if(wide.begin(), wide.end(), [](wchar_t c) { return iswspace(c); }), wide.end());
    if (wide.empty()) return true;
    bool fixed = false;
    const std::wstring face = vcl::detail::ScreenFace("ＭＳ Ｐゴシック", fcShiftJis, fixed);
    HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, face.c_str());
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(wide.size());
    const DWORD n = GetGlyphIndicesW(dc, wide.c_str(), static_cast<int>(wide.size()), glyphs.data(),
                                     GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return n != GDI_ERROR && std::none_of(glyphs.begin(), glyphs.end(), [](WORD g) { return g == 0xFFFF; });
}

namespace {
HICON bigIcon = nullptr, smallIcon = nullptr; // the program's, once set
} // namespace

void vcl::win32::SetProgramIcon(HICON large, HICON little) {
    bigIcon = large;
    smallIcon = little;
}

void vcl::win32::ShowProgramIcon(HWND window) {
    if (bigIcon != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    if (smallIcon != nullptr)
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}
