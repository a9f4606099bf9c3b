#pragma once
// Motorola S-record files for --load: the data records (S1, S2, S3) of a file as runs of
// bytes at their addresses, with every record's length and checksum checked.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace h8sim {

struct Run {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

// The data of the S-record file at `path`; on error returns nothing and sets *error.
std::optional<std::vector<Run>> readSRecords(const std::string& path, std::string* error);

} // namespace h8sim
