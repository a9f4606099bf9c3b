#include "tests/app/FormFixture.h"

#include "support/Pump.h"

void FormTest::SetUpTestSuite() {
    Application->Initialize();
    Application->Title = "H8/3664";
}

void FormTest::SetUp() {
    dir_ = std::make_unique<h8test::TempDir>("h8app");
    vcl::headless::SetModalHook([this](vcl::headless::ModalBox& box) {
        using vcl::headless::ModalKind;
        // A receive pass may run on the port's event thread; a box never does.
        EXPECT_TRUE(TThread::IsMainThread()) << "a box off the window's thread: " << box.Text();
        if (box.Kind() == ModalKind::OpenDialog) {
            dialogs.push_back({box.Text(), box.InitialDir(), box.Filter(), box.DefaultExt()});
            if (choose.empty()) box.Dismiss();
            else box.Choose(choose);
            return;
        }
        if (box.Kind() == ModalKind::Exception) {
            exceptions.push_back(box.Text());
        } else {
            messages.push_back(box.Text());
            if (onMessage) onMessage(box.Text());
        }
        box.Dismiss();
    });
    Application->OnException = Bind(this, &FormTest::OnException);
    Application->CreateForm(Form1);
}

void FormTest::TearDown() {
    delete Form1;
    Form1 = nullptr;
    Application->OnException = TExceptionEvent();
    vcl::headless::SetModalHook({});
    dir_.reset();
}

void FormTest::OnException(TObject*, const Exception& E) { exceptions.push_back(E.Message()); }

std::string FormTest::WriteFile(const std::string& text) {
    return dir_->write("f" + std::to_string(++files_) + ".mot", text);
}

void FormTest::Open(const std::string& path) {
    choose = path;
    Form1->BtnOpen->Click();
}

bool FormTest::RunUntil(const std::function<bool()>& done, const std::string& what,
                        std::source_location where) {
    // Blocks until the next event (a queued receive pass, a tick of the window's 10 ms timer)
    // and looks again after each one.
    return h8test::PumpUntil(done, what, h8test::kPumpLimit, where);
}
