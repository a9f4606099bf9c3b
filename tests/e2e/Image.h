#pragma once
// The test's own model of what a transfer must do with an image: the S-record text that
// carries it, the flash it must leave behind, and the bytes the host must put on the line.
// Written from the protocol's rules, independent of the product's code.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

inline constexpr uint32_t kFlashSize = 0x8000;
inline constexpr uint32_t kBlock = 128;

// One data record: its type (1, 2 or 3) and where its bytes go.
struct Record {
    int type = 1;
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// The whole 64 KB loader image as the host holds it: flash offsets erased to 0xFF, the upper
// half 0x00 (only a record running past the flash's end reaches it).
struct Image {
    std::array<uint8_t, 0x10000> bytes{};
    uint32_t end = 0; // ImageEnd: highest offset written, rounded up to a multiple of 128
    bool any = false;

    static Image from(const std::vector<Record>& records);
    std::vector<uint8_t> flash() const { return {bytes.begin(), bytes.begin() + kFlashSize}; }
};

// S-record text of `records`, upper-case hexadecimal with correct checksums, one per line,
// preceded by an S0 header and followed by the matching end record.
std::string motText(const std::vector<Record>& records);

// The blocks the write phase sends, in order: on each 'D' finish when the cursor is beyond
// ImageEnd; skip one blank block and finish if that passes ImageEnd; else send the block at
// the cursor untested. Blocks at 0x8000 and above are outside the flash and never go out.
struct Walk {
    std::vector<uint32_t> frames; // block starts, in the order sent
    uint32_t skips = 0;           // blank blocks skipped
    // The window's progress bar (maximum ImageEnd / 128) after each frame sent: one step per
    // frame and per skip, wrapping to 0 when a step would pass the maximum.
    std::vector<int> positions;
};
Walk walk(const Image& image);

// The host's bytes of the write phase: 'S', each frame (address high, low, 128 bytes), 0xFF.
std::vector<uint8_t> writePhaseBytes(const Image& image, const Walk& w);

} // namespace e2e
