// The window program's start under Qt: a display that cannot be opened, and a system without
// a Japanese font, each said in a plain word.
#include "app/Startup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/Unit1.h"

namespace {

QtMessageHandler qtHandler = nullptr;

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl-C in the terminal it was started from)
// reach the window's thread through a pipe, the only thing a handler may touch, and end the
// program as closing its window does: the forms go, so the port is closed, its settings
// restored and its lock released, instead of the process dying mid-transfer.
int endPipe[2] = {-1, -1};
int endedBy = 0; // the signal that ended the program, 0 if none did

void OnEndSignal(int signo) {
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] const auto n = ::write(endPipe[1], &b, 1);
}

void EndOnSignals() {
    if (::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char b = 0;
        while (::read(endPipe[0], &b, 1) == 1)
            if (endedBy == 0) endedBy = b;
        // Every loop ends, a box's own too, as when the window closes.
        QCoreApplication::exit(0);
    });
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    // A second signal, while the port is being closed, ends the program at once.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

// Qt ends the program with abort() when no platform can be opened (no display, a display
// that does not answer); a user then sees "Aborted" and status 134. While Qt starts, a fatal
// message ends the program with a plain word and status 1 instead; everything else goes on
// to Qt's own handler, so its reason ("could not connect to display") is still printed.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (qtHandler) qtHandler(type, context, text);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const QByteArray which = display && *display ? QByteArray("DISPLAY=") + display : "DISPLAY is not set";
    std::fprintf(stderr,
                 "h8prog: no display to show the window on (%s); start it from a desktop session, or use "
                 "h8prog-cli\n",
                 which.constData());
    std::fflush(stderr);
    ::_exit(1);
}

// The window's Japanese texts: its captions, its phase texts and its boxes' texts.
AnsiString JapaneseTexts() {
    const std::initializer_list<AnsiString> texts = {Form1->Button1->Caption,   Form1->BtnOpen->Caption,
                                                     Form1->GroupBox1->Caption, Form1->OpenDialog1->Filter,
                                                     msg::BadAddressHeading,    msg::BootPhase,
                                                     msg::WritePhase,           msg::WriteDone,
                                                     msg::OutOfRange,           msg::OpenFileFirst,
                                                     msg::EraseFailed,          msg::CtsHeld,
                                                     msg::NothingToWrite,       msg::WriteSilent};
    AnsiString all;
    for (const AnsiString& text : texts) all += text;
    return all;
}

} // namespace

void InitializeApplication(int& argc, char** argv) {
    qtHandler = qInstallMessageHandler(StartupMessage);
    Application->Initialize(argc, argv);
    qInstallMessageHandler(qtHandler);
    // The installed icon (desktop/h8prog.svg, built into the program by app/CMakeLists.txt) on
    // the window, its boxes and its dialog, not the window system's generic one.
    Application->SetIcon("h8prog");
    EndOnSignals();
}

int EndStatus() { return endedBy == 0 ? 0 : 128 + endedBy; }

void CheckFonts() {
    // A character that no installed font has is drawn as an empty box, with no word why.
    if (!FontsCover(JapaneseTexts()))
        std::fprintf(stderr, "h8prog: no installed font has the Japanese characters of the window's texts, "
                             "which show as empty boxes; install a Japanese font: sudo apt install "
                             "fonts-ipafont-gothic\n");
}
