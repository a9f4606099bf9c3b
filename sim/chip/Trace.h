#pragma once
// The chip's event record: one line per event, "STATES KIND FIELDS...", STATES the emulated
// time in states at 16 MHz. Numbers in FIELDS are upper-case hexadecimal without prefix
// unless they carry a unit. The trace also remembers whether anything happened that makes
// the board's exit status 4 (a procedure violation, an illegal instruction, a watchdog reset).
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace h8 {

class Trace {
public:
    explicit Trace(std::ostream* out = nullptr) : out_(out) {}

    void event(uint64_t states, std::string_view kind, std::string_view fields = {});
    // A breach of the flash programming procedure; WHAT is one word, DETAIL free text.
    void violation(uint64_t states, std::string_view what, std::string_view detail);
    // An event that counts like a violation for the exit status (illegal, wdt overflow).
    void fault(uint64_t states, std::string_view kind, std::string_view fields = {});

    bool on() const { return out_ != nullptr; } // callers skip formatting when off
    bool violated() const { return violated_; }
    // The WHAT words of the violations so far, in order (for tests and reports).
    const std::vector<std::string>& violations() const { return violations_; }

    static std::string hex2(unsigned v);
    static std::string hex4(unsigned v);
    static std::string us(uint64_t states); // "30.00us"

private:
    std::ostream* out_;
    bool violated_ = false;
    std::vector<std::string> violations_;
};

} // namespace h8
