// app_windows_transfer FILE: the window writes FILE through COM1 as a person would from the
// keyboard: Enter on "開く" (the open dialog answered with FILE), Tab to "転送", Enter. Prints
// the phase text at the end; exit status 0 when it reads " 書き込み完了 ", 1 when a box ended
// the transfer, 3 when nothing ended it within a minute.
#include <cstdio>
#include <string>

#include "app/Unit1.h"
#include "vcl/Headless.h"
#include "vcl/win32/Widget.h"

namespace {

void Key(WPARAM key) {
    HWND focus = GetFocus();
    if (focus == nullptr) focus = vcl::win32::HandleOf(Form1);
    PostMessageW(focus, WM_KEYDOWN, key, 1);
    PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

// The steps of the person at the keyboard, one per timer tick once the window is ready.
class Person : public TComponent {
public:
    Person() : TComponent(nullptr), timer_(new TTimer(this)) {
        timer_->Interval = 100;
        timer_->OnTimer = Bind(this, &Person::Step);
    }
    int status = 3;

private:
    void Step(TObject*) {
        if (step_ == 0 && Form1->BtnOpen->Focused()) {
            Key(VK_RETURN);
            ++step_;
        } else if (step_ == 1 && Form1->FFileLoaded == 1) {
            Key(VK_TAB); // "開く" is disabled now: Tab goes to the first control, "転送"
            ++step_;
        } else if (step_ == 2 && Form1->Button1->Focused()) {
            Key(VK_RETURN);
            ++step_;
        } else if (++ticks_ > 600) {
            Application->Terminate();
        }
    }
    TTimer* timer_;
    int step_ = 0;
    int ticks_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_windows_transfer FILE\n");
        return 2;
    }
    const std::string file = argv[1];
    Application->Initialize();
    Application->Title = "H8/3664";
    vcl::headless::SetModalHook([&](vcl::headless::ModalBox& box) {
        if (box.Kind() == vcl::headless::ModalKind::OpenDialog) {
            box.ChooseExactly(file);
            return;
        }
        std::fprintf(stderr, "%s\n", box.Text().c_str());
        box.Dismiss();
    });
    Application->CreateForm(Form1);
    Person person;
    Form1->OnTransferEnd = [&](TransferResult result, const AnsiString& text) {
        std::printf("%s\n", text.c_str());
        person.status = result == TransferResult::Written ? 0 : 1;
        Application->Terminate();
    };
    Application->Run();
    return person.status;
}
