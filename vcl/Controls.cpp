#include "vcl/Controls.h"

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

#include "Qt.h"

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
    if (charset == SHIFTJIS_CHARSET) faces << QStringLiteral("IPAPGothic");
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

// --- TFont ---------------------------------------------------------------------------

TFont::TFont(TControl* control)
    : Name([this] { return own_ ? name_ : FromQ(control_->widget_->font().family()); },
           [this](const AnsiString& v) {
               Own();
               name_ = v;
               Apply();
           }),
      Height(
          [this] {
              if (own_) return height_;
              return -QFontInfo(control_->widget_->font()).pixelSize();
          },
          [this](const int& v) {
              Own();
              height_ = v;
              Apply();
          }),
      Size(
          [this] {
              int h = Height;
              return (std::abs(h) * 72 + 48) / 96; // laid out at 96 pixels per inch
          },
          [this](const int& v) {
              Own();
              height_ = -((v * 96 + 36) / 72);
              Apply();
          }),
      Charset([this] { return charset_; },
              [this](const TFontCharset& v) {
                  Own();
                  charset_ = v;
                  Apply();
              }),
      Color([this] { return color_; },
            [this](const TColor& v) {
                Own();
                color_ = v;
                Apply();
            }),
      Style([this] { return style_; },
            [this](const TFontStyles& v) {
                Own();
                style_ = v;
                Apply();
            }),
      control_(control) {}

void TFont::Own() {
    if (own_) return;
    // A control with its parent's font takes over all of it, then changes what is set.
    const QFont inherited = control_->widget_->font();
    name_ = FromQ(inherited.family());
    height_ = -QFontInfo(inherited).pixelSize();
    own_ = true;
}

void TFont::Apply() {
    QFont f = vcl::detail::ScreenFont(ToQ(name_), charset_);
    f.setPixelSize(std::max(1, std::abs(height_)));
    f.setBold(style_.Contains(fsBold));
    f.setItalic(style_.Contains(fsItalic));
    f.setUnderline(style_.Contains(fsUnderline));
    f.setStrikeOut(style_.Contains(fsStrikeOut));
    QWidget* w = control_->widget_;
    w->setFont(f);
    QPalette pal = w->palette();
    const QColor c = ToQColor(color_);
    // The font colour is the colour of enabled text only: a disabled control keeps the
    // style's grey, as Windows draws it whatever the font says, so the user can tell.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::WindowText, c);
        pal.setColor(group, QPalette::Text, c);
        pal.setColor(group, QPalette::ButtonText, c);
    }
    w->setPalette(pal);
    control_->FontChanged();
}

// --- TControl ------------------------------------------------------------------------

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

TControl* TControl::FromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid()) return static_cast<TControl*>(v.value<void*>());
        if (w->isWindow()) break;
    }
    return nullptr;
}

TControl::TControl(TComponent* Owner, QWidget* widget, bool topLevel)
    : TComponent(Owner),
      Parent([this] { return parent_; }, [this](TWinControl* const& p) { SetParentControl(p); }),
      Left([this] { return left_; }, [this](const int& v) { SetBounds(v, top_, width_, height_); }),
      Top([this] { return top_; }, [this](const int& v) { SetBounds(left_, v, width_, height_); }),
      Width([this] { return width_; }, [this](const int& v) { SetBounds(left_, top_, v, height_); }),
      Height([this] { return height_; }, [this](const int& v) { SetBounds(left_, top_, width_, v); }),
      Enabled([this] { return enabled_; },
              [this](const bool& v) {
                  if (!v) ReleaseFocus();
                  enabled_ = v;
                  widget_->setEnabled(v);
              }),
      Visible([this] { return visible_; }, [this](const bool& v) { SetVisible(v); }),
      Caption([this] { return GetCaption(); }, [this](const AnsiString& v) { SetCaption(v); }),
      Font(new TFont(this)),
      widget_(widget),
      font_(Font) {
    widget_->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(this)));
    widget_->installEventFilter(TheFocusFrameKeeper());
    const QRect g = widget_->geometry();
    left_ = g.x();
    top_ = g.y();
    width_ = g.width();
    height_ = g.height();
    if (!topLevel) {
        if (auto* owner = dynamic_cast<TWinControl*>(Owner)) SetParentControl(owner);
    }
}

TControl::~TControl() {
    if (parent_ != nullptr) parent_->RemoveControl(this);
    ReleaseFocus();
    delete widget_;
}

void TControl::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    ApplyBounds();
}

void TControl::ApplyBounds() { widget_->setGeometry(left_, top_, width_, height_); }

AnsiString TControl::GetCaption() const { return caption_; }

void TControl::SetCaption(const AnsiString& text) { caption_ = text; }

void TControl::ReleaseFocus() {
    QWidget* window = widget_->window();
    if (window == widget_) return;
    const QWidget* focus = window->focusWidget();
    if (focus != nullptr && (focus == widget_ || widget_->isAncestorOf(focus)))
        window->setFocus(Qt::OtherFocusReason);
}

void TControl::SetVisible(bool visible) {
    if (!visible) ReleaseFocus();
    visible_ = visible;
    // A control without a parent has no place to be shown; it would become a window.
    if (parent_ != nullptr) widget_->setVisible(visible);
}

void TControl::SetParentControl(TWinControl* parent) {
    if (parent == parent_) return;
    if (parent_ != nullptr) parent_->RemoveControl(this);
    parent_ = parent;
    widget_->setParent(parent != nullptr ? parent->widget_ : nullptr);
    ApplyBounds();
    if (parent_ != nullptr) {
        parent_->AddControl(this);
        widget_->setVisible(visible_);
    }
}

void TControl::Dispatch(const TNotifyEvent& handler) {
    if (!handler) return;
    try {
        handler(this);
    } catch (...) {
        vcl::ReportException(this, std::current_exception());
    }
}

// --- TWinControl ---------------------------------------------------------------------

TWinControl::TWinControl(TComponent* Owner, QWidget* widget, bool topLevel)
    : TControl(Owner, widget, topLevel),
      TabOrder([this] { return GetTabOrder(); }, [this](const int& v) { SetTabOrder(v); }),
      TabStop([this] { return tabStop_; },
              [this](const bool& v) {
                  tabStop_ = v;
                  Widget()->setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
                  if (Parent.Get() != nullptr) Parent.Get()->RebuildTabChain();
              }) {
    if (TWinControl* parent = Parent) {
        parent->tabList_.push_back(this);
        parent->RebuildTabChain();
    }
}

TWinControl::~TWinControl() {
    // Controls placed here may outlive this one (their owner destroys them later); take
    // their widgets out of ours so that deleting our widget does not delete theirs.
    for (TControl* c : controls_) {
        c->parent_ = nullptr;
        c->widget_->hide();
        c->widget_->setParent(nullptr);
    }
}

void TWinControl::AddControl(TControl* control) {
    controls_.push_back(control);
    // A control placed by its constructor is not yet known as windowed here; it joins the
    // tab order from TWinControl's constructor instead.
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        tabList_.push_back(w);
        RebuildTabChain();
    }
}

void TWinControl::RemoveControl(TControl* control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), control), tabList_.end());
}

int TWinControl::GetTabOrder() const {
    TWinControl* parent = Parent;
    if (parent == nullptr) return -1;
    auto& list = parent->tabList_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabOrder(int order) {
    TWinControl* parent = Parent;
    if (parent == nullptr) return;
    auto& list = parent->tabList_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    const auto at = static_cast<std::size_t>(std::clamp(order, 0, static_cast<int>(list.size())));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), this);
    parent->RebuildTabChain();
}

void TWinControl::RebuildTabChain() {
    const TWinControl* top = this;
    while (top->parent_ != nullptr) top = top->parent_;
    QWidget* previous = nullptr;
    for (TWinControl* c : top->TabOrderList()) {
        if (previous != nullptr && previous->window() == c->Widget()->window())
            QWidget::setTabOrder(previous, c->Widget());
        previous = c->Widget();
    }
}

std::vector<TWinControl*> TWinControl::TabOrderList() const {
    std::vector<TWinControl*> list;
    for (TWinControl* c : tabList_) {
        list.push_back(c);
        const std::vector<TWinControl*> inner = c->TabOrderList();
        list.insert(list.end(), inner.begin(), inner.end());
    }
    return list;
}

bool TWinControl::CanFocus() const {
    for (const TControl* c = this; c->parent_ != nullptr; c = c->parent_)
        if (!c->visible_ || !c->enabled_) return false;
    return true;
}

bool TWinControl::Focused() const { return Widget()->hasFocus(); }

void TWinControl::SetFocus() { Widget()->setFocus(Qt::OtherFocusReason); }

void TWinControl::SetFocusFrom(bool forward) {
    Widget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool checkTabStop,
                                          bool checkParent) const {
    const std::vector<TWinControl*> list = TabOrderList();
    if (list.empty()) return nullptr;
    const auto n = static_cast<std::ptrdiff_t>(list.size());
    auto found = std::find(list.begin(), list.end(), current);
    std::ptrdiff_t start = found != list.end() ? found - list.begin() : (forward ? n - 1 : 0);
    std::ptrdiff_t i = start;
    do {
        i = forward ? (i + 1) % n : (i + n - 1) % n;
        TWinControl* c = list[static_cast<std::size_t>(i)];
        if (c->CanFocus() && (!checkTabStop || c->tabStop_) && (!checkParent || c->parent_ == this)) return c;
    } while (i != start);
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
    if (TWinControl* next = FindNextControl(current, forward, checkTabStop, !checkTabStop))
        next->SetFocusFrom(forward);
}

void TWinControl::ArrowKey(bool forward) {
    if (parent_ == nullptr) return;
    TWinControl* next = parent_->FindNextControl(this, forward, false, true);
    if (next == nullptr || next == this) return;
    next->SetFocusFrom(forward);
    next->ArrivedByArrow();
}
