#include "vcl/Forms.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QObject>
#include <QTranslator>
#include <QWidget>

#include "Modal.h"
#include "Qt.h"

using vcl::detail::FromQ;
using vcl::detail::ToQ;

// Watches a window for the moments the window system may have added or changed its frame.
class FormFrameWatcher : public QObject {
public:
    explicit FormFrameWatcher(TForm* form) : form_(form) {}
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

// --- TForm ---------------------------------------------------------------------------

TForm::TForm(TComponent* Owner)
    : TWinControl(Owner, new FormWidget, true),
      ClientWidth([this] { return Widget()->width(); }),
      ClientHeight([this] { return Widget()->height(); }),
      ActiveControl(
          [this]() -> TWinControl* {
              QWidget* focus = Widget()->focusWidget();
              if (focus == nullptr || focus == Widget()) return nullptr;
              return dynamic_cast<TWinControl*>(TControl::FromWidget(focus));
          },
          [this](TWinControl* const& control) {
              if (control != nullptr) control->SetFocus();
              else Widget()->setFocus(Qt::OtherFocusReason);
          }),
      watcher_(std::make_unique<FormFrameWatcher>(this)) {
    static_cast<FormWidget*>(Widget())->form = this;
    visible_ = false; // a window appears when shown, never by being created
    Widget()->installEventFilter(watcher_.get());
    SetBounds(0, 0, 640, 480);
}

TForm::~TForm() {
    static_cast<FormWidget*>(Widget())->form = nullptr; // Qt's own ways from here on
    Application->FormDestroyed(this);
    Widget()->removeEventFilter(watcher_.get());
}

void TForm::ApplyBounds() {
    // move() places a top-level window's frame; resize() sets its client area. The frame's
    // size is known only once the window system has framed the shown window (zero before
    // that and where nothing draws a frame).
    QWidget* w = Widget();
    frameWidth_ = w->frameGeometry().width() - w->width();
    frameHeight_ = w->frameGeometry().height() - w->height();
    w->move(left_, top_);
    w->resize(std::max(1, width_ - frameWidth_), std::max(1, height_ - frameHeight_));
}

void TForm::FrameChanged() {
    QWidget* w = Widget();
    const int fw = w->frameGeometry().width() - w->width();
    const int fh = w->frameGeometry().height() - w->height();
    if (fw != frameWidth_ || fh != frameHeight_) ApplyBounds();
}

void TForm::SetCaption(const AnsiString& text) {
    TControl::SetCaption(text);
    Widget()->setWindowTitle(ToQ(text));
}

void TForm::SetVisible(bool visible) {
    visible_ = visible;
    Widget()->setVisible(visible);
}

void TForm::Show() {
    SetVisible(true);
    if (ActiveControl.Get() == nullptr) SelectFirst();
    Widget()->raise();
    Widget()->activateWindow();
}

void TForm::SelectFirst() {
    TWinControl* first = FindNextControl(nullptr, true, true, false);
    if (first == nullptr) first = FindNextControl(nullptr, true, false, false);
    if (first != nullptr) first->SetFocus();
}

void TForm::Close() { Widget()->close(); }

// --- TApplication --------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) {
    vcl::SetExceptionReporter(
        [this](TObject* sender, std::exception_ptr error) { Report(sender, std::move(error)); });
}

TApplication::~TApplication() {
    vcl::SetExceptionReporter(nullptr);
    // Static destruction: Qt's own globals may be gone already, so no widget can be
    // destroyed safely any more. What is left (a program that ended without Run, whose
    // Qt application was not ours) goes with the process, still referenced.
    static auto* parked = new std::vector<TComponent*>;
    while (ComponentCount() > 0) {
        TComponent* last = Components(ComponentCount() - 1);
        RemoveComponent(last);
        parked->push_back(last);
    }
    static QApplication* parkedQt = nullptr;
    parkedQt = ownQt_.release();
    (void)parkedQt;
}

void TApplication::DestroyForms() {
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
    mainForm_ = nullptr;
}

void TApplication::Initialize() {
    static int argc = 1;
    static std::string name = program_invocation_short_name;
    static char* argv[] = {name.data(), nullptr};
    Initialize(argc, argv);
}

void TApplication::Initialize(int& argc, char** argv) {
    if (QCoreApplication::instance() == nullptr) ownQt_ = std::make_unique<QApplication>(argc, argv);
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

void TApplication::FormCreated(TForm* form) {
    if (mainForm_ == nullptr) mainForm_ = form;
    form->Dispatch(form->OnCreate);
}

void TApplication::Run() {
    if (QCoreApplication::instance() == nullptr) Initialize();
    if (mainForm_ != nullptr) mainForm_->Show();
    QApplication::exec();
    // The program ends with the loop: the forms go now, while Qt is still there.
    DestroyForms();
    ownQt_.reset();
}

void TApplication::Terminate() { QCoreApplication::quit(); }

void TApplication::ProcessMessages() {
    if (TThread::IsMainThread()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleException(TObject* Sender) { Report(Sender, std::current_exception()); }

void TApplication::Report(TObject* sender, std::exception_ptr error) {
    if (QCoreApplication::instance() == nullptr) {
        // No window system, hence no box and no window thread to hand it to.
        std::fprintf(stderr, "%s\n", vcl::ExceptionText(error).c_str());
        return;
    }
    if (!TThread::IsMainThread()) {
        TThread::Queue([this, sender, error] { Report(sender, error); });
        return;
    }
    auto show = [&](const Exception& e) {
        try {
            if (OnException) OnException(sender, e);
            else ShowException(e);
        } catch (...) {
            // The display of last resort failed too; say so where someone may read it.
            std::fprintf(stderr, "%s\n%s\n", e.Message().c_str(),
                         vcl::ExceptionText(std::current_exception()).c_str());
        }
    };
    try {
        if (error) std::rethrow_exception(error);
        show(Exception(vcl::ExceptionText(error)));
    } catch (const Exception& e) {
        show(e);
    } catch (...) {
        show(Exception(vcl::ExceptionText(std::current_exception())));
    }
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

namespace {
TApplication& TheApplication() {
    static TApplication application;
    return application;
}
} // namespace

TApplication* Application = &TheApplication();
