#pragma once
// Reading h8sim's trace: one event per line, "STATES KIND FIELDS..." (the kinds and their
// fields are in sim/tool/README.md).
#include <cstdint>
#include <string>
#include <vector>

namespace h8test {

struct Event {
    uint64_t states = 0;
    std::string kind;
    std::vector<std::string> fields;

    std::string text() const; // the fields as traced, one space apart
};

struct Trace {
    std::vector<Event> events;

    static Trace parse(const std::string& text);
    static Trace read(const std::string& path); // empty when the file is missing
    std::vector<uint8_t> received() const;      // the host's bytes as the chip received them
    std::vector<uint8_t> sent() const;          // the chip's bytes
    size_t count(const std::string& kind) const;
    std::vector<std::string> fields(const std::string& kind) const; // text() of each such event
    std::vector<std::string> lines(const std::string& kind) const;  // whole lines, for failure messages
};

// The bytes as "00 55 01 ..." for a failure message, eliding the middle of long runs.
std::string hexBytes(const std::vector<uint8_t>& bytes);

} // namespace h8test
