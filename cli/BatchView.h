// What several transfers at once show, whatever starts them (posix/Batch.cpp forks,
// win32/Batch.cpp starts processes): each board's lines as its process writes them, on a
// terminal as a live block of one line per port, otherwise prefixed by the port; messages on
// standard error, prefixed too; and the summary at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {

struct Board {
    using Clock = std::chrono::steady_clock;
    std::string port;
    std::string pending[3]; // bytes read, not yet a whole line
    std::string line;       // the progress line shown last
    std::string lastError;  // the last line on its standard error
    std::string message;    // what the transfer said ended it
    bool started = false;   // its process ran
    bool exited = false;
    int status = 0;
    Clock::time_point start, end;
};

class BatchView {
public:
    BatchView(std::FILE* out, bool live, std::vector<Board>& boards)
        : out_(out), live_(live), boards_(boards) {}

    // Bytes from a board's standard output (0), standard error (1) or, where the platform
    // passes it apart, its outcome message (2).
    void Output(Board& b, int which, const char* data, std::size_t size);
    // That stream has ended: its last line without a newline counts too.
    void Closed(Board& b, int which);
    // The live block, drawn over the one drawn before (on a terminal only).
    void Draw();
    // The table of ports with their results, times and messages. Returns 0 when all
    // succeeded, else the largest status.
    int Summary(bool stopping);

private:
    void Line(Board& b, int which, const std::string& line);
    void Erase();
    std::size_t PortWidth() const;

    std::FILE* out_;
    bool live_;
    std::vector<Board>& boards_;
    int drawn_ = 0;
};

} // namespace cli
