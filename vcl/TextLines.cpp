#include "TextLines.h"

#include "vcl/Platform.h"

namespace vcl::detail {

bool IsValidUtf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80) continue;
        int more;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else return false;
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            unsigned t = *p++;
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";

std::string DecodeText(const std::string& bytes) {
    if (IsValidUtf8(bytes)) {
        if (bytes.compare(0, 3, ByteOrderMark) == 0) return bytes.substr(3);
        return bytes;
    }
    // Files written on the original system are Shift-JIS.
    return DecodeShiftJis(bytes, bytes.find('\x1A') != std::string::npos);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.emplace_back(text, start, i - start);
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text, start, text.size() - start);
    return lines;
}

} // namespace vcl::detail

namespace vcl::detail {

bool LineSplitter::Emit() {
    std::string line;
    line.swap(current_);
    if (!line_(std::move(line))) stopped_ = true;
    return !stopped_;
}

bool LineSplitter::Feed(const char* data, std::size_t size) {
    if (stopped_) return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            start = i + 1;
            continue;
        }
        afterCr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            current_.append(data + start, i - start);
            start = i + 1;
            if (!Emit()) return false;
        }
    }
    current_.append(data + start, size - start);
    return true;
}

bool LineSplitter::Finish() {
    if (stopped_) return false;
    if (current_.empty()) return true;
    return Emit();
}

} // namespace vcl::detail

namespace vcl::detail {

TextLoader::TextLoader(Check check)
    : check_(std::move(check)), splitter_([this](std::string&& line) { return Take(std::move(line)); }) {}

bool TextLoader::Take(std::string&& line) {
    // UTF-8 is judged on the whole text; no sequence spans a line break (both are ASCII), so
    // line by line gives the same answer.
    utf8_ = utf8_ && IsValidUtf8(line);
    sub_ = sub_ || line.find('\x1A') != std::string::npos;
    text_ += line;
    ends_.push_back(text_.size());
    return !check_ || check_(line, static_cast<int>(ends_.size()) - 1);
}

bool TextLoader::FeedBody(const char* data, std::size_t size) { return splitter_.Feed(data, size); }

bool TextLoader::Feed(const char* data, std::size_t size) {
    if (headDone_) return FeedBody(data, size);
    while (size > 0 && head_.size() < 3) {
        head_ += *data++;
        --size;
    }
    if (head_.size() < 3) return true;
    headDone_ = true;
    mark_ = head_ == ByteOrderMark;
    if (!mark_ && !FeedBody(head_.data(), head_.size())) return false;
    return FeedBody(data, size);
}

void TextLoader::Finish(std::string& text, std::vector<std::size_t>& ends) {
    if (!headDone_) {
        headDone_ = true;
        FeedBody(head_.data(), head_.size());
    }
    splitter_.Finish();
    if (!utf8_) {
        // Not UTF-8 after all: the three bytes taken for a mark were Shift-JIS text.
        if (mark_) {
            text_.insert(0, ByteOrderMark);
            if (ends_.empty()) ends_.push_back(0);
            for (auto& end : ends_) end += 3;
        }
        std::string decoded;
        std::size_t start = 0;
        for (auto& end : ends_) {
            decoded += DecodeShiftJis(text_.substr(start, end - start), sub_);
            start = end;
            end = decoded.size();
        }
        text_ = std::move(decoded);
    }
    text = std::move(text_);
    ends = std::move(ends_);
}

} // namespace vcl::detail
