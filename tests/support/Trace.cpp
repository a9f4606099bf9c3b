#include "support/Trace.h"

#include <cstdio>
#include <sstream>

#include "support/TempDir.h"

namespace h8test {

std::string Event::text() const {
    std::string s;
    for (const auto& f : fields) s += (s.empty() ? "" : " ") + f;
    return s;
}

Trace Trace::parse(const std::string& text) {
    Trace t;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Event e;
        if (!(words >> e.states >> e.kind)) continue;
        for (std::string f; words >> f;) e.fields.push_back(f);
        t.events.push_back(std::move(e));
    }
    return t;
}

Trace Trace::read(const std::string& path) { return parse(readText(path)); }

static std::vector<uint8_t> bytesOf(const std::vector<Event>& events, const char* kind) {
    std::vector<uint8_t> out;
    for (const Event& e : events)
        if (e.kind == kind && !e.fields.empty()) out.push_back(uint8_t(std::stoul(e.fields[0], nullptr, 16)));
    return out;
}

std::vector<uint8_t> Trace::received() const { return bytesOf(events, "rx"); }
std::vector<uint8_t> Trace::sent() const { return bytesOf(events, "tx"); }

size_t Trace::count(const std::string& kind) const {
    size_t n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
}

std::vector<std::string> Trace::fields(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Event& e : events)
        if (e.kind == kind) out.push_back(e.text());
    return out;
}

std::vector<std::string> Trace::lines(const std::string& kind) const {
    std::vector<std::string> out;
    for (const Event& e : events) {
        if (e.kind != kind) continue;
        std::string s = std::to_string(e.states) + " " + e.kind;
        for (const auto& f : e.fields) s += " " + f;
        out.push_back(s);
    }
    return out;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes.size() > 64 && i == 32) {
            s += "... ";
            i = bytes.size() - 32;
        }
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        s += hex;
    }
    return s + "(" + std::to_string(bytes.size()) + " bytes)";
}

} // namespace h8test
