#include "Image.h"

#include <algorithm>
#include <cstdio>

namespace e2e {

Image Image::from(const std::vector<Record>& records) {
    Image im;
    std::fill(im.bytes.begin(), im.bytes.begin() + kFlashSize, 0xFF);
    uint32_t highest = 0;
    for (const Record& r : records) {
        if (r.address >= kFlashSize) continue; // reported by the loader, never stored
        for (size_t k = 0; k < r.data.size(); ++k) {
            im.bytes[r.address + k] = r.data[k];
            highest = std::max<uint32_t>(highest, r.address + uint32_t(k));
            im.any = true;
        }
    }
    im.end = (highest + kBlock - 1) / kBlock * kBlock;
    return im;
}

std::string motText(const std::vector<Record>& records) {
    auto line = [](int type, uint32_t address, int addrBytes, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> body;
        body.push_back(uint8_t(addrBytes + data.size() + 1));
        for (int i = addrBytes - 1; i >= 0; --i) body.push_back(uint8_t(address >> (8 * i)));
        body.insert(body.end(), data.begin(), data.end());
        unsigned sum = 0;
        for (uint8_t b : body) sum += b;
        body.push_back(uint8_t(~sum));
        std::string s = "S" + std::to_string(type);
        char hex[3];
        for (uint8_t b : body) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            s += hex;
        }
        return s + "\r\n";
    };
    std::string text = line(0, 0, 2, {'e', '2', 'e'});
    int last = 1;
    for (const Record& r : records) {
        text += line(r.type, r.address, r.type + 1, r.data);
        last = std::max(last, r.type);
    }
    return text + line(10 - last, 0, last + 1, {}); // S9, S8 or S7
}

Walk walk(const Image& image) {
    auto blank = [&](uint32_t at) {
        return std::all_of(image.bytes.begin() + at, image.bytes.begin() + at + kBlock,
                           [](uint8_t b) { return b == 0xFF; });
    };
    // The last block the walk may send: ImageEnd, but never past the flash's last block.
    const uint32_t last = std::min(image.end, kFlashSize - kBlock);
    const int max = int(image.end / kBlock);
    int position = 0;
    auto step = [&] { position = position + 1 > max ? 0 : position + 1; };
    Walk w;
    uint32_t cursor = 0;
    for (;;) {
        if (cursor > last) break;
        if (blank(cursor)) {
            cursor += kBlock;
            ++w.skips;
            step();
            if (cursor > last) break;
        }
        w.frames.push_back(cursor);
        cursor += kBlock;
        step();
        w.positions.push_back(position);
    }
    return w;
}

std::vector<uint8_t> writePhaseBytes(const Image& image, const Walk& w) {
    std::vector<uint8_t> bytes{'S'};
    for (uint32_t at : w.frames) {
        bytes.push_back(uint8_t(at >> 8));
        bytes.push_back(uint8_t(at));
        bytes.insert(bytes.end(), image.bytes.begin() + at, image.bytes.begin() + at + kBlock);
    }
    bytes.push_back(0xFF);
    return bytes;
}

} // namespace e2e
