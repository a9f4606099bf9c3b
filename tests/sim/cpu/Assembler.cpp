#include "tests/sim/cpu/Assembler.h"

#include "support/Child.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace h8::test {

bool haveAssembler() { return *H8_AS && *H8_LD && *H8_OBJCOPY; }
bool haveObjdump() { return *H8_OBJDUMP; }

std::string runCommand(const std::string& command) {
    // The words as the callers join them, at single spaces (no shell between).
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string w; words >> w;) argv.push_back(w);
    h8test::Child tool(argv);
    // The bound only keeps a hanging tool from holding up the suite.
    const bool ended = tool.wait(h8test::Clock::now() + std::chrono::minutes(2));
    if (!ended || !tool.exitedNormally() || tool.status() != 0)
        throw std::runtime_error(command + "\n" + h8test::describe(tool));
    return tool.out();
}

std::vector<uint8_t> assemble(const std::string& source, uint16_t origin) {
    // Snippets repeat across runs of one table (mapped and bus paths): assemble each once.
    static std::mutex mutex;
    static std::map<std::pair<std::string, uint16_t>, std::vector<uint8_t>> cache;
    std::lock_guard lock(mutex);
    auto key = std::make_pair(source, origin);
    if (auto it = cache.find(key); it != cache.end()) return it->second;

    if (!haveAssembler()) throw std::runtime_error("h8300-hms-as, -ld or -objcopy not found");
    const h8test::TempDir dir("h8cpu");
    const std::string base = dir.file("snippet");
    {
        std::ofstream s(base + ".s");
        s << "\t.h8300hn\n\t.section .text\n" << source << "\n";
    }
    char org[16];
    std::snprintf(org, sizeof org, "0x%04x", origin);
    runCommand(std::string(H8_AS) + " -o " + base + ".o " + base + ".s");
    runCommand(std::string(H8_LD) + " -m h8300hn -Ttext " + org + " -e " + org + " -o " + base + ".coff " +
               base + ".o");
    runCommand(std::string(H8_OBJCOPY) + " -O binary -j .text " + base + ".coff " + base + ".bin");
    std::ifstream in(base + ".bin", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    cache[key] = bytes;
    return bytes;
}

} // namespace h8::test
