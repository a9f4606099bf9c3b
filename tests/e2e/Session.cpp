#include "Session.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace e2e {

std::string simPath() { return H8SIM_PATH; }
std::string cliPath() { return H8PROG_CLI_PATH; }
std::vector<uint8_t> writeControlProgram() { return readFile(H8_TARGET_CHECKED_IN); }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string printed(const std::string& boxText) {
    std::string s;
    for (size_t i = 0; i < boxText.size(); ++i)
        if (!(boxText[i] == '\r' && i + 1 < boxText.size() && boxText[i + 1] == '\n')) s += boxText[i];
    return s + "\n";
}

std::string summarised(const std::string& boxText) {
    std::string s = printed(boxText);
    std::replace(s.begin(), s.end(), '\n', ' ');
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::unique_ptr<Child> startSim(const TempDir& dir, const std::vector<std::string>& faults, bool once,
                                bool keepStdin, const std::vector<std::string>& extra) {
    using namespace std::chrono_literals;
    std::vector<std::string> args{simPath(),         "--fast",        "--trace",
                                  dir.file("trace"), "--dump",        dir.file("flash.bin"),
                                  "--link",          dir.file("com1")};
    if (once) args.push_back("--once");
    for (const auto& f : faults) args.insert(args.end(), {"--fault", f});
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<Child>(args, std::vector<std::string>{}, keepStdin);
    // Sanitizer builds start slowly; the bounds only keep a broken program from hanging the suite.
    if (!sim->firstLine(Clock::now() + 30s).empty()) return sim;
    sim->signal(SIGKILL);
    Child::waitAll({sim.get()}, Clock::now() + 10s);
    return sim;
}

Session::Session(const SessionOptions& o) {
    using namespace std::chrono_literals;
    dir.write("image.mot", o.mot);
    sim = startSim(dir, o.faults, true);
    if (!sim->running()) {
        error = "h8sim printed no device path";
        return;
    }
    std::string com1 = dir.file("com1");
    if (o.relay || o.replaceNth) {
        relay = std::make_unique<Relay>(com1, o.replaceNth, o.replacement);
        com1 = relay->hostDevice();
    }
    cli = std::make_unique<Child>(
        std::vector<std::string>{cliPath(), "--timeout", o.cliTimeout, dir.file("image.mot")},
        std::vector<std::string>{"COM1=" + com1, "QT_QPA_PLATFORM=offscreen",
                                 // Qt's own diagnostics (the offscreen platform's notes) are not
                                 // the program's output; keep them off the stderr compared here.
                                 "QT_LOGGING_RULES=default.warning=false"});
    if (!Child::waitAll({cli.get()}, Clock::now() + 300s)) error = "h8prog-cli did not end";
    // After a failure in the boot phase, or a target that never answers, the write-control
    // program never stops and h8sim --once waits on: end it, which writes its trace and dump.
    // Where it should stop by itself, it gets a while first, and ending it then is an error.
    if (o.simStops && error.empty() && !Child::waitAll({sim.get(), cli.get()}, Clock::now() + 30s))
        error = "h8sim did not end by itself";
    sim->signal(SIGTERM);
    if (!Child::waitAll({sim.get(), cli.get()}, Clock::now() + 60s)) error += " h8sim did not end";
    if (relay) sent = relay->stop();
    trace = Trace::read(dir.file("trace"));
    dump = readFile(dir.file("flash.bin"));
}

std::string Session::describe() const {
    std::string s = error.empty() ? "" : "harness: " + error + "\n";
    if (sim) s += h8test::describe(*sim);
    if (cli) s += h8test::describe(*cli);
    return s;
}

} // namespace e2e
