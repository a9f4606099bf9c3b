#pragma once
// Every way a transfer fails, as both the CLI's and the window's end-to-end tests drive it:
// the board's fault or the byte a relay changes, the message the user is shown, and how far
// the transfer got. Each test reads what it checks from here and its own model.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Image.h"

namespace e2e {

struct Failure {
    const char* name;
    std::vector<std::string> faults; // h8sim --fault arguments: the board's own fault, which stays
    size_t replaceNth = 0;           // else the board's byte number replaceNth (from 1) reaches the
    uint8_t replacement = 0;         // host as this byte, once
    std::string message;             // the message box's text
    // In the boot phase: how many of the host's bytes after the sync went out (0x55, the size,
    // the program) up to the failure.
    size_t bootBytes = 0;
    // In the write phase: the frame (counted in the walk from 0) whose answer ended it; -1 for
    // a failure in the boot phase.
    int failedFrame = -1;
    bool targetStops = false; // the write-control program stops (h8sim --once ends)
};

std::ostream& operator<<(std::ostream& os, const Failure& f);

// Data in blocks 0x0000 and 0x0500 only, so the walk skips and sends blank blocks, and the
// window's bar passes its maximum on the last step.
std::vector<Record> sparseImage();
// The image every failure case writes: sparseImage() with a 0 at 0x0510, which the stuck-bit
// fault never programs.
std::vector<Record> failureImage();
// 32 KB of data with no erased byte: the write phase sends all 256 blocks, long enough for the
// board to be reset in the middle of it.
std::vector<Record> fullImage();

std::vector<Failure> failures();

} // namespace e2e
