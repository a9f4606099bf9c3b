// h8prog-cli: the window's own code run without a screen, for scripts and production use.
//
//   h8prog-cli [--port 1|2] [--timeout SECONDS] FILE
//
// It creates the same TForm1 on Qt's offscreen platform, answers the open dialog with FILE,
// selects Com1 or Com2 and presses "転送" as a click does; the transfer itself is the
// window's. It watches the window through Label1, which the window rewrites on every 10 ms
// tick and after every received byte, so no timer of its own is needed.
//
// Exit status: 0 transfer ended with " 書き込み完了 "; 1 a message box of the transfer ended
// it; 2 usage error, a file that cannot be read, or a port that cannot be opened (also a
// port error later in the transfer); 3 nothing received for --timeout seconds.
#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/Unit1.h"
#include "cli/Progress.h"
#include "vcl/Headless.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Exit { ExitDone = 0, ExitFailed = 1, ExitSetup = 2, ExitTimeout = 3 };

struct Options {
    int port = 1;
    double timeoutSeconds = 10;
    std::string file;
};

const char* const Usage = "usage: h8prog-cli [--port 1|2] [--timeout SECONDS] FILE\n";

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--port") {
            const auto v = value();
            if (!v || (*v != "1" && *v != "2")) return std::nullopt;
            o.port = *v == "1" ? 1 : 2;
        } else if (a == "--timeout") {
            const auto v = value();
            if (!v) return std::nullopt;
            char* end = nullptr;
            const double t = std::strtod(v->c_str(), &end);
            if (end == v->c_str() || *end != '\0' || !std::isfinite(t) || t <= 0) return std::nullopt;
            o.timeoutSeconds = t;
        } else if (a == "--") {
            if (i + 2 != argc || haveFile) return std::nullopt;
            o.file = argv[++i];
            haveFile = true;
        } else if (!a.empty() && a[0] == '-') {
            return std::nullopt;
        } else {
            if (haveFile) return std::nullopt;
            o.file = a;
            haveFile = true;
        }
    }
    if (!haveFile) return std::nullopt;
    return o;
}

// Message texts end lines with CR LF as the window's boxes do; a terminal or log wants LF.
std::string ForStream(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

class Driver : public TObject {
public:
    Driver(TForm1* form, const Options& options)
        : form_(form),
          options_(options),
          progress_(isatty(STDOUT_FILENO) ? Progress::Mode::Live : Progress::Mode::Lines) {}

    // Answers the boxes and the dialog that the window puts up.
    void OnModal(vcl::headless::ModalBox& box) {
        using vcl::headless::ModalKind;
        if (box.Kind() == ModalKind::OpenDialog) {
            // The file exactly as named: no extension added, the path left to the file system.
            box.ChooseExactly(options_.file);
            return;
        }
        progress_.Interrupt();
        std::cerr << ForStream(box.Text()) << '\n';
        if (transferring_ && box.Kind() == ModalKind::Message) transferMessage_ = true;
        box.Dismiss();
    }

    void OnException(TObject*, const Exception& e) {
        progress_.Interrupt();
        std::cerr << ForStream(e.Message()) << '\n';
        if (transferring_) transferException_ = true;
    }

    // Opens the file and starts the transfer; false (with exit_ set) when that fails.
    bool Start() {
        form_->BtnOpen->Click();
        if (form_->FFileLoaded != 1) return Finish(ExitSetup);
        if (options_.port == 2) form_->RadioButton2->Checked = true;
        else form_->RadioButton1->Checked = true;
        transferring_ = true;
        lastRx_ = Clock::now();
        rxSeen_ = form_->FRxTotal;
        form_->Label1->OnChange = Bind(this, &Driver::Watch);
        form_->Button1->Click();
        if (form_->FState != tsSync) return Finish(ExitSetup);
        Show();
        return true;
    }

    void Watch(TObject*) {
        if (finished_) {
            if (draining_ && (form_->Comx1->OutPending() == 0 || Clock::now() >= drainDeadline_)) {
                draining_ = false;
                CloseWindow();
            }
            return;
        }
        Show();
        if (transferException_) {
            Finish(ExitSetup);
        } else if (form_->FState == tsIdle && AnsiString(form_->Label4->Caption) == msg::WriteDone) {
            Finish(ExitDone);
        } else if (form_->FState == tsIdle && transferMessage_) {
            Finish(ExitFailed);
        } else {
            if (form_->FRxTotal != rxSeen_) {
                rxSeen_ = form_->FRxTotal;
                lastRx_ = Clock::now();
            }
            const std::chrono::duration<double> quiet = Clock::now() - lastRx_;
            if (quiet.count() >= options_.timeoutSeconds) {
                progress_.Interrupt();
                std::cerr << "nothing received for " << options_.timeoutSeconds << " s\n";
                Finish(ExitTimeout);
            }
        }
    }

    int exitCode() const { return exit_; }

private:
    void Show() {
        progress_.Update(form_->FState, form_->Label4->Caption, form_->ProgressBar1->Position,
                         form_->ProgressBar1->Max);
    }

    bool Finish(int code) {
        finished_ = true;
        exit_ = code;
        progress_.End();
        if (code == ExitDone) {
            // The end byte 0xFF was only queued; closing the port now would discard it with the
            // send buffers. The next ticks close the window once it has left (bounded, for a
            // line held by its handshake).
            draining_ = true;
            drainDeadline_ = Clock::now() + std::chrono::seconds(2);
            return false;
        }
        CloseWindow();
        return false;
    }

    void CloseWindow() {
        // Closing the main form ends the message loop; the window, and with it the port, goes
        // when Run returns. Queued, so that it also works when the loop has not started yet.
        TThread::Queue(form_, [form = form_] { form->Close(); });
    }

    TForm1* form_;
    Options options_;
    Progress progress_;
    bool transferring_ = false;
    bool transferMessage_ = false;
    bool transferException_ = false;
    bool finished_ = false;
    bool draining_ = false;
    Clock::time_point drainDeadline_;
    int exit_ = ExitSetup;
    std::uint64_t rxSeen_ = 0;
    Clock::time_point lastRx_;
};

// Standard error carries the window's messages and exceptions, which scripts read. Qt's own
// notes about the offscreen platform ("does not support raise()" and the like) would mix
// into them; only its errors are passed on.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << text.toStdString() << '\n';
}

} // namespace

int main(int argc, char** argv) {
    const auto options = ParseArgs(argc, argv);
    if (!options) {
        std::cerr << Usage;
        return ExitSetup;
    }
    // Checked here so that a missing file gets its own reason rather than a dialog that
    // refuses the name.
    if (std::ifstream probe(options->file, std::ios::binary); !probe) {
        std::cerr << options->file << ": " << std::strerror(errno) << '\n';
        return ExitSetup;
    }
    // No screen needed; a user who names a platform gets that one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    qInstallMessageHandler(QtMessages);

    int code = ExitSetup;
    try {
        Application->Initialize();
        Application->Title = "H8/3664";
        Application->CreateForm(Form1);
        Driver driver(Form1, *options);
        vcl::headless::SetModalHook([&driver](vcl::headless::ModalBox& box) { driver.OnModal(box); });
        Application->OnException = Bind(&driver, &Driver::OnException);
        driver.Start();
        Application->Run(); // destroys the window when it returns
        Form1 = nullptr;
        code = driver.exitCode();
        Application->OnException = TExceptionEvent();
        vcl::headless::SetModalHook({});
    } catch (const std::exception& e) {
        std::cerr << ForStream(e.what()) << '\n';
    }
    return code;
}
