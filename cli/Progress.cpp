#include "cli/Progress.h"

#include <algorithm>

std::string Progress::Line(int state, const std::string& phase, int position, int max) {
    constexpr int Width = 20;
    const int filled = max > 0 ? std::clamp(position, 0, max) * Width / max : 0;
    return "state " + std::to_string(state) + "  " + phase + "  [" + std::string(filled, '#') +
           std::string(Width - filled, '.') + "]  " + std::to_string(position) + "/" + std::to_string(max);
}

void Progress::Update(int state, const std::string& phase, int position, int max) {
    current_ = Line(state, phase, position, max);
    if (mode_ == Mode::Live) {
        if (drawn_ && current_ == last_) return;
        // Carriage return, the line, then erase what a longer earlier line left to the right.
        std::fprintf(out_, "\r%s\x1b[K", current_.c_str());
        std::fflush(out_);
        last_ = current_;
        drawn_ = true;
        return;
    }
    if (mode_ == Mode::Every) {
        if (current_ == printed_) return;
        printed_ = current_;
        std::fprintf(out_, "%s\n", current_.c_str());
        std::fflush(out_);
        return;
    }
    const std::string key = std::to_string(state) + '\n' + phase;
    if (key == last_) return;
    last_ = key;
    printed_ = current_;
    std::fprintf(out_, "%s\n", current_.c_str());
    std::fflush(out_);
}

void Progress::Interrupt() {
    if (mode_ == Mode::Live && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        drawn_ = false;
    }
}

void Progress::End() {
    if (current_.empty()) return;
    if (mode_ == Mode::Live) {
        std::fprintf(out_, "\r%s\x1b[K\n", current_.c_str());
    } else if (current_ != printed_) {
        std::fprintf(out_, "%s\n", current_.c_str());
    }
    std::fflush(out_);
    drawn_ = false;
}
