// Emulated states per second of the CPU core on a plain 64 KB RAM bus, for two programs:
// the write-control program's delay loop (DEC.W #1 + BNE, 6 states an iteration) and a
// busier loop of byte loads, adds, word stores, a bit test, a call with PUSH/POP and RTS.
// Each runs with the RAM handed to the core as mapped pages (the chip's fast path) and
// through the virtual Bus calls alone, and driven by run() or by one step() per instruction.
// Build with optimisation (e.g. RelWithDebInfo, as ./run does) for meaningful figures.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/cpu/Cpu.h"

namespace {

class RamBus : public h8::Bus {
public:
    std::array<uint8_t, 65536> mem{};
    uint8_t read8(uint16_t a) override { return mem[a]; }
    void write8(uint16_t a, uint8_t v) override { mem[a] = v; }
    uint16_t read16(uint16_t a) override { return uint16_t(mem[a] << 8 | mem[uint16_t(a + 1)]); }
    void write16(uint16_t a, uint16_t v) override {
        mem[a] = uint8_t(v >> 8);
        mem[uint16_t(a + 1)] = uint8_t(v);
    }
};

// Assembled at H'F780 by h8300-hms-as (source in the comments).
const std::vector<uint8_t> kProgram = {
    0x1b, 0x50,             // f780 loop1: dec.w #1,r0
    0x46, 0xfc,             // f782        bne loop1
    0x01, 0x80,             // f784        sleep
    0x79, 0x05, 0xf8, 0x00, // f786 mix:   mov.w #0xf800,r5
    0xfc, 0x40,             // f78a        mov.b #64,r4l
    0x6c, 0x59,             // f78c 1:     mov.b @er5+,r1l
    0x08, 0x9a,             // f78e        add.b r1l,r2l
    0x92, 0x00,             // f790        addx #0,r2h
    0x6f, 0xd2, 0x00, 0x40, // f792        mov.w r2,@(0x40:16,er5)
    0x73, 0x09,             // f796        btst #0,r1l
    0x47, 0x02,             // f798        beq 2f
    0x55, 0x0a,             // f79a        bsr sub
    0x1a, 0x0c,             // f79c 2:     dec.b r4l
    0x46, 0xec,             // f79e        bne 1b
    0x1b, 0x50,             // f7a0        dec.w #1,r0
    0x46, 0xe2,             // f7a2        bne mix
    0x01, 0x80,             // f7a4        sleep
    0x6d, 0xf3,             // f7a6 sub:   push.w r3
    0x0f, 0xa3,             // f7a8        mov.l er2,er3
    0x10, 0x33,             // f7aa        shll.l er3
    0x6d, 0x73,             // f7ac        pop.w r3
    0x54, 0x70,             // f7ae        rts
};

// stepped: one step() call per instruction, as a chip loop that checks its peripherals
// between instructions would drive the core; otherwise one run() to the end.
void measure(const char* name, uint16_t start, uint16_t count, bool mapped, bool stepped) {
    RamBus bus;
    std::copy(kProgram.begin(), kProgram.end(), bus.mem.begin() + 0xF780);
    for (unsigned i = 0; i < 256; ++i) bus.mem[0xF800 + i] = uint8_t(i * 37);
    h8::Cpu cpu(bus);
    if (mapped) {
        cpu.mapRead(0, 0x10000, bus.mem.data());
        cpu.mapWrite(0, 0x10000, bus.mem.data());
    }
    // Best of 10 slices of at least 50 ms each, so that other load on the machine shows less.
    double best = 0;
    uint64_t states = 0;
    for (int slice = 0; slice < 10; ++slice) {
        uint64_t sliceStates = 0;
        std::chrono::duration<double> elapsed{0};
        while (elapsed.count() < 0.05) {
            cpu.setEr(0, count);
            cpu.setEr(7, 0xFF80);
            cpu.reset(start);
            uint64_t before = cpu.states();
            auto t0 = std::chrono::steady_clock::now();
            h8::StepResult r;
            if (stepped) {
                while ((r = cpu.step()) == h8::StepResult::Ok) {}
            } else {
                r = cpu.run(UINT64_MAX);
            }
            elapsed += std::chrono::steady_clock::now() - t0;
            if (r != h8::StepResult::Sleep) {
                std::printf("%s: stopped unexpectedly: %s\n", name, cpu.message().c_str());
                return;
            }
            sliceStates += cpu.states() - before;
        }
        states += sliceStates;
        best = std::max(best, double(sliceStates) / elapsed.count());
    }
    std::printf("%-28s %-7s %-5s %12llu states  %8.1f M states/s\n", name, mapped ? "mapped" : "bus",
                stepped ? "step" : "run", static_cast<unsigned long long>(states), best / 1e6);
}

} // namespace

int main() {
    for (bool mapped : {true, false}) {
        for (bool stepped : {false, true}) {
            measure("delay loop (dec.w + bne)", 0xF780, 0xFFFF, mapped, stepped);
            measure("busy loop", 0xF786, 4000, mapped, stepped);
        }
    }
    return 0;
}
