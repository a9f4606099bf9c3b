// Text boxes and progress bars drawn with Qt widgets.
#include "vcl/ComCtrls.h"

#include <algorithm>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

#include "vcl/Headless.h"
#include "vcl/TextLines.h"
#include "vcl/Widget.h"
#include "vcl/qt/Qt.h"
#include "vcl/qt/Widget.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;
using vcl::qt::WidgetOf;

namespace {
QPlainTextEdit* Edit(const TRichEdit* edit) { return static_cast<QPlainTextEdit*>(WidgetOf(edit)); }
} // namespace

TRichEdit::TRichEdit(TComponent* Owner)
    : TWinControl(Owner, new vcl::detail::Widget(new QPlainTextEdit)),
      Lines(new TRichEditStrings(this)),
      ScrollBars([this] { return scrollBars_; },
                 [this](const TScrollStyle& v) {
                     scrollBars_ = v;
                     ApplyScrolling();
                 }),
      ReadOnly([this] { return Edit(this)->isReadOnly(); },
               [this](const bool& v) { Edit(this)->setReadOnly(v); }),
      WordWrap([this] { return wordWrap_; },
               [this](const bool& v) {
                   wordWrap_ = v;
                   ApplyScrolling();
               }),
      WantTabs([this] { return !Edit(this)->tabChangesFocus(); },
               [this](const bool& v) { Edit(this)->setTabChangesFocus(!v); }),
      lines_(static_cast<TRichEditStrings*>(Lines)) {
    // What the user types becomes the lines, split as a loaded file is.
    QObject::connect(Edit(this), &QPlainTextEdit::textChanged, [this] {
        if (!showing_) lines_->TakeTyped(vcl::detail::SplitLines(FromQ(Edit(this)->toPlainText())));
    });
    Edit(this)->setTabChangesFocus(true);
    TabStop = true;
    SetBounds(0, 0, 185, 89);
    ApplyScrolling();
}

TRichEdit::~TRichEdit() = default;

void TRichEdit::ApplyScrolling() {
    const bool horizontal = scrollBars_ == ssHorizontal || scrollBars_ == ssBoth;
    const bool vertical = scrollBars_ == ssVertical || scrollBars_ == ssBoth;
    Edit(this)->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    Edit(this)->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    Edit(this)->setLineWrapMode(wordWrap_ && !horizontal ? QPlainTextEdit::WidgetWidth
                                                         : QPlainTextEdit::NoWrap);
}

void TRichEdit::ShowLines(int firstChanged) {
    if (vcl::headless::TextUnseen()) return;
    showing_ = true;
    const int count = Lines->Count;
    // Appending to an empty document fills its one block instead of opening a new one.
    if (firstChanged == 0 || Edit(this)->document()->isEmpty()) {
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += QLatin1Char('\n');
            text += ToQ((*Lines)[i]);
        }
        Edit(this)->setPlainText(text);
    } else {
        for (int i = firstChanged; i < count; ++i) Edit(this)->appendPlainText(ToQ((*Lines)[i]));
    }
    showing_ = false;
}

vcl::detail::Widget* vcl::detail::NewProgressBar() {
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    return new vcl::detail::Widget(bar);
}

void TProgressBar::Show() {
    position_ = std::clamp(position_, min_, max_);
    auto* bar = static_cast<QProgressBar*>(WidgetOf(this));
    // An empty range makes Qt's bar a busy indicator; the Windows bar just stands empty.
    if (max_ > min_) {
        bar->setRange(min_, max_);
        bar->setValue(position_);
    } else {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
}
