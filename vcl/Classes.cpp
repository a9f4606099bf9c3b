#include "vcl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "TextLines.h"

TObject::~TObject() = default;

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    TThread::RemoveQueuedEvents(this);
    // Last created first: later components may refer to earlier ones, never the reverse.
    while (!components_.empty()) delete components_.back();
    if (owner_ != nullptr) {
        auto& list = owner_->components_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it == components_.end()) return;
    components_.erase(it);
    component->owner_ = nullptr;
}

TStrings::TStrings() : Count([this] { return static_cast<int>(lines_.size()); }) {}

int TStrings::Add(const AnsiString& line) {
    lines_.push_back(line);
    int index = static_cast<int>(lines_.size()) - 1;
    Changed(index);
    return index;
}

void TStrings::Clear() {
    lines_.clear();
    Changed(0);
}

AnsiString TStrings::operator[](int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= lines_.size())
        throw std::out_of_range("line index " + std::to_string(index) + " out of bounds");
    return lines_[static_cast<std::size_t>(index)];
}

void TStrings::SetTextBytes(const std::string& bytes) {
    lines_ = vcl::detail::SplitLines(vcl::detail::DecodeText(bytes));
    Changed(0);
}

namespace {

[[noreturn]] void FileError(const char* what, const AnsiString& fileName, int error) {
    throw Exception(AnsiString(what) + " \"" + fileName + "\". " + std::strerror(error));
}

} // namespace

void TStrings::LoadFromFile(const AnsiString& fileName) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FileError("Cannot open file", fileName, errno);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int error = errno;
            ::close(fd);
            FileError("Cannot read file", fileName, error); // a folder gives EISDIR here
        }
    }
    ::close(fd);
    SetTextBytes(bytes);
}
