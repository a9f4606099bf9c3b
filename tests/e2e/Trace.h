#pragma once
// Reading the board's trace: one event per line, "STATES KIND FIELDS...".
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct Event {
    uint64_t states = 0;
    std::string kind;
    std::vector<std::string> fields;
};

struct Trace {
    std::vector<Event> events;

    static Trace read(const std::string& path); // empty when the file is missing
    std::vector<uint8_t> received() const;      // the host's bytes as the chip received them
    std::vector<uint8_t> sent() const;          // the chip's bytes
    size_t count(const std::string& kind) const;
    std::vector<std::string> lines(const std::string& kind) const; // for failure messages
};

// The bytes as "00 55 01 ..." for a failure message, eliding the middle of long runs.
std::string hexBytes(const std::vector<uint8_t>& bytes);

} // namespace e2e
