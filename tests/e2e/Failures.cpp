#include "Failures.h"

#include <cstdio>

#include "Session.h"
#include "app/Unit1.h"

namespace e2e {

std::ostream& operator<<(std::ostream& os, const Failure& f) { return os << f.name; }

std::vector<Record> sparseImage() {
    std::vector<Record> rs;
    for (uint32_t at : {0x0000u, 0x0500u})
        for (uint32_t k = 0; k < 0x80; k += 32) {
            std::vector<uint8_t> d(32);
            for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(at / 16 + k + i);
            rs.push_back({1, at + k, d});
        }
    return rs;
}

std::vector<Record> failureImage() {
    auto rs = sparseImage();
    rs.push_back({1, 0x0510, {0x00}});
    return rs;
}

std::vector<Record> fullImage() {
    std::vector<Record> rs;
    for (uint32_t at = 0; at < kFlashSize; at += 32) {
        std::vector<uint8_t> d(32);
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((at / 32 + i) % 255);
        rs.push_back({1, at, d});
    }
    return rs;
}

std::vector<Failure> failures() {
    const auto prog = writeControlProgram();
    const uint8_t wrongEcho = uint8_t(~prog.at(5));
    char echoFault[32];
    std::snprintf(echoFault, sizeof echoFault, "echo=5:%02X", wrongEcho);
    const int lastFrame = int(walk(Image::from(failureImage())).frames.size()) - 1;
    // The board's bytes in order: the sync answer 0x00 (1), 0xAA for 0x55 (2), the echoes
    // of the size (3, 4) and of the program (5-484), the erase result 0xAA (485), then one
    // 'D' for 'S' (486) and one for each frame (487 for the first).
    return {
        {"WrongAnswerToSync", {"sync=12"}, 0, 0, msg::BadByte(0x12), 0},
        {"WrongAnswerTo55", {}, 2, 0xA5, msg::BadByte(0xA5), 1},
        {"WrongEchoOfSizeHigh", {}, 3, 0x02, msg::BadByte(0x02), 2},
        {"WrongEchoOfSizeLow", {}, 4, 0xE1, msg::BadByte(0xE1), 3},
        {"WrongEcho", {echoFault}, 0, 0, msg::BadByte(wrongEcho), 3 + 6},
        {"EraseFailure", {"erase-fail"}, 0, 0, msg::EraseFailed, 3 + 480},
        {"TargetAnswersF", {"stuck=0510:01"}, 0, 0, msg::WriteFailed('F'), 3 + 480, lastFrame, true},
        {"StrayByteInWritePhase", {}, 487, 0x12, msg::BadByte(0x12), 3 + 480, 0},
    };
}

} // namespace e2e
