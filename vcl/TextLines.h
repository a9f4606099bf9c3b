// Decoding and line splitting of text files (inside the framework only).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vcl::detail {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// The bytes as UTF-8 text: unchanged when valid UTF-8 (without a leading byte-order mark),
// otherwise decoded as Shift-JIS.
std::string DecodeText(const std::string& bytes);

// Lines ending at LF, CRLF or CR; a break at the very end opens no further line.
std::vector<std::string> SplitLines(const std::string& text);

// The same splitting for bytes that come in pieces (a CR LF may be cut between two): each
// line goes to `line` as soon as its break has been seen, the last one by Finish. A false
// from `line` stops the splitting; Feed and Finish then return false and take no more.
class LineSplitter {
public:
    using LineFn = std::function<bool(std::string&& line)>;
    explicit LineSplitter(LineFn line) : line_(std::move(line)) {}
    bool Feed(const char* data, std::size_t size);
    bool Finish();

private:
    bool Emit();

    LineFn line_;
    std::string current_;
    bool afterCr_ = false; // the last byte was a CR: an LF next belongs to it
    bool stopped_ = false;
};

// The lines of a text whose bytes come in pieces, decoded as DecodeText decodes the whole
// and split as SplitLines splits it. `check` (when set) sees each line's bytes as soon as
// its break has been read, before decoding (a UTF-8 byte-order mark at the start taken off)
// and may stop the reading there.
class TextLoader {
public:
    using Check = std::function<bool(const std::string& bytes, int index)>;
    explicit TextLoader(Check check);
    void Reserve(std::size_t bytes) { text_.reserve(bytes); } // the text's size, when known
    bool Feed(const char* data, std::size_t size);            // false once `check` has stopped it
    // The lines one after the other in `text`, line i ending at ends[i] (and starting where
    // line i - 1 ends): one allocation for the whole text rather than one per line.
    void Finish(std::string& text, std::vector<std::size_t>& ends);

private:
    bool Take(std::string&& line);
    bool FeedBody(const char* data, std::size_t size);

    Check check_;
    LineSplitter splitter_;
    std::string text_;
    std::vector<std::size_t> ends_;
    std::string head_; // the first bytes, until they are known to be a byte-order mark or not
    bool headDone_ = false, mark_ = false, utf8_ = true, sub_ = false;
};

} // namespace vcl::detail
