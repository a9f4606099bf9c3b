#include "vcl/StdCtrls.h"

#include <functional>

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "Qt.h"

using vcl::detail::ToQ;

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

} // namespace

TButton::TButton(TComponent* Owner) : TWinControl(Owner, new QPushButton) {
    auto* button = static_cast<QPushButton*>(Widget());
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, [this] { Dispatch(OnClick); });
    TabStop = true;
    SetBounds(0, 0, 75, 25);
}

void TButton::Click() { static_cast<QPushButton*>(Widget())->click(); }

void TButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QPushButton*>(Widget())->setText(ToQ(text));
}

TLabel::TLabel(TComponent* Owner)
    : TControl(Owner, new FontAwareLabel),
      AutoSize([this] { return autoSize_; },
               [this](const bool& v) {
                   autoSize_ = v;
                   FitText();
               }) {
    auto* label = static_cast<QLabel*>(Widget());
    label->setTextFormat(Qt::PlainText); // shown exactly as written, never as markup
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    static_cast<FontAwareLabel*>(label)->fontChanged = [this] { FitText(); };
    SetBounds(0, 0, 65, 13);
}

TLabel::~TLabel() { static_cast<FontAwareLabel*>(Widget())->fontChanged = nullptr; }

void TLabel::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QLabel*>(Widget())->setText(ToQ(text));
    FitText();
    Dispatch(OnChange);
}

void TLabel::FontChanged() { FitText(); }

void TLabel::FitText() { ApplyBounds(); }

void TLabel::ApplyBounds() {
    if (autoSize_) {
        const QSize hint = static_cast<QLabel*>(Widget())->sizeHint();
        width_ = hint.width();
        height_ = hint.height();
    }
    TControl::ApplyBounds();
}

TGroupBox::TGroupBox(TComponent* Owner) : TWinControl(Owner, new QGroupBox) {
    TabStop = false;
    SetBounds(0, 0, 185, 105);
}

void TGroupBox::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QGroupBox*>(Widget())->setTitle(ToQ(text));
}

TRadioButton::TRadioButton(TComponent* Owner)
    : TWinControl(Owner, new QRadioButton),
      Checked([this] { return static_cast<QRadioButton*>(Widget())->isChecked(); },
              [this](const bool& v) {
                  auto* radio = static_cast<QRadioButton*>(Widget());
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
    auto* radio = static_cast<QRadioButton*>(Widget());
    QObject::connect(radio, &QRadioButton::clicked, [this] { Dispatch(OnClick); });
    TabStop = false;
    SetBounds(0, 0, 113, 17);
}

void TRadioButton::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    static_cast<QRadioButton*>(Widget())->setText(ToQ(text));
}
