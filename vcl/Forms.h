// The application object and windows.
#pragma once

#include <memory>

#include "vcl/Controls.h"

namespace vcl::detail {
class FormState;        // the backend's own state of a window
class ApplicationState; // the backend's own state of the application
} // namespace vcl::detail

using TExceptionEvent = TClosure<void(TObject* Sender, const Exception& E)>;

// A top-level window. Left/Top/Width/Height are the window's OUTER rectangle, frame and
// caption included, as the window code lays it out; the client area (where the controls'
// positions count from) is that less the frame the window system draws. Without a frame
// (the offscreen platform, an X server without a window manager) the client area is the
// whole rectangle. Until the window is first shown the frame is not known; it is taken
// into account when the window appears. The four values hold what the program set; a window
// moved or resized by the user is not read back. A form starts hidden; Show() or the
// application's Run shows it, with the focus on the first control in tab order that can
// take it (see TWinControl for the keys that move it on).
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    TReadProperty<int> ClientWidth;
    TReadProperty<int> ClientHeight;
    // The control that has (or, while the window is not active, will have) the focus;
    // nullptr when the window itself has it. Setting it focuses the control.
    TProperty<TWinControl*> ActiveControl;

    TNotifyEvent OnCreate; // run by TApplication::CreateForm after construction

    void Show();
    void Close(); // closes the window; closing the main form ends Run

protected:
    void ApplyBounds() override;
    void SetCaption(const AnsiString& text) override;
    void SetVisible(bool visible) override;

private:
    friend class TApplication;
    friend class vcl::detail::FormState;
    void FrameChanged();
    void SelectFirst();
    std::unique_ptr<vcl::detail::FormState> state_;
    int frameWidth_ = 0, frameHeight_ = 0; // outer less client size, as last applied
};

// The application object. `Application` exists before main runs; Initialize starts the
// window system's side (under Qt: creates Qt's application object unless the program or a
// test made one already, and loads Qt's own texts, the buttons of the file dialog and of
// boxes, in the user's language); it must come before any control is created.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    // The same, handing the window system the program's command line (Qt's -platform and
    // the like).
    void Initialize(int& argc, char** argv);

    // Caption of message boxes and of the exception message box.
    AnsiString Title;

    // The program's own icon on every window, box and dialog it shows, in place of the
    // window system's generic one: the image built into the program under `name`, the Qt
    // resource ":/icons/NAME.svg" with Qt, the icon resource NAME (a .rc file's) on Windows.
    // After Initialize; false when the program holds no such image, and the
    // generic icon stays.
    bool SetIcon(const AnsiString& name);

    // Constructs T with the application as owner, stores it in `ref`, then runs its
    // OnCreate. The first form created is the main form: closing it ends Run. (A main form
    // destroyed early leaves the application without one; the next CreateForm makes one.)
    template <class T>
    void CreateForm(T*& ref) {
        ref = new T(this);
        FormCreated(ref);
    }

    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the message loop until the main form is closed; then
    // destroys the forms (everything the application owns) and, if Initialize made it, Qt's
    // application object. A program that ends without Run has its forms destroyed with its
    // Qt application object (or, when that was Initialize's, left to the end of the process);
    // on Windows, with the application object at the end of the process.
    void Run();

    // Ends the message loop of Run once the current event has been handled.
    void Terminate();

    // On the window's thread: handles the events waiting now (input, timers, queued calls)
    // and returns. On any other thread: does nothing.
    void ProcessMessages();

    // Call inside a catch block: reports the exception being handled. On the window's
    // thread it is shown at once (OnException if assigned, else the exception message
    // box). From any other thread the report is queued to the window's thread (in order
    // with TThread::Queue calls) and HandleException returns at once without waiting.
    // `Sender` is passed on to OnException; it may have been destroyed by then when the
    // report was queued, so a handler compares it and never uses it.
    void HandleException(TObject* Sender);

    // The standard exception message box: the message, an OK button, Title as caption.
    void ShowException(const Exception& E);

    // When assigned, receives every reported exception on the window's thread in place of
    // the message box.
    TExceptionEvent OnException;

private:
    friend class TForm;
    void FormCreated(TForm* form);
    void FormDestroyed(TForm* form) {
        if (mainForm_ == form) mainForm_ = nullptr;
    }
    void DestroyForms();
    void Report(TObject* sender, std::exception_ptr error);

    vcl::detail::ApplicationState* state_ = nullptr; // the backend's; kept to the process's end
    TForm* mainForm_ = nullptr;
};

extern TApplication* Application;
