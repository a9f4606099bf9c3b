#pragma once
// Test helper: a flat 64 KB bus that logs every access with the state count the core shows
// at that moment, so that timing and access order can be checked.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/cpu/Cpu.h"

namespace h8::test {

struct Access {
    uint16_t addr;
    uint8_t bits; // 8 or 16
    bool write;
    uint16_t value;
    uint64_t state; // Cpu::states() when the bus saw the access
    bool operator==(const Access&) const = default;
};

class TestBus : public Bus {
public:
    std::array<uint8_t, 65536> mem{};
    std::vector<Access> log;
    const Cpu* cpu = nullptr;
    unsigned extraWaits = 0; // wait states for every access, to check they are charged
    std::vector<uint16_t> rtsAt, sleepAt;

    uint8_t read8(uint16_t a) override {
        record(a, 8, false, mem[a]);
        return mem[a];
    }
    void write8(uint16_t a, uint8_t v) override {
        record(a, 8, true, v);
        mem[a] = v;
    }
    uint16_t read16(uint16_t a) override {
        uint16_t v = uint16_t(mem[a] << 8 | mem[uint16_t(a + 1)]);
        record(a, 16, false, v);
        return v;
    }
    void write16(uint16_t a, uint16_t v) override {
        record(a, 16, true, v);
        mem[a] = uint8_t(v >> 8);
        mem[uint16_t(a + 1)] = uint8_t(v);
    }
    unsigned waitStates(uint16_t) override { return extraWaits; }
    void onRts(uint16_t pc) override { rtsAt.push_back(pc); }
    void onSleep(uint16_t pc) override { sleepAt.push_back(pc); }

private:
    void record(uint16_t a, uint8_t bits, bool write, uint16_t v) {
        log.push_back({a, bits, write, v, cpu ? cpu->states() : 0});
    }
};

} // namespace h8::test
