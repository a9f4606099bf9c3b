#include "cli/Platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace cli {

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int signo) {
    const unsigned char b = static_cast<unsigned char>(signo);
    const int saved = errno;
    (void)!::write(gSignalPipe[1], &b, 1);
    errno = saved;
}

// Qt's own notes about the offscreen platform ("does not support raise()" and the like)
// would mix into the messages; only its errors are passed on.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::cerr << text.toStdString() << '\n';
}

} // namespace

void MapCom1(const std::string& port) { ::setenv("COM1", port.c_str(), 1); }

void PrepareHeadless() {
    // A user who names a platform gets that one.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QtMessages);
}

// SIGINT and SIGTERM reach the window's thread through a pipe: a signal handler may only
// write to it.
struct Interrupts::State {
    std::unique_ptr<QSocketNotifier> notifier;
};

Interrupts::Interrupts(std::function<void(int)> interrupt) : state_(std::make_unique<State>()) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    state_->notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [interrupt] {
        unsigned char b = 0;
        while (::read(gSignalPipe[0], &b, 1) == 1) interrupt(b);
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

Interrupts::~Interrupts() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

} // namespace cli
