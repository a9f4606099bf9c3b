// Controls: the common base of everything on a window, fonts and colours.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Classes.h"

namespace vcl::detail {
class Widget; // a control's drawing, as the platform's backend makes it (vcl/Widget.h)
} // namespace vcl::detail

// Colours as the window code names them: 0x00BBGGRR values, or a system colour taken from
// the platform's palette.
using TColor = int;
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

// Character sets, with the values Windows gives them (and names that do not clash with its
// macros). Text is UTF-8 whatever the set says; the set only decides which fonts may stand
// in for a missing one.
using TFontCharset = unsigned char;
constexpr TFontCharset fcAnsi = 0;
constexpr TFontCharset fcDefault = 1;
constexpr TFontCharset fcShiftJis = 128;

// A rectangle in pixels: Right and Bottom lie just outside it.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };

class TFontStyles {
public:
    TFontStyles() = default;
    TFontStyles(std::initializer_list<TFontStyle> styles) {
        for (auto s : styles) Include(s);
    }
    bool Contains(TFontStyle s) const { return (bits_ >> s) & 1u; }
    void Include(TFontStyle s) { bits_ |= 1u << s; }
    void Exclude(TFontStyle s) { bits_ &= ~(1u << s); }
    friend bool operator==(TFontStyles a, TFontStyles b) { return a.bits_ == b.bits_; }

private:
    unsigned bits_ = 0;
};

class TControl;

// A control's font. Until one of its properties is set the control shows its parent's
// font, as a control with ParentFont does; setting any of them gives it a font of its own.
// Height follows the Windows convention: negative = character height in pixels (-12 is a
// 12-pixel font), positive = cell height, taken here as the pixel size as well.
// A face that is not installed ("ＭＳ Ｐゴシック" on this system) keeps its name and is drawn
// with an installed face of the same pitch ("ＭＳ ゴシック", fixed: IPA Gothic; "ＭＳ Ｐゴシック",
// proportional: IPA P Gothic).
class TFont : public TObject {
public:
    explicit TFont(TControl* control);

    TProperty<AnsiString> Name;
    TProperty<int> Height;
    TProperty<int> Size; // points
    TProperty<TFontCharset> Charset;
    TProperty<TColor> Color;
    TProperty<TFontStyles> Style;

private:
    void Own();
    void Apply();

    TControl* control_;
    AnsiString name_;
    int height_ = -12;
    TFontCharset charset_ = fcDefault;
    TColor color_ = clWindowText;
    TFontStyles style_;
    bool own_ = false;
};

// Whether every character of `text` (UTF-8) is in some installed font: one that none has is
// drawn as an empty box. Asks the font system, so the application must be initialised.
bool FontsCover(const AnsiString& text);

class TWinControl;

// Every control. Left/Top/Width/Height are pixels inside the parent's client area.
// The parent is the owner when the owner is a windowed control, unless Parent is set
// (the radio buttons of a group box are parented to the box).
class TControl : public TComponent {
public:
    ~TControl() override;

    TProperty<TWinControl*> Parent;
    TProperty<int> Left;
    TProperty<int> Top;
    TProperty<int> Width;
    TProperty<int> Height;
    TProperty<bool> Enabled;
    TProperty<bool> Visible;
    TProperty<AnsiString> Caption; // the text a button, label, box or window shows
    TFont* const Font;

    void SetBounds(int left, int top, int width, int height);

    // The backend's drawing of this control (read through vcl/qt/Widget.h or
    // vcl/win32/Widget.h, by tests and screenshots).
    vcl::detail::Widget* NativeWidget() const { return widget_; }

protected:
    // `widget` is the control's drawing, created by the derived class; the control owns it.
    // A top-level control (a window) is never placed into its owner.
    TControl(TComponent* Owner, vcl::detail::Widget* widget, bool topLevel = false);

    virtual AnsiString GetCaption() const;
    virtual void SetCaption(const AnsiString& text);
    // Geometry as the widget takes it; a window maps its outer size here.
    virtual void ApplyBounds();
    virtual void SetVisible(bool visible);
    virtual void FontChanged() {}

    // Runs a handler of the window code; an exception leaving it goes to the application's
    // exception display, as it would leaving a message handler.
    void Dispatch(const TNotifyEvent& handler);

    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool enabled_ = true;
    bool visible_ = true;
    AnsiString caption_;

private:
    friend class TWinControl;
    friend class TFont;
    void SetParentControl(TWinControl* parent);
    // Before this control is hidden or disabled: a focus inside it goes to the window
    // itself, which then has no active control (the next Tab starts from the first one).
    void ReleaseFocus();

    vcl::detail::Widget* widget_;
    TWinControl* parent_ = nullptr;
    std::unique_ptr<TFont> font_;
};

// A control that can hold others and take the keyboard focus. TabOrder orders the windowed
// controls among their siblings; changing it renumbers the siblings the way the window code
// expects (the others move up or down by one).
//
// The keyboard moves the focus as on the Windows desktop: Tab and Shift+Tab go through the
// window's controls in tab order, parent by parent (a group box's children come at the group
// box's place), to the next one that has TabStop and can take the focus (it and its parents
// visible and enabled), starting over at the end; arrow keys on a button or radio button
// move to the next or previous sibling in tab order whatever its TabStop, and a radio button
// reached so is checked, as a click would.
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    TProperty<int> TabOrder;
    TProperty<bool> TabStop;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }

    // It and every parent up to the window visible and enabled.
    bool CanFocus() const;
    bool Focused() const;
    void SetFocus();

    // The windowed controls inside this one, each followed by those inside it, in tab order.
    std::vector<TWinControl*> TabOrderList() const;
    // The control after (or before) `current` in TabOrderList, starting over at the end, that
    // can take the focus and, with checkTabStop, has TabStop; with checkParent only children
    // of this control count. `current` nullptr (or not in the list) starts from either end.
    TWinControl* FindNextControl(TWinControl* current, bool forward, bool checkTabStop,
                                 bool checkParent) const;
    // Focuses FindNextControl(current, forward, checkTabStop, !checkTabStop), if any.
    void SelectNext(TWinControl* current, bool forward, bool checkTabStop);

protected:
    TWinControl(TComponent* Owner, vcl::detail::Widget* widget, bool topLevel = false);

    // An arrow key on this control: to the next or previous sibling.
    void ArrowKey(bool forward);
    // Reached by an arrow key (a radio button checks itself).
    virtual void ArrivedByArrow() {}
    void SetFocusFrom(bool forward);

private:
    friend class TControl;
    friend class TForm;
    void AddControl(TControl* control);
    void RemoveControl(TControl* control);
    int GetTabOrder() const;
    void SetTabOrder(int order);
    // The platform's own focus chain (used where it picks a control itself, as when a
    // window is activated) follows the whole window's tab order.
    void RebuildTabChain();

    std::vector<TControl*> controls_;   // parented here, in the order they joined
    std::vector<TWinControl*> tabList_; // the windowed ones among them, in tab order
    bool tabStop_ = true;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
