#include "cli/Options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/PortNames.h"
#include "target/WriteControlProgram.h"

namespace cli {

namespace {

bool IsPort(const std::string& v) { return v == "1" || v == "2" || IsPortName(v); }

// Whole decimal number without sign or blanks, at most 9 digits (no overflow).
std::optional<std::uint32_t> Decimal(const std::string& v) {
    if (v.empty() || v.size() > 9 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}

Parsed Fail(std::string error) { return {std::nullopt, std::move(error)}; }

} // namespace

Parsed ParseArgs(const std::vector<std::string>& args) {
    Options o;
    // --help and --version answer whatever else the line holds, so a user who is lost gets
    // help rather than a complaint.
    for (const auto& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "--version") {
            o.action = a == "--help" ? Options::Action::Help : Options::Action::Version;
            return {o, {}};
        }
    }
    bool list = false, transferOption = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--") {
            files.insert(files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        // --name=value as well as --name value.
        std::optional<std::string> inlineValue;
        if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a.resize(eq);
        }
        const bool flag = a == "--help" || a == "--version" || a == "--list-ports";
        const bool valued = a == "--port" || a == "--timeout" || a == "--trace" || a == "--write-rate";
        if (!flag && !valued) return Fail("unknown option " + args[i]);
        if (flag) {
            if (inlineValue) return Fail(a + " takes no value");
            list = true; // --help and --version were answered above
            continue;
        }
        std::string v;
        if (inlineValue) {
            v = *inlineValue;
        } else if (i + 1 < args.size()) {
            v = args[++i];
        } else {
            return Fail(a + " needs a value");
        }
        transferOption = true;
        if (a == "--port") {
            if (!IsPort(v)) return Fail("--port " + v + ": " + PortNameRefusal);
            if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end())
                return Fail("--port " + v + " given twice");
            o.ports.push_back(v);
        } else if (a == "--timeout") {
            char* end = nullptr;
            const double t = std::strtod(v.c_str(), &end);
            if (v.empty() || end != v.c_str() + v.size() || !std::isfinite(t) || t <= 0)
                return Fail("--timeout " + v + ": not a number of seconds above 0");
            o.timeoutSeconds = t;
        } else if (a == "--trace") {
            if (v.empty()) return Fail("--trace needs a file name");
            o.trace = v;
        } else { // --write-rate
            const auto bps = Decimal(v);
            if (!bps) return Fail("--write-rate " + v + ": not a whole number of bits per second");
            if (!WriteRateBrr(*bps))
                return Fail("--write-rate " + v +
                            ": the chip cannot make this rate within 1 % (62500, 125000, 250000 and "
                            "500000 it makes exactly)");
            o.writeRate = *bps;
        }
    }
    if (list) {
        if (transferOption || !files.empty())
            return Fail("--list-ports takes no FILE and no transfer options");
        o.action = Options::Action::ListPorts;
        return {o, {}};
    }
    if (files.empty()) return Fail("no FILE given");
    if (files.size() > 1) return Fail("more than one FILE: " + files[0] + ", " + files[1]);
    if (files[0].empty()) return Fail("FILE is empty");
    o.file = files[0];
    if (o.ports.empty()) o.ports.push_back("1");
    return {o, {}};
}

std::string TraceFileFor(const std::string& trace, const std::string& port) {
    std::string name = port;
    name.erase(0, name.find_first_not_of('/'));
    std::replace(name.begin(), name.end(), '/', '_');
    return trace + "." + name;
}

std::string HelpText() {
    return std::string("h8prog-cli writes an S-record file into the flash of an H8/3664 board in boot mode,\n"
                       "with the same code as the h8prog window, without a screen.\n\n") +
           Usage +
           "\n"
           "  FILE                 the S-record file, exactly as named (no extension is added);\n"
           "                       a regular file of at most 64 MiB (no FIFO, device or folder)\n" +
           PortHelp +
           "  --timeout SECONDS    give up when nothing has been received for that long (default 10)\n"
           "                       before the write phase; in it, the window's own limit ends a\n"
           "                       transfer whose board stays silent for 8 s (status 1)\n"
           "  --trace FILE         record every byte sent and received, timed in microseconds,\n"
           "                       into FILE (with several ports: FILE.PORT for each port);\n"
           "                       never the input FILE itself, under whatever name\n"
           "  --write-rate BPS     run the write phase at BPS bit/s instead of 38400 (62500,\n"
           "                       125000, 250000 or 500000; the adapter must carry it)\n"
           "  --list-ports         list the serial devices present, with their USB names\n"
           "  --help               this text\n"
           "  --version            the program's version\n"
           "\n"
           "Exit status:\n"
           "  0  the transfer ended with \" 書き込み完了 \"\n"
           "  1  a message of the transfer ended it (wrong answer, erase or write failure, a\n"
           "     board silent in the write phase, CTS holding the bytes back)\n"
           "  2  a usage error, a file that cannot be read or is refused, a port that cannot be\n"
           "     opened or went away, or a --trace that could not be written whole (a full\n"
           "     disk: the reason on standard error; a transfer that ended worse keeps its status)\n"
           "  3  nothing received for --timeout seconds\n"
           "  130, 143  SIGINT, SIGTERM: the transfer was stopped and the port closed\n"
           "  A closed standard output (`| head -1`) ends nothing: the status is the transfer's.\n"
           "  With several ports: 0 when all succeeded, otherwise the largest.\n"
           "\n"
           "Example:\n" +
           PortExample;
}

} // namespace cli
