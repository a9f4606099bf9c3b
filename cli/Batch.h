// Several boards at once: one child process per port, each running one transfer (the window
// code keeps one transfer per process), their progress and messages gathered here, and a
// summary at the end.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "cli/Options.h"
#include "cli/Progress.h"
#include "cli/Transfer.h"

namespace cli {

// Runs in each child, which this process forks before it starts any thread or Qt.
using RunOne = std::function<Outcome(const std::string& port, const std::string& trace, Progress::Mode mode)>;

// One transfer per port of `options`, all at once. On a terminal (`out` is one) a live line
// per port; otherwise each child's lines, prefixed by its port. Messages go to standard error,
// prefixed too. SIGINT and SIGTERM end every transfer. Returns 0 when all succeeded, else the
// largest exit status.
int RunBatch(const Options& options, const RunOne& runOne, std::FILE* out);

} // namespace cli
