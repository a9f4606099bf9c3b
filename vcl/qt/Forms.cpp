// Windows and the application object drawn and run with Qt.
#include "vcl/Forms.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTranslator>
#include <QWidget>

#include "vcl/Widget.h"
#include "vcl/qt/Modal.h"
#include "vcl/qt/Qt.h"
#include "vcl/qt/Widget.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;
using vcl::qt::WidgetOf;

namespace vcl::detail {

// Watches a window for the moments the window system may have added or changed its frame.
class FormState : public QObject {
public:
    explicit FormState(TForm* form) : form_(form) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: form_->FrameChanged(); break;
        default: break;
        }
        return QObject::eventFilter(object, event);
    }

private:
    TForm* form_;
};

// Qt's application object, when Initialize made it.
class ApplicationState {
public:
    std::unique_ptr<QApplication> ownQt;
};

bool HaveWindowSystem() { return QCoreApplication::instance() != nullptr; }

} // namespace vcl::detail

namespace {

// The window's drawing. Every Tab and Shift+Tab that its controls do not keep for
// themselves ends here (Qt hands them up the parents), and goes the window code's way.
class FormWidget : public QWidget {
public:
    TForm* form = nullptr;

protected:
    bool focusNextPrevChild(bool next) override {
        if (form == nullptr) return QWidget::focusNextPrevChild(next);
        form->SelectNext(form->ActiveControl, next, true);
        return true;
    }
};

} // namespace

// --- TForm ---------------------------------------------------------------------------

TForm::TForm(TComponent* Owner)
    : TWinControl(Owner, new vcl::detail::Widget(new FormWidget), true),
      ClientWidth([this] { return WidgetOf(this)->width(); }),
      ClientHeight([this] { return WidgetOf(this)->height(); }),
      ActiveControl(
          [this]() -> TWinControl* {
              QWidget* focus = WidgetOf(this)->focusWidget();
              if (focus == nullptr || focus == WidgetOf(this)) return nullptr;
              return dynamic_cast<TWinControl*>(vcl::qt::ControlOf(focus));
          },
          [this](TWinControl* const& control) {
              if (control != nullptr) control->SetFocus();
              else WidgetOf(this)->setFocus(Qt::OtherFocusReason);
          }),
      state_(std::make_unique<vcl::detail::FormState>(this)) {
    static_cast<FormWidget*>(WidgetOf(this))->form = this;
    visible_ = false; // a window appears when shown, never by being created
    WidgetOf(this)->installEventFilter(state_.get());
    SetBounds(0, 0, 640, 480);
}

TForm::~TForm() {
    static_cast<FormWidget*>(WidgetOf(this))->form = nullptr; // Qt's own ways from here on
    Application->FormDestroyed(this);
    WidgetOf(this)->removeEventFilter(state_.get());
}

void TForm::ApplyBounds() {
    // move() places a top-level window's frame; resize() sets its client area. The frame's
    // size is known only once the window system has framed the shown window (zero before
    // that and where nothing draws a frame).
    QWidget* w = WidgetOf(this);
    frameWidth_ = w->frameGeometry().width() - w->width();
    frameHeight_ = w->frameGeometry().height() - w->height();
    w->move(left_, top_);
    w->resize(std::max(1, width_ - frameWidth_), std::max(1, height_ - frameHeight_));
}

void TForm::FrameChanged() {
    QWidget* w = WidgetOf(this);
    const int fw = w->frameGeometry().width() - w->width();
    const int fh = w->frameGeometry().height() - w->height();
    if (fw != frameWidth_ || fh != frameHeight_) ApplyBounds();
}

void TForm::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    WidgetOf(this)->setWindowTitle(ToQ(text));
}

void TForm::SetVisible(bool visible) {
    visible_ = visible;
    WidgetOf(this)->setVisible(visible);
}

void TForm::Show() {
    SetVisible(true);
    if (ActiveControl.Get() == nullptr) SelectFirst();
    WidgetOf(this)->raise();
    WidgetOf(this)->activateWindow();
}

void TForm::Close() { WidgetOf(this)->close(); }

// --- TApplication --------------------------------------------------------------------

void TApplication::Initialize() {
    static int argc = 1;
    static std::string name = program_invocation_short_name;
    static char* argv[] = {name.data(), nullptr};
    Initialize(argc, argv);
}

void TApplication::Initialize(int& argc, char** argv) {
    if (state_ == nullptr) state_ = new vcl::detail::ApplicationState;
    if (QCoreApplication::instance() == nullptr) state_->ownQt = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    vcl::WakeQueuedCalls();
    static QCoreApplication* registeredFor = nullptr;
    if (registeredFor != QCoreApplication::instance()) {
        registeredFor = QCoreApplication::instance();
        // A program or test may end without Run, with a Qt application object of its own.
        // Its forms must go while Qt still works: first thing when that object is destroyed.
        qAddPostRoutine([] { Application->DestroyForms(); });
        // Qt's own texts in the user's language (LANG and the like): the file dialog's and
        // the boxes' buttons. The window's own texts are the program's and stay as written.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(translator);
        else delete translator; // no translation for this language: Qt's English stays
    }
}

bool TApplication::SetIcon(const AnsiString& name) {
    QSvgRenderer svg(QStringLiteral(":/icons/") + ToQ(name) + QStringLiteral(".svg"));
    if (!svg.isValid()) return false;
    // Drawn at the sizes window systems ask for (title bar, task switcher, boxes), so none of
    // them scales a single picture.
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    // The application's icon is every window's unless it has its own: the form, the message
    // boxes and the open dialog alike.
    QApplication::setWindowIcon(icon);
    return true;
}

void TApplication::Run() {
    if (QCoreApplication::instance() == nullptr) Initialize();
    if (mainForm_ != nullptr) mainForm_->Show();
    QApplication::exec();
    // The program ends with the loop: the forms go now, while Qt is still there.
    DestroyForms();
    if (state_ != nullptr) state_->ownQt.reset();
}

void TApplication::Terminate() { QCoreApplication::quit(); }

void TApplication::ProcessMessages() {
    if (TThread::IsMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const Exception& E) {
    if (!TThread::IsMainThread()) {
        TThread::Queue([this, E] { ShowException(E); });
        return;
    }
    const AnsiString caption = vcl::detail::BoxCaption();
    QString shown = ToQ(E.Message());
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox dialog(QMessageBox::Critical, ToQ(caption), shown, QMessageBox::Ok,
                       vcl::detail::DialogParent());
    dialog.setTextFormat(Qt::PlainText);
    vcl::detail::FitCaption(dialog);
    vcl::detail::DialogBox box(dialog, vcl::headless::ModalKind::Exception, caption, E.Message());
    vcl::detail::RunModal(dialog, box);
}
