// How h8prog-cli shows a transfer: on a terminal one live line, redrawn in place when it
// changes; elsewhere (a pipe, a log) one line per phase change and one at the end; to the
// parent of several transfers, which draws the live lines, one line per change.
#pragma once

#include <cstdio>
#include <string>

class Progress {
public:
    enum class Mode { Live, Lines, Every };

    explicit Progress(Mode mode, std::FILE* out = stdout) : mode_(mode), out_(out) {}

    // The window's state number, phase text (Label4) and progress bar.
    void Update(int state, const std::string& phase, int position, int max);
    // Before other text goes to the terminal: ends a live line so that the text starts on a
    // line of its own; the next Update draws the live line again.
    void Interrupt();
    // The transfer is over: the last state is shown (unless that very line stands printed
    // already) and the line ended.
    void End();

    // "state 9  ブート転送  [#####...............]  120/480"
    static std::string Line(int state, const std::string& phase, int position, int max);

private:
    Mode mode_;
    std::FILE* out_;
    std::string last_;    // the line drawn last (Live) or the last phase printed (Lines)
    std::string current_; // the line as the last Update made it
    std::string printed_; // Lines: the line printed last
    bool drawn_ = false;  // a live line stands unfinished on the terminal
};
