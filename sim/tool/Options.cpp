#include "sim/tool/Options.h"

#include <cmath>
#include <cstdlib>

namespace h8sim {

std::string helpText() {
    return std::string(
               "h8sim runs a simulated H8/3664 board behind a pseudo-terminal and prints the terminal's\n"
               "path on its first line. A line on standard input, or SIGHUP, resets the board: a line\n"
               "'user' or 'boot' into that mode, any other line in the mode it is in.\n\n") +
           kUsage +
           "\n"
           "  --link PATH          also make a symbolic link at PATH to the pseudo-terminal\n"
           "  --realtime           pace the line at its bit rate, in step with the wall clock (default)\n"
           "  --fast               run as fast as possible, for tests\n"
           "  --once               exit when the write-control program has stopped\n"
           "  --dump FILE          write the 32 KB flash to FILE whenever that program stops, and at exit\n"
           "  --trace FILE         one event per line: STATES KIND FIELDS... (states at 16 MHz)\n"
           "  --erase-time MS      how long the boot ROM's erase takes\n"
           "  --fault KIND[=ARG]   make the board misbehave (repeatable; the faults above)\n"
           "  --mode boot|user     the mode the board starts in (default boot)\n"
           "  --load FILE.mot      write the data records of an S-record file into the flash first\n"
           "  --help               this text\n"
           "\n"
           "Exit status:\n"
           "  0  nothing went wrong on the chip\n"
           "  1  the pseudo-terminal, the trace or the link could not be made\n"
           "  2  a usage error, or a --load file that cannot be taken\n"
           "  4  the trace recorded a breach of the flash programming procedure, an undefined\n"
           "     instruction or a watchdog reset\n";
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error) {
    Options o;
    // --help answers whatever else the line holds: a user who is lost gets help, not a complaint.
    for (const std::string& a : args) {
        if (a == "--help") {
            o.help = true;
            return o;
        }
    }
    bool realtime = false;
    bool fast = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Options with a value take it as the next argument or after '='.
        std::string value;
        bool inlineValue = false;
        std::string name = a;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        if (name == "--realtime" || name == "--fast" || name == "--once") {
            if (inlineValue) {
                *error = name + " takes no value";
                return std::nullopt;
            }
            if (name == "--realtime") realtime = true;
            else if (name == "--fast") fast = true;
            else o.once = true;
        } else if (name == "--link" || name == "--dump" || name == "--trace" || name == "--load") {
            if (!takeValue()) return std::nullopt;
            if (value.empty()) {
                *error = name + " needs a path";
                return std::nullopt;
            }
            (name == "--link"   ? o.link
             : name == "--dump" ? o.dump
             : name == "--load" ? o.load
                                : o.trace) = value;
        } else if (name == "--mode") {
            if (!takeValue()) return std::nullopt;
            if (value == "boot") o.mode = h8::BoardMode::Boot;
            else if (value == "user") o.mode = h8::BoardMode::User;
            else {
                *error = "--mode is boot or user, not '" + value + "'";
                return std::nullopt;
            }
        } else if (name == "--erase-time") {
            if (!takeValue()) return std::nullopt;
            char* end = nullptr;
            const double ms = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(ms) || ms <= 0) {
                *error = "--erase-time needs a positive number of milliseconds, not '" + value + "'";
                return std::nullopt;
            }
            o.eraseTimeMs = ms;
        } else if (name == "--fault") {
            if (!takeValue()) return std::nullopt;
            std::string why;
            const auto fault = h8::parseFault(value, &why);
            if (!fault) {
                *error = "--fault " + value + ": " + why;
                return std::nullopt;
            }
            o.faults.push_back(*fault);
        } else {
            *error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    if (realtime && fast) {
        *error = "--realtime and --fast exclude each other";
        return std::nullopt;
    }
    o.pacing = fast ? h8::Pacing::Fast : h8::Pacing::Realtime;
    return o;
}

} // namespace h8sim
