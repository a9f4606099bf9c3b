// libFuzzer target for DecodeRecord: any bytes as one line. Besides the sanitizers'
// checks, two properties catch a read at or beyond the end of the line even where it stays
// inside the string's allocation:
// - the line decoded with different bytes lying in its buffer just past its end gives the
//   same result;
// - the line with one more character stores every byte the line stored, with the same
//   value (fields only grow as a line gets longer), and lists what the line listed. A read
//   of the terminator as a digit breaks this.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>

#include "app/Unit1.h"
#include "vcl/Testing.h"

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

Outcome Decode(const std::string& line, std::uint32_t startEnd) {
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
    static char name[] = "decode_record_fuzz";
    static char* argv[] = {name, nullptr};
    qt = new QApplication(argc, argv);
    Application->Initialize();
    Application->Title = "H8/3664";
    vcl::testing::SetModalHook([](vcl::testing::ModalBox& box) { box.Dismiss(); });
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
    return 0;
}
