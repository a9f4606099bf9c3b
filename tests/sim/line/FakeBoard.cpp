#include "FakeBoard.h"

#include <algorithm>

namespace linetest {

h8::Board::Run FakeBoard::runUntil(uint64_t until) {
    ++runCalls;
    using Run = h8::Board::Run;
    while (now_ < until) {
        if (stopped_ && echoes_.empty()) return Run::Stopped;
        // Next event: a byte from the host arriving or an echo leaving.
        uint64_t next = until;
        if (!incoming_.empty()) next = std::min(next, incoming_.front().at);
        if (!echoes_.empty()) next = std::min(next, echoes_.front().second);
        // As the board does: waiting is reported (leaving now() where it is) only with nothing
        // to send and no host byte on its way; up to a byte on its way, idle time is skipped.
        if (echoes_.empty() && incoming_.empty()) return Run::WaitingForHost;
        now_ = std::max(now_, next);
        if (!echoes_.empty() && echoes_.front().second <= now_) {
            sent_.push_back(echoes_.front());
            transmitted.push_back(echoes_.front());
            echoes_.pop_front();
            return Run::Transmitted;
        }
        if (!incoming_.empty() && incoming_.front().at <= now_) {
            const Received r = incoming_.front();
            incoming_.pop_front();
            if (stopped_) continue;
            const uint64_t frame = h8::frameStates(r.settings);
            if (r.byte == 0xFF) {
                stopped_ = true;
                return Run::Stopped;
            }
            if (r.byte == 0xFE) {
                echoes_.push_back({'F', now_ + frame});
                stopped_ = true;
                return Run::Stopped;
            }
            echoes_.push_back({r.byte, now_ + frame});
        }
    }
    return stopped_ ? Run::Stopped : Run::ReachedTime;
}

} // namespace linetest
