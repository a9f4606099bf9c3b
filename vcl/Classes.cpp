#include "vcl/Classes.h"

#include <algorithm>
#include <stdexcept>

#include "FileRead.h"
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

TStrings::TStrings() : Count([this] { return static_cast<int>(ends_.size()); }) {}

int TStrings::Add(const AnsiString& line) {
    text_ += line;
    ends_.push_back(text_.size());
    int index = static_cast<int>(ends_.size()) - 1;
    Changed(index);
    return index;
}

void TStrings::Clear() {
    text_.clear();
    ends_.clear();
    Changed(0);
}

AnsiString TStrings::operator[](int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ends_.size())
        throw std::out_of_range("line index " + std::to_string(index) + " out of bounds");
    const auto i = static_cast<std::size_t>(index);
    const std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return text_.substr(start, ends_[i] - start);
}

void TStrings::TakeLines(const std::vector<AnsiString>& lines) {
    text_.clear();
    ends_.clear();
    for (const auto& line : lines) {
        text_ += line;
        ends_.push_back(text_.size());
    }
}

void TStrings::SetTextBytes(const std::string& bytes) {
    vcl::detail::TextLoader loader({});
    loader.Feed(bytes.data(), bytes.size());
    loader.Finish(text_, ends_);
    Changed(0);
}

void TStrings::LoadFromFile(const AnsiString& fileName, const LineCheck& check) {
    vcl::detail::TextLoader loader(check);
    vcl::detail::ReadRegularFile(
        fileName, MaxFileBytes, [&loader](std::size_t size) { loader.Reserve(size); },
        [&loader](const char* data, std::size_t size) { return loader.Feed(data, size); });
    loader.Finish(text_, ends_);
    Changed(0);
}
