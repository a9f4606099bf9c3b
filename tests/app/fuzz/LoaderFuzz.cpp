// libFuzzer target for the loader: the input as one line through DecodeRecord, and as a
// whole file through the file check and the decoding that "開く" does.
//
// One line. Besides the sanitizers' checks, two properties catch a read at or beyond the end
// of the line even where it stays inside the string's allocation:
// - the line decoded with different bytes lying in its buffer just past its end gives the
//   same result;
// - the line with one more character stores every byte the line stored, with the same
//   value (fields only grow as a line gets longer), and lists what the line listed. A read
//   of the terminator as a digit breaks this.
//
// A whole file:
// - refused: the bad line named is refused on its own as well, with the same fault, and the
//   lines before it pass;
// - taken: a digit of a record changed to another value gets that line refused (every digit
//   counts); the file decodes to the same image, end and list as its upper-case twin; and
//   it stores a byte in the flash exactly when the check says that it holds one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>

#include <algorithm>

#include "app/Unit1.h"
#include "vcl/Headless.h"

namespace {

struct Outcome {
    std::vector<std::uint8_t> image;
    std::uint32_t end;
    std::vector<std::string> listed;
};

// `line` in a string whose buffer holds `after` beyond the line's end.
std::string Padded(const std::uint8_t* data, std::size_t size, char after) {
    std::string s(size + 64, after);
    std::memcpy(s.data(), data, size);
    s.resize(size); // shrinking keeps the buffer: the tail bytes stay behind the terminator
    return s;
}

// Each decoding as a load of its own: the window lists 8000 once per file chosen, which its
// create handler starts afresh. The first report's box is left out (FirstOutOfRange 0), as
// after the first report of the run.
void NewLoad() {
    Form1->FormCreate(nullptr);
    FirstOutOfRange = 0;
}

Outcome Decode(const std::string& line, std::uint32_t startEnd) {
    NewLoad();
    EraseImage();
    std::memset(Form1->FImage + 0x8000, 0, 0x8000);
    Form1->RichEdit2->Lines->Clear();
    Outcome o;
    o.end = DecodeRecord(line, Form1->FImage, startEnd);
    o.image.assign(Form1->FImage, Form1->FImage + sizeof Form1->FImage);
    for (int i = 0; i < Form1->RichEdit2->Lines->Count; ++i)
        o.listed.push_back((*Form1->RichEdit2->Lines)[i]);
    return o;
}

struct FileOutcome {
    std::vector<std::uint8_t> zeros, ones; // decoded into images filled with 0x00 and 0x01
    std::uint32_t end = 0;
    std::vector<std::string> listed;
};

TRecordFileCheck CheckLines(const std::vector<std::string>& lines) {
    TStrings t;
    for (const auto& l : lines) t.Add(l);
    return CheckRecordFile(t);
}

std::vector<std::string> All(const TStrings& t) {
    std::vector<std::string> v;
    for (int i = 0; i < t.Count; ++i) v.push_back(t[i]);
    return v;
}

// The decoding of "開く" after the check: each line's record, in order.
FileOutcome DecodeFile(const std::vector<std::string>& lines, int lastLine) {
    FileOutcome o;
    for (auto* image : {&o.zeros, &o.ones}) {
        NewLoad();
        Form1->RichEdit2->Lines->Clear();
        image->assign(0x10000, image == &o.zeros ? 0x00 : 0x01);
        std::uint32_t end = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            end = DecodeRecord(RecordOfLine(lines[i], static_cast<int>(i) == lastLine), image->data(), end);
        o.end = end;
    }
    for (int i = 0; i < Form1->RichEdit2->Lines->Count; ++i)
        o.listed.push_back((*Form1->RichEdit2->Lines)[i]);
    return o;
}

char HexOf(int v) { return "0123456789ABCDEF"[v & 15]; }

int ValueOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

void CheckFile(const std::uint8_t* data, std::size_t size) {
    TStrings text;
    text.SetTextBytes(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<std::string> lines = All(text);
    const TRecordFileCheck check = CheckRecordFile(text);
    // A line that stands last may drop its end-of-file mark; one followed by a good record may not.
    const std::string good = "S9030000FC";

    if (check.Line != 0) {
        if (check.Line < 1 || check.Line > static_cast<int>(lines.size())) std::abort();
        const int bad = check.Line - 1;
        std::vector<std::string> alone{lines[static_cast<std::size_t>(bad)]};
        if (bad != check.LastLine) alone.push_back(good);
        const TRecordFileCheck a = CheckLines(alone);
        if (a.Line != 1 || a.Fault != check.Fault) std::abort();
        std::vector<std::string> before(lines.begin(), lines.begin() + bad);
        before.push_back(good);
        if (CheckLines(before).Line != 0) std::abort();
        return;
    }

    // Some digit of up to four records changed to another value.
    int changed = 0;
    for (std::size_t i = 0; i < lines.size() && changed < 4; ++i) {
        const std::string& l = lines[i];
        const std::size_t start = l.find('S');
        if (start == std::string::npos || RecordOfLine(l, false).empty()) continue;
        const std::size_t digits = RecordOfLine(l, static_cast<int>(i) == check.LastLine).size() - 2;
        std::vector<std::string> damaged = lines;
        const std::size_t at = start + 2 + (size + i * 7) % digits;
        damaged[i][at] = HexOf(ValueOf(l[at]) + 1 + static_cast<int>(size % 15));
        const TRecordFileCheck d = CheckLines(damaged);
        if (d.Line != static_cast<int>(i) + 1) std::abort();
        ++changed;
    }

    std::vector<std::string> upper = lines;
    for (auto& l : upper)
        for (char& ch : l)
            if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    const FileOutcome o = DecodeFile(lines, check.LastLine);
    const FileOutcome u = DecodeFile(upper, check.LastLine);
    if (o.zeros != u.zeros || o.end != u.end || o.listed != u.listed) std::abort();

    bool stored = false;
    for (std::size_t i = 0; i < 0x8000; ++i) stored = stored || o.zeros[i] != 0x00 || o.ones[i] != 0x01;
    if (stored != check.FlashData) std::abort();
}

// libFuzzer ends the run with exit(). The window and Qt's application object go first, from
// a handler registered after Qt's own globals exist and so run before they are destroyed.
QApplication* qt = nullptr;

void TearDown() {
    delete Form1;
    Form1 = nullptr;
    delete qt;
    qt = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "loader_fuzz";
    static char* argv[] = {name, nullptr};
    qt = new QApplication(argc, argv);
    Application->Initialize();
    Application->Title = "H8/3664";
    vcl::headless::SetModalHook([](vcl::headless::ModalBox& box) { box.Dismiss(); });
    Application->CreateForm(Form1);
    // The first report of a run puts up the message box; one is enough to cover it, and the
    // fuzzing then runs without boxes.
    DecodeRecord("S1048000AAFF", Form1->FImage, 0);
    std::atexit(TearDown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t startEnd = size > 0 ? data[0] : 0;
    const Outcome a = Decode(Padded(data, size, '0'), startEnd);
    const Outcome b = Decode(Padded(data, size, '\xFF'), startEnd);
    if (a.end != b.end || a.image != b.image || a.listed != b.listed) std::abort();

    std::vector<std::uint8_t> longer(data, data + size);
    longer.push_back('7');
    const Outcome c = Decode(Padded(longer.data(), longer.size(), '0'), startEnd);
    for (std::size_t i = 0; i < a.image.size(); ++i) {
        const std::uint8_t erased = i < 0x8000 ? 0xFF : 0x00;
        if (a.image[i] != erased && c.image[i] != a.image[i]) std::abort();
    }
    if (!a.listed.empty() && c.listed != a.listed) std::abort();
    // Stores stay inside the image, and only a record starting in the flash stores anything.
    if (a.end > 0xFFFF) std::abort();

    CheckFile(data, size);
    return 0;
}
