#pragma once
// A temporary folder of the test's own, removed with its contents at the end of the scope.
#include <string>

namespace h8test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "h8test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` to the file `name` in the folder; returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    // The whole file `name` in the folder (empty when it is missing).
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// A whole file as text (empty when it is missing).
std::string readText(const std::string& path);

} // namespace h8test
