// Echo round trip over a pseudo-terminal: through TComx (a byte arrives, the OnCommReceive
// handler answers with Putch, the answer leaves) against a minimal blocking read/write
// loop on the same kind of pseudo-terminal, in one run; then the CPU time that an idle
// open port uses over ten seconds.
//
//   bench_comx_echo [ROUNDS] [IDLE_SECONDS]     (defaults 5000 and 10)
//
// The idle figure is taken twice: with the far end open, and after it hung up.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "comx/Comx.h"
#include "support/Pty.h"

namespace {

// One round: a byte into the master, its echo back out of it. Microseconds.
std::vector<double> Rounds(int master, int rounds) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        unsigned char out = static_cast<unsigned char>(i), in = 0;
        auto start = std::chrono::steady_clock::now();
        if (write(master, &out, 1) != 1) break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1 || read(master, &in, 1) != 1) {
            std::fprintf(stderr, "no echo in round %d\n", i);
            break;
        }
        auto end = std::chrono::steady_clock::now();
        if (in != out) std::fprintf(stderr, "wrong echo in round %d\n", i);
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return us;
}

struct Stats {
    double median, p99;
};

Stats Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return {0, 0};
    auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

class Echo : public TObject {
public:
    void Receive(TObject* sender, DWORD size) {
        auto& port = *static_cast<TComx*>(sender);
        char buffer[64];
        DWORD n = port.Read(buffer, std::min<DWORD>(size, sizeof buffer));
        for (DWORD i = 0; i < n; ++i) port.Putch(buffer[i]);
    }
};

// CPU time of the whole process, every thread included.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 10;

    // The minimal loop: a thread blocked in read() on the slave, answering with write().
    h8test::Pty plain;
    int slaveFd = open(plain.slave().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slaveFd, &t);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(slaveFd, TCSANOW, &t);
    std::thread loop([slaveFd] {
        unsigned char c;
        while (read(slaveFd, &c, 1) == 1) {
            if (write(slaveFd, &c, 1) != 1) break;
        }
    });

    // The component on a second pair, set up as the writer sets it up.
    h8test::Pty viaComx;
    setenv("COM1", viaComx.slave().c_str(), 1);
    Echo echo;
    TComx comx(nullptr);
    comx.Port = 1;
    comx.BaudRateStd = cbr38400;
    comx.OnCommReceive = TCommReceiveEvent(&echo, &Echo::Receive);
    comx.Open();

    // Interleaved in blocks so that both see the same machine state.
    std::vector<double> plainUs, comxUs;
    for (int done = 0; done < rounds; done += 500) {
        int n = std::min(500, rounds - done);
        auto a = Rounds(plain.master(), n);
        auto b = Rounds(viaComx.master(), n);
        plainUs.insert(plainUs.end(), a.begin(), a.end());
        comxUs.insert(comxUs.end(), b.begin(), b.end());
    }
    Stats p = Summarise(plainUs), c = Summarise(comxUs);
    std::printf("echo round trip over a pseudo-terminal, %zu rounds each\n", comxUs.size());
    std::printf("  %-22s median %8.1f us   p99 %8.1f us\n", "minimal blocking loop", p.median, p.p99);
    std::printf("  %-22s median %8.1f us   p99 %8.1f us\n", "TComx", c.median, c.p99);
    std::printf("  ratio TComx/minimal    median %8.2f      p99 %8.2f\n", c.median / p.median, c.p99 / p.p99);
    std::printf("  TComx - minimal        median %8.1f us\n", c.median - p.median);

    // Idle: the port stays open with nobody sending; the other loop is idle too.
    double before = ProcessCpuSeconds();
    auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    double cpu = ProcessCpuSeconds() - before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("idle open port: %.4f s CPU over %.1f s (%.4f %%)\n", cpu, wall, 100.0 * cpu / wall);

    // The far end goes away (the board's program exits): the open port must stay idle.
    viaComx.hangUp();
    before = ProcessCpuSeconds();
    wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    cpu = ProcessCpuSeconds() - before;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("open port, far end hung up: %.4f s CPU over %.1f s (%.4f %%)\n", cpu, wall,
                100.0 * cpu / wall);

    comx.Close();
    close(slaveFd); // ends the minimal loop's read
    plain.hangUp();
    loop.join();
    return 0;
}
