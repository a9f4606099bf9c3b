// One transfer through the window's own code, in this process: TForm1 on Qt's offscreen
// platform, the open dialog answered with the file, the port chosen, "転送" pressed.
#pragma once

#include <cstdio>
#include <string>

#include "cli/Options.h"
#include "cli/Progress.h"

namespace cli {

struct Outcome {
    int exit = 2;        // the exit status (see --help); 128 + N when signal N ended it
    std::string message; // what ended it, on one line (for the summary of several ports)
};

// Runs the transfer of options.file to `port`, with the line traced into `trace` when that
// is not empty. Progress goes to `out`; message-box and exception texts to standard error.
// SIGINT and SIGTERM end the transfer: the port is closed, then it returns. Once per
// process: the application object and the window are made once.
Outcome RunTransfer(const Options& options, const std::string& port, const std::string& trace,
                    Progress::Mode mode, std::FILE* out);

} // namespace cli
