#pragma once
// A pseudo-terminal pair: the test plays the far end on the master side and hands the slave's
// path to the program or the serial layer under test. Both sides are raw, so bytes pass
// unchanged.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace h8test {

class Pty {
public:
    // With `holdSlave` the test keeps the slave open as well, so the master sees no hang-up
    // while the program closes and reopens the port.
    explicit Pty(bool holdSlave = false);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    int heldSlave() const { return slaveFd_; } // -1 unless held
    void write(const std::vector<uint8_t>& bytes) const;
    // Reads up to `count` bytes from the master side; fewer when no more come within `bound`
    // of the last one, or the line is hung up.
    std::vector<uint8_t> read(std::size_t count,
                              std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // The next byte, or -1 when none comes within `bound` or the line is hung up.
    int readByte(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Closes the master side: the slave's line is hung up, as when the far end goes away.
    void hangUp();

private:
    int master_ = -1;
    int slaveFd_ = -1;
    std::string slave_;
};

} // namespace h8test
