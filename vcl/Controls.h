// Controls: the common base of everything on a window, fonts and colours.
#pragma once

#include <memory>
#include <vector>

#include "vcl/Classes.h"

class QWidget;

// Colours as the window code names them: 0x00BBGGRR values, or a system colour taken from
// the platform's palette.
using TColor = int;
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

// Character sets. Text is UTF-8 whatever the set says; the set only decides which fonts
// may stand in for a missing one.
using TFontCharset = unsigned char;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SHIFTJIS_CHARSET = 128;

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
    TFontCharset charset_ = DEFAULT_CHARSET;
    TColor color_ = clWindowText;
    TFontStyles style_;
    bool own_ = false;
};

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

    // The widget that draws this control (for tests and screenshots).
    QWidget* Widget() const { return widget_; }

protected:
    // `widget` is the control's drawing, created by the derived class; the control owns it.
    // A top-level control (a window) is never placed into its owner.
    TControl(TComponent* Owner, QWidget* widget, bool topLevel = false);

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

    QWidget* widget_;
    TWinControl* parent_ = nullptr;
    std::unique_ptr<TFont> font_;
};

// A control that can hold others and take the keyboard focus. TabOrder orders the focus
// chain among the siblings that have TabStop; changing it renumbers the siblings the way
// the window code expects (the others move up or down by one).
class TWinControl : public TControl {
public:
    ~TWinControl() override;

    TProperty<int> TabOrder;
    TProperty<bool> TabStop;

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }

protected:
    TWinControl(TComponent* Owner, QWidget* widget, bool topLevel = false);

private:
    friend class TControl;
    void AddControl(TControl* control);
    void RemoveControl(TControl* control);
    int GetTabOrder() const;
    void SetTabOrder(int order);
    void RebuildTabChain();

    std::vector<TControl*> controls_;   // parented here, in the order they joined
    std::vector<TWinControl*> tabList_; // the windowed ones among them, in tab order
    bool tabStop_ = true;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
