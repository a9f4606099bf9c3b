#pragma once
// Test helper: assembles H8/300H normal-mode source with the GNU tools into the bytes of its
// .text, linked at a given address.
#include <cstdint>
#include <string>
#include <vector>

namespace h8::test {

bool haveAssembler(); // the assembler, linker and objcopy were found at configure time
bool haveObjdump();

// Throws std::runtime_error with the tools' messages on failure.
std::vector<uint8_t> assemble(const std::string& source, uint16_t origin);

// Runs a command (its words one space apart, no shell) and returns its standard output;
// throws, with both outputs, if it fails or does not end.
std::string runCommand(const std::string& command);

} // namespace h8::test
