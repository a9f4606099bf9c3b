// The application object and windows: what every backend shares.
#include "vcl/Forms.h"

#include <cstdio>
#include <vector>

#include "vcl/Widget.h"

void TForm::SelectFirst() {
    TWinControl* first = FindNextControl(nullptr, true, true, false);
    if (first == nullptr) first = FindNextControl(nullptr, true, false, false);
    if (first != nullptr) first->SetFocus();
}

// --- TApplication --------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) {
    vcl::SetExceptionReporter(
        [this](TObject* sender, std::exception_ptr error) { Report(sender, std::move(error)); });
}

TApplication::~TApplication() {
    vcl::SetExceptionReporter(nullptr);
    // Static destruction: the window system's own globals (Qt's) may be gone already, so no
    // control can be destroyed safely any more. What is left (a program that ended without
    // Run, or whose Qt application was not ours) goes with the process, still referenced;
    // state_ (with Qt's application object, if ours) is kept the same way.
    static auto* parked = new std::vector<TComponent*>;
    while (ComponentCount() > 0) {
        TComponent* last = Components(ComponentCount() - 1);
        RemoveComponent(last);
        parked->push_back(last);
    }
}

void TApplication::DestroyForms() {
    while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
    mainForm_ = nullptr;
}

void TApplication::FormCreated(TForm* form) {
    if (mainForm_ == nullptr) mainForm_ = form;
    form->Dispatch(form->OnCreate);
}

void TApplication::HandleException(TObject* Sender) { Report(Sender, std::current_exception()); }

void TApplication::Report(TObject* sender, std::exception_ptr error) {
    if (!vcl::detail::HaveWindowSystem()) {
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

namespace {
TApplication& TheApplication() {
    static TApplication application;
    return application;
}
} // namespace

TApplication* Application = &TheApplication();
