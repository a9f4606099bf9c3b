#include "cli/Transfer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/Unit1.h"
#include "cli/InputFile.h"
#include "cli/Platform.h"
#include "cli/PortNames.h"
#include "vcl/Headless.h"
#include "winapi/LineTrace.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

enum Exit { ExitDone = 0, ExitFailed = 1, ExitSetup = 2, ExitTimeout = 3 };

// Message texts end lines with CR LF as the window's boxes do; a terminal or log wants LF.
std::string ForStream(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The same text on one line, for the summary.
std::string OneLine(const std::string& text) {
    std::string out = ForStream(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    const auto first = out.find_first_not_of(' ');
    const auto last = out.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// How the window's blocks are counted here: every block the write phase visits, from 0 up
// to and including the last, so that the end reads n/n.
int BlocksToWrite() { return static_cast<int>(std::min(ImageEnd, LastFlashBlock) / BlockSize + 1); }

// What the transfer waits for in each state, for the messages that tell why it stopped.
std::string Awaited(const TForm1& form) {
    switch (form.FState) {
    case tsSync:
        return "the boot ROM's answer to the 00 sync bytes (is the board powered, in boot mode and wired?)";
    case tsBootAck: return "the boot ROM's AA after 55";
    case tsSizeHigh:
    case tsSizeLow: return "the boot ROM's echo of the program size";
    case tsDownload:
        return "the boot ROM's echo of write-control program byte " + std::to_string(DownloadIndex) +
               " of 480";
    case tsErase: return "the boot ROM's erase result";
    case tsWrite: return "the board's answer to the block at " + std::string(IntToHex(form.FBlockCursor, 4));
    default: return "the board";
    }
}

constexpr const char* ResetAdvice = "reset the board into boot mode before the next transfer";

// The window lists the addresses of records outside the flash in RichEdit2 (under its
// heading); here they go to standard error, the first ones and how many in all.
void SayOutOfRange(const TForm1& form) {
    const TStrings& list = *form.RichEdit2->Lines;
    const int count = list.Count - 1;
    if (count <= 0) return;
    constexpr int Shown = 8;
    std::string text = "records outside the flash (0000-7FFF), not written, at";
    for (int i = 1; i <= std::min(count, Shown); ++i) text += " " + list[i];
    if (count > Shown) text += " ... (" + std::to_string(count) + " in all)";
    std::cerr << text << std::endl;
}

class Driver : public TObject {
public:
    Driver(TForm1* form, const Options& options, const std::string& port, Progress::Mode mode, std::FILE* out)
        : form_(form), options_(options), port_(port), progress_(mode, out), timer_(new TTimer(form)) {
        timer_->Enabled = false;
        // The time-out and the wait for the last byte to leave; the display follows Label1,
        // which the window rewrites on every tick and every byte, and the end of the
        // transfer is told by the window at once (OnTransferEnd).
        timer_->Interval = 50;
        timer_->OnTimer = Bind(this, &Driver::Watch);
    }

    // Answers the boxes and the dialog that the window puts up.
    void OnModal(vcl::headless::ModalBox& box) {
        if (box.Kind() == vcl::headless::ModalKind::OpenDialog) {
            box.ChooseExactly(options_.file);
            return;
        }
        Say(box.Text());
        box.Dismiss();
    }

    // Opens the file; false when the window refused it (the end is then under way).
    bool Load() {
        form_->BtnOpen->Click();
        progress_.Interrupt();
        SayOutOfRange(*form_);
        if (form_->FFileLoaded != 1) {
            // The box that refused the file has been printed; the port is never opened.
            Finish(ExitSetup, lastMessage_);
            return false;
        }
        return true;
    }

    // Starts the transfer of the loaded file.
    void Start() {
        form_->RadioButton1->Checked = port_ != "2";
        form_->RadioButton2->Checked = port_ == "2";
        form_->WriteRate = options_.writeRate;
        form_->OnTransferEnd = [this](TransferResult result, const AnsiString& text) { Ended(result, text); };
        lastRx_ = Clock::now();
        rxSeen_ = form_->FRxTotal;
        transferring_ = true;
        timer_->Enabled = true;
        form_->Label1->OnChange = Bind(this, &Driver::Changed);
        form_->Button1->Click();
        if (transferring_) Show();
    }

    void Interrupt(int signo) {
        if (finished_) return;
        Say(std::string("interrupted by ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") +
            " while waiting for " + Awaited(*form_) + ": the port is closed; " + ResetAdvice);
        Finish(128 + signo, lastMessage_);
    }

    const Outcome& outcome() const { return outcome_; }

private:
    void Say(const std::string& text) {
        progress_.Interrupt();
        std::cerr << ForStream(text) << std::endl;
        lastMessage_ = OneLine(text);
    }

    void Ended(TransferResult result, const AnsiString& text) {
        if (finished_) return;
        switch (result) {
        case TransferResult::Written: {
            const int n = BlocksToWrite();
            progress_.Update(form_->FState, form_->Label4->Caption, n, n);
            Finish(ExitDone, OneLine(text));
            break;
        }
        case TransferResult::Failed:
            ShowEnd();
            Finish(ExitFailed, OneLine(text));
            break;
        case TransferResult::LineLost:
        case TransferResult::PortError:
            ShowEnd();
            Finish(ExitSetup, OneLine(text));
            break;
        }
    }

    void Changed(TObject*) {
        // Idle again: the window tells how it ended (OnTransferEnd), and that draws the end.
        if (transferring_ && form_->FState != tsIdle) Show();
    }

    void Watch(TObject*) {
        if (finished_) {
            if (draining_ && (form_->Comx1->OutPending() == 0 || Clock::now() >= drainDeadline_)) {
                draining_ = false;
                CloseWindow();
            }
            return;
        }
        if (form_->FRxTotal != rxSeen_) {
            rxSeen_ = form_->FRxTotal;
            lastRx_ = Clock::now();
        }
        // The write phase has the window's own limit, above the slowest block; --timeout is for
        // the boot phase, whose erase may take longer than any block.
        if (form_->FState == tsWrite) lastRx_ = Clock::now();
        const std::chrono::duration<double> quiet = Clock::now() - lastRx_;
        if (quiet.count() < options_.timeoutSeconds) return;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g s", options_.timeoutSeconds);
        std::string text = std::string("nothing received for ") + seconds + " while waiting for " +
                           Awaited(*form_) + ": " + ResetAdvice;
        // The boot ROM erases the whole flash before it answers; a slow chip may need more.
        if (form_->FState == tsErase) text += " (a slow erase needs a longer --timeout, e.g. --timeout 30)";
        Say(text);
        Finish(ExitTimeout, lastMessage_);
    }

    // The window's state after the end (0), where the transfer had been shown at all (a port
    // that fails to open ends it before the first line).
    void ShowEnd() {
        if (shown_) Show();
    }

    void Show() {
        shown_ = true;
        if (form_->FState == tsWrite) {
            progress_.Update(form_->FState, form_->Label4->Caption,
                             static_cast<int>(form_->FBlockCursor / BlockSize), BlocksToWrite());
        } else {
            progress_.Update(form_->FState, form_->Label4->Caption, form_->ProgressBar1->Position,
                             form_->ProgressBar1->Max);
        }
    }

    void Finish(int code, const std::string& message) {
        finished_ = true;
        transferring_ = false;
        outcome_ = {code, message};
        progress_.End();
        form_->OnTransferEnd = nullptr;
        form_->Label1->OnChange = TNotifyEvent();
        if (code == ExitDone) {
            // The end byte 0xFF was only queued; closing the port now would discard it with
            // the send buffers. The timer closes the window once it has left (bounded, for a
            // line held by its handshake).
            draining_ = true;
            drainDeadline_ = Clock::now() + std::chrono::seconds(2);
            timer_->Enabled = true;
            return;
        }
        CloseWindow();
    }

    void CloseWindow() {
        timer_->Enabled = false;
        // Closing the main form ends the message loop; the window, and with it the port, goes
        // when Run returns. Queued, so that it also works when the loop has not started yet.
        TThread::Queue(form_, [form = form_] { form->Close(); });
    }

    TForm1* form_;
    const Options& options_;
    std::string port_;
    Progress progress_;
    TTimer* timer_; // owned by the form
    bool transferring_ = false;
    bool finished_ = false;
    bool draining_ = false;
    bool shown_ = false;
    Clock::time_point drainDeadline_;
    std::uint64_t rxSeen_ = 0;
    Clock::time_point lastRx_;
    std::string lastMessage_;
    Outcome outcome_;
};

} // namespace

Outcome RunTransfer(const Options& options, const std::string& port, const std::string& trace,
                    Progress::Mode mode, std::FILE* out) {
    // Both checked before anything is opened or created.
    std::string problem = InputFileProblem(options.file);
    if (problem.empty() && !trace.empty()) problem = TraceFileProblem(trace, options.file);
    if (!problem.empty()) {
        std::cerr << problem << '\n';
        return {ExitSetup, problem};
    }
    if (!trace.empty()) {
        std::string error;
        if (!StartLineTrace(trace, &error)) {
            std::cerr << error << '\n';
            return {ExitSetup, error};
        }
    }
    // The window's Com1 stands for a port named in the platform's own way.
    if (IsPortName(port)) MapCom1(port);
    PrepareHeadless();
    // No one sees the window's text boxes: a large file is not laid out for them.
    vcl::headless::SetTextUnseen(true);

    Outcome outcome;
    try {
        Application->Initialize();
        Application->Title = "H8/3664";
        Application->CreateForm(Form1);
        Driver driver(Form1, options, port, mode, out);
        vcl::headless::SetModalHook([&driver](vcl::headless::ModalBox& box) { driver.OnModal(box); });

        // Until the file is loaded a signal ends the program at once, as it would any other
        // command: nothing has been opened that needs closing.
        const bool loaded = driver.Load();
        {
            std::unique_ptr<Interrupts> interrupts;
            if (loaded) {
                interrupts = std::make_unique<Interrupts>([&driver](int signo) { driver.Interrupt(signo); });
                driver.Start();
            }
            Application->Run(); // destroys the window when it returns
            Form1 = nullptr;
        }
        outcome = driver.outcome();
        vcl::headless::SetModalHook({});
    } catch (const std::exception& e) {
        std::cerr << ForStream(e.what()) << '\n';
        outcome = {ExitSetup, OneLine(e.what())};
    }
    if (!trace.empty()) {
        std::string error;
        if (!StopLineTrace(&error)) {
            std::cerr << "h8prog-cli: --trace " << error << '\n';
            // An incomplete record is a failure of its own; a worse end of the transfer wins.
            if (outcome.exit < ExitSetup) outcome.exit = ExitSetup;
        }
    }
    return outcome;
}

} // namespace cli
