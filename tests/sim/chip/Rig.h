#pragma once
// A chip on a hand-set clock, with its trace kept for the checks.
#include <sstream>
#include <string>
#include <vector>

#include "sim/chip/Chip.h"
#include "support/Trace.h"

namespace h8test {

inline constexpr uint64_t kUs = 16; // states per microsecond at 16 MHz

struct Rig {
    h8::ManualClock clock;
    std::ostringstream text;
    h8::Trace trace{&text};
    h8::Chip chip{trace, clock};

    void wait(uint64_t states) { clock.t += states; }
    void waitUs(double us) { clock.t += uint64_t(us * kUs + 0.5); }
    // Every CPU access costs at least its 2 states; the rig charges them too.
    void w8(uint16_t a, uint8_t v) {
        wait(2);
        chip.write8(a, v);
    }
    uint8_t r8(uint16_t a) {
        wait(2);
        return chip.read8(a);
    }
    uint16_t r16(uint16_t a) {
        wait(2);
        return chip.read16(a);
    }
    // The fields of each trace line whose kind is `kind`.
    std::vector<std::string> lines(const std::string& kind) const {
        return Trace::parse(text.str()).fields(kind);
    }
};

} // namespace h8test
