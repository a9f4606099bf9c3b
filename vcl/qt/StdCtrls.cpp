// Buttons, labels, group boxes and radio buttons drawn with Qt widgets.
#include "vcl/StdCtrls.h"

#include <algorithm>
#include <functional>
#include <type_traits>

#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <qdrawutil.h>

#include "vcl/Widget.h"
#include "vcl/qt/Qt.h"
#include "vcl/qt/Widget.h"

using vcl::detail::ToQ;
using vcl::qt::WidgetOf;

namespace {

// A label that says when its font has changed, after it has taken the new font in (a font
// taken over from the parent changes the text's size without any call of ours).
class FontAwareLabel : public QLabel {
public:
    std::function<void()> fontChanged;

protected:
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange && fontChanged) fontChanged();
    }
};

// A group box as Windows draws it: the frame's top line runs through the middle of the
// caption, which interrupts it near the left end; children placed at the box's top left
// (Top 16 for a 12-pixel font) lie inside the frame. Qt's own box puts the caption above
// a frame that starts below it.
class FramedGroupBox : public QGroupBox {
public:
    // The frame as drawn, in the box's coordinates.
    QRect FrameRect() const {
        const int half = fontMetrics().height() / 2;
        return QRect(0, half, width(), std::max(0, height() - half));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // An etched line, as the Windows box has it (the style's own group frame would
        // move itself below the caption again).
        qDrawShadeRect(&p, FrameRect(), palette(), true, 1, 0);
        if (title().isEmpty()) return;
        const QFontMetrics m = fontMetrics();
        const QRect text(CaptionLeft, 0, m.horizontalAdvance(title()), m.height());
        // The caption's own background cuts the line where the text stands.
        p.fillRect(text.adjusted(-CaptionGap, 0, CaptionGap, 0), palette().brush(QPalette::Window));
        style()->drawItemText(&p, text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), title(), QPalette::WindowText);
    }

private:
    static constexpr int CaptionLeft = 8; // where the Windows box starts its caption
    static constexpr int CaptionGap = 1;
};

// Keys a button takes as the Windows one does: Enter presses it (Space too, Qt's own way:
// pressed while held, clicked on release); arrow keys move the focus among its siblings.
template <class Button>
class KeyedButton : public Button {
public:
    std::function<void(bool forward)> arrow;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        switch (plain ? e->key() : 0) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if constexpr (std::is_same_v<Button, QPushButton>) {
                this->click();
                return;
            }
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            if (arrow) return arrow(false);
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            if (arrow) return arrow(true);
            break;
        default: break;
        }
        Button::keyPressEvent(e);
    }
};

} // namespace

TButton::TButton(TComponent* Owner)
    : TWinControl(Owner, new vcl::detail::Widget(new KeyedButton<QPushButton>)) {
    static_cast<KeyedButton<QPushButton>*>(WidgetOf(this))->arrow = [this](bool forward) {
        ArrowKey(forward);
    };
    auto* button = static_cast<QPushButton*>(WidgetOf(this));
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, [this] { Dispatch(OnClick); });
    TabStop = true;
    SetBounds(0, 0, 75, 25);
}

void TButton::Click() { static_cast<QPushButton*>(WidgetOf(this))->click(); }

void TButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QPushButton*>(WidgetOf(this))->setText(ToQ(text));
}

TLabel::TLabel(TComponent* Owner)
    : TControl(Owner, new vcl::detail::Widget(new FontAwareLabel)),
      AutoSize([this] { return autoSize_; },
               [this](const bool& v) {
                   autoSize_ = v;
                   FitText();
               }) {
    auto* label = static_cast<QLabel*>(WidgetOf(this));
    label->setTextFormat(Qt::PlainText); // shown exactly as written, never as markup
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    static_cast<FontAwareLabel*>(label)->fontChanged = [this] { FitText(); };
    SetBounds(0, 0, 65, 13);
}

TLabel::~TLabel() { static_cast<FontAwareLabel*>(WidgetOf(this))->fontChanged = nullptr; }

void vcl::detail::SetLabelText(Widget* widget, const AnsiString& text) {
    static_cast<QLabel*>(widget->q)->setText(ToQ(text));
}

void TLabel::ApplyBounds() {
    if (autoSize_) {
        const QSize hint = static_cast<QLabel*>(WidgetOf(this))->sizeHint();
        width_ = hint.width();
        height_ = hint.height();
    }
    TControl::ApplyBounds();
}

TGroupBox::TGroupBox(TComponent* Owner) : TWinControl(Owner, new vcl::detail::Widget(new FramedGroupBox)) {
    TabStop = false;
    SetBounds(0, 0, 185, 105);
}

TRect TGroupBox::FrameRect() const {
    const QRect r = static_cast<const FramedGroupBox*>(WidgetOf(this))->FrameRect();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void TGroupBox::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QGroupBox*>(WidgetOf(this))->setTitle(ToQ(text));
}

TRadioButton::TRadioButton(TComponent* Owner)
    : TWinControl(Owner, new vcl::detail::Widget(new KeyedButton<QRadioButton>)),
      Checked([this] { return static_cast<QRadioButton*>(WidgetOf(this))->isChecked(); },
              [this](const bool& v) {
                  auto* radio = static_cast<QRadioButton*>(WidgetOf(this));
                  if (v || !radio->isChecked()) {
                      radio->setChecked(v);
                      return;
                  }
                  // Qt keeps one button of an exclusive group checked; clearing it by
                  // program, as the window code may, needs the exclusion off for a moment.
                  radio->setAutoExclusive(false);
                  radio->setChecked(false);
                  radio->setAutoExclusive(true);
              }) {
    auto* radio = static_cast<KeyedButton<QRadioButton>*>(WidgetOf(this));
    radio->arrow = [this](bool forward) { ArrowKey(forward); };
    QObject::connect(radio, &QRadioButton::clicked, [this] { Dispatch(OnClick); });
    // The checked button of a group is the one Tab stops at, however it got checked.
    QObject::connect(radio, &QRadioButton::toggled, [this](bool checked) { TabStop = checked; });
    TabStop = false;
    SetBounds(0, 0, 113, 17);
}

void TRadioButton::ArrivedByArrow() { static_cast<QRadioButton*>(WidgetOf(this))->click(); }

void TRadioButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QRadioButton*>(WidgetOf(this))->setText(ToQ(text));
}
