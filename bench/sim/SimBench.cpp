// Emulated states per second in fast mode, on the real board in process, for busy programs:
// (a) the delay loop (dec.w/bne, 6 states an iteration), (c) the same loop as a user program
// in user mode, and (b) block-programming passes of the write-control program (128 bytes
// written with SWE set, pulses under the watchdog, verify with dummy writes): 8 passes of 256
// blocks of random data, each on a fresh board. The board is run in slices of the line's fast-mode slice, as h8sim --fast runs it.
// The chip's own speed is 16 MHz.
#include "sim/board/Board.h"
#include "sim/line/Line.h"
#include "sim/line/Pty.h"
#include "target/WriteControlProgram.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr h8::LineSettings kBoot{19200, 8, 'N', 1};
constexpr h8::LineSettings kWrite{38400, 8, 'N', 1};
constexpr uint64_t kMs = h8::kStatesPerSecond / 1000;

// The host's end, in process: one byte at a time, each starting when the last has left.
class Host {
public:
    explicit Host(h8::Board& board) : board_(board) {}

    void send(uint8_t byte, const h8::LineSettings& line) {
        const uint64_t start = std::max(lineFree_, board_.now());
        runTo(start);
        lineFree_ = std::max(start, board_.now()) + h8::frameStates(line);
        board_.hostByte(byte, line, lineFree_);
    }
    std::optional<uint8_t> answer(uint64_t limit = 200 * kMs) {
        const uint64_t deadline = std::max(lineFree_, board_.now()) + limit;
        while (received_.empty() && board_.now() < deadline) {
            const uint64_t before = board_.now();
            const auto run = board_.runUntil(std::min(deadline, board_.now() + h8::Line::kFastSlice));
            collect();
            if (run == h8::Board::Run::Stopped) break;
            if (run == h8::Board::Run::WaitingForHost && received_.empty() &&
                (board_.now() >= lineFree_ || board_.now() == before))
                break;
        }
        if (received_.empty()) return std::nullopt;
        const uint8_t b = received_.front();
        received_.pop_front();
        return b;
    }
    // Sync, 0x55/0xAA, size and program with echoes; true when the erase result is 0xAA.
    bool boot(const std::vector<uint8_t>& program) {
        std::optional<uint8_t> reply;
        for (int i = 0; i < 100 && !reply; ++i) {
            send(0x00, kBoot);
            reply = answer(10 * kMs);
        }
        if (reply != 0x00) return false;
        runTo(board_.now() + 2 * kMs);
        received_.clear();
        send(0x55, kBoot);
        if (answer() != 0xAA) return false;
        std::vector<uint8_t> all{uint8_t(program.size() >> 8), uint8_t(program.size())};
        all.insert(all.end(), program.begin(), program.end());
        for (const uint8_t b : all) {
            send(b, kBoot);
            if (answer() != b) return false;
        }
        return answer(20'000 * kMs) == 0xAA;
    }
    h8::Board& board() { return board_; }

private:
    void collect() {
        for (const auto& [b, at] : board_.takeTransmitted()) received_.push_back(b);
    }
    void runTo(uint64_t until) {
        while (board_.now() < until) {
            const auto run = board_.runUntil(until);
            collect();
            if (run == h8::Board::Run::WaitingForHost || run == h8::Board::Run::Stopped) return;
        }
    }
    h8::Board& board_;
    uint64_t lineFree_ = 0;
    std::deque<uint8_t> received_;
};

void report(const char* name, uint64_t states, Clock::duration wall) {
    const double s = std::chrono::duration<double>(wall).count();
    const double rate = double(states) / s;
    std::printf("%-34s %12llu states in %8.3f s: %8.1f M states/s, %6.1f x 16 MHz\n", name,
                static_cast<unsigned long long>(states), s, rate / 1e6, rate / double(h8::kStatesPerSecond));
}

// Runs `board` in fast slices for two seconds of wall time and reports the rate as `name`;
// false when a slice ends otherwise than `wanted` says.
bool runTwoSeconds(h8::Board& board, const char* name, bool (*wanted)(h8::Board::Run)) {
    const uint64_t s0 = board.now();
    const auto t0 = Clock::now();
    Clock::duration wall{};
    do {
        for (int i = 0; i < 200; ++i) {
            if (!wanted(board.runUntil(board.now() + h8::Line::kFastSlice))) {
                std::fprintf(stderr, "%s: a slice ended early (the board stopped or waited)\n", name);
                return false;
            }
        }
        wall = Clock::now() - t0;
    } while (wall < std::chrono::seconds(2));
    report(name, board.now() - s0, wall);
    return !board.violated();
}

bool delayLoop() {
    std::ifstream in(H8_DELAY_LOOP_BIN, std::ios::binary);
    const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    h8::BoardOptions options;
    options.eraseTimeMs = 1;
    h8::Board board(options);
    Host host(board);
    if (program.size() != 480 || !host.boot(program)) {
        std::fprintf(stderr, "delay loop: the boot exchange failed\n");
        return false;
    }
    return runTwoSeconds(board, "(a) delay loop",
                         [](h8::Board::Run r) { return r != h8::Board::Run::Stopped; });
}

// The same loop as a user program: copied into the flash at 0x0100, the reset vector pointing
// at it, run from reset in user mode.
bool delayLoopUserMode() {
    std::ifstream in(H8_DELAY_LOOP_BIN, std::ios::binary);
    const std::vector<uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    h8::BoardOptions options;
    options.mode = h8::BoardMode::User;
    h8::Board board(options);
    std::vector<uint8_t> image(0x0100, 0xFF);
    image[0] = 0x01;
    image[1] = 0x00;
    image.insert(image.end(), program.begin(), program.end());
    if (program.size() != 480 || !board.writeFlash(0, image)) {
        std::fprintf(stderr, "delay loop in user mode: no program\n");
        return false;
    }
    board.reset();
    return runTwoSeconds(board, "(c) delay loop, user mode",
                         [](h8::Board::Run r) { return r == h8::Board::Run::ReachedTime; });
}

// One pass over the whole flash on a fresh board; adds the busy and the whole figures.
bool blockPass(unsigned seed, uint64_t& busyStates, Clock::duration& busyWall, uint64_t& passStates,
               Clock::duration& passWall) {
    h8::Board board(h8::BoardOptions{});
    Host host(board);
    const std::vector<uint8_t> wcp(WriteControlProgram, WriteControlProgram + 480);
    if (!host.boot(wcp)) {
        std::fprintf(stderr, "block pass: the boot exchange failed\n");
        return false;
    }
    host.send('S', kWrite);
    if (host.answer() != 'D') {
        std::fprintf(stderr, "block pass: no 'D' for 'S'\n");
        return false;
    }
    std::mt19937 random(seed);
    const uint64_t passStart = board.now();
    const auto wallStart = Clock::now();
    for (unsigned address = 0; address < 0x8000; address += 128) {
        host.send(uint8_t(address >> 8), kWrite);
        host.send(uint8_t(address), kWrite);
        for (int i = 0; i < 128; ++i) host.send(uint8_t(random()), kWrite);
        // From the frame's last byte to the answer the chip programs and verifies: busy.
        const uint64_t s0 = board.now();
        const auto t0 = Clock::now();
        const auto answer = host.answer(1000 * kMs);
        busyWall += Clock::now() - t0;
        busyStates += board.now() - s0;
        if (answer != 'D') {
            std::fprintf(stderr, "block pass: block %04X answered %d\n", address, answer ? *answer : -1);
            return false;
        }
    }
    passWall += Clock::now() - wallStart;
    passStates += board.now() - passStart;
    return !board.violated();
}

bool blockPasses() {
    uint64_t busyStates = 0, passStates = 0;
    Clock::duration busyWall{}, passWall{};
    constexpr unsigned kPasses = 8;
    for (unsigned seed = 0; seed < kPasses; ++seed)
        if (!blockPass(3664 + seed, busyStates, busyWall, passStates, passWall)) return false;
    report("(b) 8 x 256 blocks, programming", busyStates, busyWall);
    report("(b) the same, with reception", passStates, passWall);
    return true;
}

} // namespace

int main() {
    std::printf("aim: at least 20 x 16 MHz = 320 M states/s\n");
    const bool a = delayLoop();
    const bool c = delayLoopUserMode();
    const bool b = blockPasses();
    return a && b && c ? 0 : 1;
}
