#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "cli/Console.h"

namespace cli {

std::vector<std::string> Arguments(int, char**) {
    // The wide command line: argv holds the arguments in the system's ANSI code page, which
    // loses a file name outside it.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    if (wide) LocalFree(wide);
    return args;
}

bool PrepareConsole() {
    // The messages are UTF-8 (Japanese): the console shows them so whatever its code page.
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    // The live line and block are drawn with escape sequences (Windows 10 and later); an
    // older console gets plain lines.
    return SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<Progress::Mode> BatchChildMode() {
    const char* mode = std::getenv("H8PROG_CLI_PROGRESS");
    if (mode == nullptr) return std::nullopt;
    return std::strcmp(mode, "every") == 0 ? Progress::Mode::Every : Progress::Mode::Lines;
}

} // namespace cli
