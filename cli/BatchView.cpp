#include "cli/BatchView.h"

#include <algorithm>
#include <iostream>

namespace cli {

namespace {

const char* Result(int status, bool stopping) {
    switch (status) {
    case 0: return "written";
    case 1: return "failed";
    case 2: return "error";
    case 3: return "time-out";
    default: return stopping ? "interrupted" : "ended";
    }
}

} // namespace

void BatchView::Output(Board& b, int which, const char* data, std::size_t size) {
    b.pending[which].append(data, size);
    if (which == 2) return;
    for (std::size_t nl; (nl = b.pending[which].find('\n')) != std::string::npos;) {
        std::string line = b.pending[which].substr(0, nl);
        b.pending[which].erase(0, nl + 1);
        // A console program's lines may end in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Line(b, which, line);
    }
}

void BatchView::Closed(Board& b, int which) {
    if (which == 2) b.message = b.pending[2];
    else if (!b.pending[which].empty()) Line(b, which, b.pending[which]);
    b.pending[which].clear();
}

void BatchView::Line(Board& b, int which, const std::string& line) {
    if (which == 1) {
        b.lastError = line;
        if (live_) Erase();
        std::fflush(out_);
        std::cerr << b.port << ": " << line << std::endl;
        if (live_) Draw();
        return;
    }
    if (live_) {
        b.line = line;
        Draw();
    } else {
        std::fprintf(out_, "%s: %s\n", b.port.c_str(), line.c_str());
        std::fflush(out_);
    }
}

std::size_t BatchView::PortWidth() const {
    std::size_t w = 4;
    for (const auto& b : boards_) w = std::max(w, b.port.size());
    return w;
}

void BatchView::Draw() {
    if (!live_) return;
    if (drawn_ > 0) std::fprintf(out_, "\x1b[%dA", drawn_);
    const int w = static_cast<int>(PortWidth());
    for (const auto& b : boards_) std::fprintf(out_, "\r%-*s  %s\x1b[K\n", w, b.port.c_str(), b.line.c_str());
    drawn_ = static_cast<int>(boards_.size());
    std::fflush(out_);
}

// Takes the block off the terminal, so that a message can stand where it was.
void BatchView::Erase() {
    if (drawn_ == 0) return;
    std::fprintf(out_, "\x1b[%dA\r\x1b[J", drawn_);
    std::fflush(out_);
    drawn_ = 0;
}

int BatchView::Summary(bool stopping) {
    const int w = static_cast<int>(PortWidth());
    int worst = 0;
    std::fprintf(out_, "%-*s  %-11s  %8s  %s\n", w, "PORT", "RESULT", "TIME", "MESSAGE");
    for (const auto& b : boards_) {
        const double seconds = b.started ? std::chrono::duration<double>(b.end - b.start).count() : 0.0;
        std::string message = b.message;
        if (message.empty()) message = b.lastError;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        std::fprintf(out_, "%-*s  %-11s  %8s  %s\n", w, b.port.c_str(), Result(b.status, stopping), time,
                     message.c_str());
        worst = std::max(worst, b.status);
    }
    std::fflush(out_);
    return worst;
}

} // namespace cli
