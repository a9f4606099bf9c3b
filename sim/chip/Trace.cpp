#include "sim/chip/Trace.h"

#include <cstdio>

namespace h8 {

void Trace::event(uint64_t states, std::string_view kind, std::string_view fields) {
    if (!out_) return;
    *out_ << states << ' ' << kind;
    if (!fields.empty()) *out_ << ' ' << fields;
    *out_ << '\n';
}

void Trace::violation(uint64_t states, std::string_view what, std::string_view detail) {
    violated_ = true;
    violations_.emplace_back(what);
    std::string fields(what);
    if (!detail.empty()) fields.append(" ").append(detail);
    event(states, "violation", fields);
}

void Trace::fault(uint64_t states, std::string_view kind, std::string_view fields) {
    violated_ = true;
    event(states, kind, fields);
}

std::string Trace::hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

std::string Trace::hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

std::string Trace::us(uint64_t states) {
    char b[32];
    // 16 states to the microsecond: two decimals are exact to 1/16 us rounded.
    std::snprintf(b, sizeof b, "%.2fus", double(states) / 16.0);
    return b;
}

} // namespace h8
