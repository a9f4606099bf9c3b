#include "vcl/qt/Widget.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>
#include <QRawFont>
#include <QVariant>
#include <QWidget>

#include "vcl/Widget.h"
#include "vcl/qt/Qt.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;

namespace vcl::detail {

namespace {

// The window names Windows faces that are not installed here. Each stands for an installed
// face of the same kind, first choice first: a fixed-pitch face (every half-width character
// one cell, a full-width one two, so that columns of text line up) for a fixed one, a
// proportional face for a proportional one. All cover Japanese, half-width katakana
// included.
struct Substitute {
    const char* name;
    bool fixed;
    std::initializer_list<const char*> faces;
};
const Substitute kSubstitutes[] = {
    {"ＭＳ ゴシック", true, {"IPAGothic", "IPAゴシック", "Noto Sans Mono CJK JP", "VL Gothic"}},
    {"MS Gothic", true, {"IPAGothic", "IPAゴシック", "Noto Sans Mono CJK JP", "VL Gothic"}},
    {"ＭＳ Ｐゴシック",
     false,
     {"IPAPGothic", "IPA Pゴシック", "IPAexGothic", "Noto Sans CJK JP", "VL PGothic"}},
    {"MS PGothic", false, {"IPAPGothic", "IPA Pゴシック", "IPAexGothic", "Noto Sans CJK JP", "VL PGothic"}},
};

} // namespace

QFont FaceFont(const QStringList& faces, bool fixed) {
    QFont f;
    f.setFamilies(faces);
    // When none of the faces is installed the font system picks one by kind: a fixed face
    // stays fixed (a monospace face), whatever else is there.
    f.setStyleHint(fixed ? QFont::TypeWriter : QFont::SansSerif);
    f.setFixedPitch(fixed);
    return f;
}

QFont ScreenFont(const QString& name, TFontCharset charset) {
    for (const Substitute& s : kSubstitutes) {
        if (name != QString::fromUtf8(s.name)) continue;
        QStringList faces{name};
        for (const char* face : s.faces) faces << QString::fromUtf8(face);
        return FaceFont(faces, s.fixed);
    }
    QFont f;
    QStringList faces{name};
    // Any other face missing here: a Japanese text still needs Japanese glyphs.
    if (charset == fcShiftJis) faces << QStringLiteral("IPAPGothic");
    f.setFamilies(faces);
    return f;
}

} // namespace vcl::detail

namespace {

QColor ToQColor(TColor c) {
    if (static_cast<unsigned>(c) & 0xFF000000u) {
        // System colours come from the platform's palette.
        const QPalette pal = QApplication::palette();
        switch (static_cast<unsigned>(c) & 0xFFu) {
        case 0x05: return pal.color(QPalette::Base);
        case 0x0F: return pal.color(QPalette::Button);
        default: return pal.color(QPalette::WindowText);
        }
    }
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace

bool FontsCover(const AnsiString& text) {
    QList<char32_t> missing;
    for (char32_t c : ToQ(text).toUcs4())
        if (!QChar::isSpace(c) && !missing.contains(c)) missing.append(c);
    // The faces for Japanese first: on most systems one of them has it all.
    QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString& f : QFontDatabase::families())
        if (!families.contains(f)) families.append(f);
    for (const QString& family : families) {
        if (missing.isEmpty()) break;
        const QRawFont raw = QRawFont::fromFont(QFont(family));
        if (!raw.isValid()) continue;
        missing.removeIf([&](char32_t c) { return raw.supportsCharacter(c); });
    }
    return missing.isEmpty();
}

namespace {

constexpr const char* kControlProperty = "vclControl";

// The window of a control shows the focused control's focus frame always, as the Windows
// desktop does; Qt shows it only once the keyboard has moved the focus.
class FocusFrameKeeper : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            if (auto* w = qobject_cast<QWidget*>(object))
                w->window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
        return false;
    }
};

QObject* TheFocusFrameKeeper() {
    static auto* keeper = new FocusFrameKeeper;
    return keeper;
}

} // namespace

TControl* vcl::qt::ControlOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
        if (w->isWindow()) break;
    }
    return nullptr;
}

namespace vcl::detail {

void BindWidget(TControl* control, Widget* widget) {
    widget->q->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(control)));
    widget->q->installEventFilter(TheFocusFrameKeeper());
}

void DestroyWidget(Widget* widget) {
    delete widget->q;
    delete widget;
}

void SetWidgetParent(Widget* widget, Widget* parent) {
    widget->q->setParent(parent != nullptr ? parent->q : nullptr);
}

void SetWidgetGeometry(Widget* widget, int left, int top, int width, int height) {
    widget->q->setGeometry(left, top, width, height);
}

void SetWidgetEnabled(Widget* widget, bool enabled) { widget->q->setEnabled(enabled); }

void SetWidgetVisible(Widget* widget, bool visible) { widget->q->setVisible(visible); }

void SetWidgetTabStop(Widget* widget, bool tabStop) {
    widget->q->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool WidgetHasFocus(const Widget* widget) { return widget->q->hasFocus(); }

void FocusWidget(Widget* widget, FocusReason reason) {
    switch (reason) {
    case FocusReason::Other: widget->q->setFocus(Qt::OtherFocusReason); break;
    case FocusReason::Tab: widget->q->setFocus(Qt::TabFocusReason); break;
    case FocusReason::Backtab: widget->q->setFocus(Qt::BacktabFocusReason); break;
    }
}

void MoveFocusOutOf(Widget* widget) {
    QWidget* window = widget->q->window();
    if (window == widget->q) return;
    const QWidget* focus = window->focusWidget();
    if (focus != nullptr && (focus == widget->q || widget->q->isAncestorOf(focus)))
        window->setFocus(Qt::OtherFocusReason);
}

void OrderTabChain(const std::vector<TWinControl*>& tabOrder) {
    QWidget* previous = nullptr;
    for (TWinControl* c : tabOrder) {
        QWidget* w = vcl::qt::WidgetOf(c);
        if (previous != nullptr && previous->window() == w->window()) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

FontSpec InheritedFont(const Widget* widget) {
    FontSpec shown;
    shown.name = FromQ(widget->q->font().family());
    shown.height = -QFontInfo(widget->q->font()).pixelSize();
    return shown;
}

void ApplyFont(TControl* control, const FontSpec& font) {
    QFont f = ScreenFont(ToQ(font.name), font.charset);
    f.setPixelSize(std::max(1, std::abs(font.height)));
    f.setBold(font.style.Contains(fsBold));
    f.setItalic(font.style.Contains(fsItalic));
    f.setUnderline(font.style.Contains(fsUnderline));
    f.setStrikeOut(font.style.Contains(fsStrikeOut));
    QWidget* w = vcl::qt::WidgetOf(control);
    w->setFont(f);
    QPalette pal = w->palette();
    const QColor c = ToQColor(font.color);
    // The font colour is the colour of enabled text only: a disabled control keeps the
    // style's grey, as Windows draws it whatever the font says, so the user can tell.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, c);
        pal.setColor(group, QPalette::Text, c);
        pal.setColor(group, QPalette::ButtonText, c);
    }
    w->setPalette(pal);
}

} // namespace vcl::detail
