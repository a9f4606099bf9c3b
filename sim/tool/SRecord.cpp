#include "sim/tool/SRecord.h"

#include <cctype>
#include <fstream>

namespace h8sim {

std::optional<std::vector<Run>> readSRecords(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    std::vector<Run> runs;
    unsigned lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.empty()) continue;
        auto fail = [&](const std::string& why) {
            *error = path + ":" + std::to_string(lineNo) + ": " + why;
            return std::nullopt;
        };
        if (line.size() < 4 || line[0] != 'S') return fail("not an S-record");
        const char type = line[1];
        if (type == '0' || type == '5' || type == '6' || (type >= '7' && type <= '9')) continue;
        if (type < '1' || type > '3') return fail("unknown record type S" + std::string(1, type));
        std::vector<uint8_t> bytes;
        for (size_t i = 2; i < line.size(); i += 2) {
            if (i + 1 >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1])))
                return fail("not hexadecimal");
            bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        const unsigned addressBytes = unsigned(type - '0') + 1;
        if (bytes.empty() || bytes[0] + 1u != bytes.size() || bytes[0] < addressBytes + 1)
            return fail("the length does not match the record");
        unsigned sum = 0;
        for (const uint8_t b : bytes) sum += b;
        if ((sum & 0xFF) != 0xFF) return fail("checksum mismatch");
        Run run;
        for (unsigned i = 0; i < addressBytes; ++i) run.address = run.address << 8 | bytes[1 + i];
        run.bytes.assign(bytes.begin() + 1 + addressBytes, bytes.end() - 1);
        runs.push_back(std::move(run));
    }
    return runs;
}

} // namespace h8sim
