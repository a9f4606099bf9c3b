// A pseudo-terminal pair for tests: the test holds the master side and hands the slave's
// path to the serial layer through the device map.
#pragma once

#include <string>
#include <vector>

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    void write(const std::vector<unsigned char>& bytes) const;
    // Reads `count` bytes from the master side; fewer if they do not come within the
    // safety bound of 10 s.
    std::vector<unsigned char> read(std::size_t count) const;
    // Closes the master side: the slave's line is hung up, as when the far end goes away.
    void hangUp();

private:
    int master_ = -1;
    std::string slave_;
};
