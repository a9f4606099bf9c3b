#include "app/Unit1.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "target/WriteControlProgram.h"

TForm1* Form1 = nullptr;

std::uint32_t ImageEnd = 0;
std::int32_t FirstOutOfRange = 0;

std::int32_t DownloadIndex = 0;
std::uint8_t LastRxByte = 0;
std::uint8_t RxSeen = 0;
std::uint8_t LastSentByte = 0;
std::uint8_t RxBuffer[1000] = {};
std::uint32_t RxCount = 0;

namespace {

constexpr const char* ResetRequest = "\r\nターゲットリセット";
constexpr std::int32_t ProgramSize = sizeof WriteControlProgram;
static_assert(ProgramSize <= 0xFFFF, "the handshake announces the size in two bytes");
// The size as the handshake announces it, high byte first (0x01, 0xE0).
constexpr std::uint8_t ProgramSizeHigh = ProgramSize >> 8;
constexpr std::uint8_t ProgramSizeLow = ProgramSize & 0xFF;
// How long bytes may wait for CTS before the window says so (ms).
constexpr std::uint32_t CtsHeldLimitMs = 1000;
// How long the write phase waits for the board's answer to a frame before it gives up. The
// slowest block the write-control program finishes is one that never verifies: 999 passes,
// 0.52 s on the chip, plus 34 ms for its frame at 38400 bit/s. The limit is fifteen times
// that: a simulated board under the thread sanitizer, on a busy machine, took up to 2.8 s
// for that block.
constexpr std::chrono::seconds WriteSilenceLimit{8};

// The write phase's rate as the transfer will run it: WriteRate when the chip makes it,
// otherwise the write-control program's own.
std::uint32_t WritePhaseRate(std::uint32_t wanted) {
    return WriteRateBrr(wanted) ? wanted : WriteControlProgramDefaultRate;
}

// Byte `index` of the write-control program as downloaded for a write phase at `rate`.
std::uint8_t ProgramByte(std::int32_t index, std::uint32_t rate) {
    if (index == static_cast<std::int32_t>(WriteControlProgramBitRateOffset) &&
        rate != WriteControlProgramDefaultRate)
        return *WriteRateBrr(rate);
    return WriteControlProgram[index];
}

} // namespace

AnsiString msg::BadByte(std::uint8_t b) { return "受信文字異常" + IntToHex(b, 2) + ResetRequest; }
AnsiString msg::WriteFailed(std::uint8_t b) { return "書き込み異常" + IntToHex(b, 2) + ResetRequest; }
AnsiString msg::LineLost(const AnsiString& reason) { return "通信回線切断\r\n" + reason + ResetRequest; }

AnsiString msg::BadRecord(int line, TRecordFault fault) {
    const char* what = "";
    switch (fault) {
    case rfNone: break;
    case rfNoRecordMark: what = "Sレコードではありません"; break;
    case rfBadType: what = "レコードタイプが不正です"; break;
    case rfBadDigit: what = "16進数でない文字があります"; break;
    case rfShort: what = "レコード長よりデータが短いです"; break;
    case rfLong: what = "レコード長よりデータが長いです"; break;
    case rfCountTooSmall: what = "レコード長がアドレスに足りません"; break;
    case rfChecksum: what = "チェックサムが合いません"; break;
    }
    return IntToStr(line) + "行目 " + what;
}

// ---------------------------------------------------------------------------------------
// Loader

// The digit rule of the records, without refusing anything: "0"-"9" are 0-9, "A"-"F" and
// "a"-"f" 10-15; other letters give values above 15, characters below "0" negative ones.
// Only the whole-file check lets a line through, so no such character reaches a record.
std::int32_t HexDigit(unsigned c) {
    const auto v = static_cast<std::int32_t>(c & 0xFFu);
    if (v >= 'a' && v <= 'f') return v - 'a' + 10;
    return v < 0x41 ? v - 0x30 : v - 0x37;
}

namespace {

// Each digit shifted by 4 bits per following digit, OR-ed together in 32 bits: a value
// above 15 spills into its neighbours, a negative one sets every bit above it.
std::uint32_t HexAddr(const char* p, int digits) {
    std::uint32_t a = 0;
    for (int i = 0; i < digits; ++i) {
        const auto v = static_cast<std::uint32_t>(HexDigit(static_cast<unsigned char>(p[i])));
        a |= v << (4 * (digits - 1 - i));
    }
    return a;
}

// Whether the list holds the 8000 that stands for the tails of records running past the
// flash: one entry says it, however many records do.
bool FlashTailListed = false;

// Lists an address outside the flash. The first report of the list also makes room for the
// list beside the file's text and tells the user once.
void ReportOutOfRange(std::uint32_t address) {
    if (FirstOutOfRange == 1) {
        FirstOutOfRange = 0;
        Form1->RichEdit1->Width = 353;
        Form1->RichEdit2->Visible = true;
        Form1->RichEdit2->Lines->Add(IntToHex(address, 4));
        ShowMessage(msg::OutOfRange);
    } else {
        Form1->RichEdit2->Lines->Add(IntToHex(address, 4));
    }
}

// Back to the list as the window made it: the heading alone, hidden, the next report the
// first again.
void ClearOutOfRangeList() {
    FirstOutOfRange = 1;
    FlashTailListed = false;
    Form1->RichEdit2->Lines->Clear();
    Form1->RichEdit2->Lines->Add(msg::BadAddressHeading);
    Form1->RichEdit2->Visible = false;
    Form1->RichEdit1->Width = 449;
}

} // namespace

std::uint32_t HexAddr4(const char* p) { return HexAddr(p, 4); }
std::uint32_t HexAddr6(const char* p) { return HexAddr(p, 6); }
std::uint32_t HexAddr8(const char* p) { return HexAddr(p, 8); }

// A line shorter than its fields is decoded as far as whole fields reach: without both
// count digits or all address digits nothing happens (there is no record to speak of);
// otherwise the data pairs are stored up to the last whole pair that the line holds, within
// the count. Nothing at or beyond the end of the line is read.
std::uint32_t DecodeRecord(const AnsiString& line, std::uint8_t* image, std::uint32_t imageEnd) {
    if (line.size() < 2) return imageEnd;
    int addrDigits = 0;
    switch (line[1]) {
    case '1': addrDigits = 4; break;
    case '2': addrDigits = 6; break;
    case '3': addrDigits = 8; break;
    default: return imageEnd;
    }
    const std::size_t dataStart = 4 + static_cast<std::size_t>(addrDigits);
    if (line.size() < dataStart) return imageEnd;

    const char* p = line.data();
    const auto digit = [p](std::size_t i) { return HexDigit(static_cast<unsigned char>(p[i])); };
    const std::int32_t count = 16 * digit(2) + digit(3);
    // The count covers the address bytes, the data and the checksum byte.
    const std::int32_t n = count - addrDigits / 2 - 1;
    const std::uint32_t a = HexAddr(p + 4, addrDigits);

    if (a > FlashEnd) {
        ReportOutOfRange(a);
        return imageEnd;
    }
    const std::size_t wholePairs = (line.size() - dataStart) / 2;
    const std::size_t stores = n > 0 ? std::min(static_cast<std::size_t>(n), wholePairs) : 0;
    for (std::size_t k = 0; k < stores; ++k) {
        const std::size_t c = dataStart + 2 * k;
        const auto v = static_cast<std::uint32_t>(16 * digit(c) + digit(c + 1));
        const std::uint32_t at = a + static_cast<std::uint32_t>(k);
        image[at] = static_cast<std::uint8_t>(v & 0xFFu);
        if (at > imageEnd) imageEnd = at;
    }
    // A record that starts inside the flash but runs past its end is stored whole, yet no
    // flash holds its tail and the transfer never sends it: list it as 8000 so that the user
    // hears of the lost bytes.
    if (stores > 0 && a + stores - 1 > FlashEnd && !FlashTailListed) {
        FlashTailListed = true;
        ReportOutOfRange(FlashEnd + 1);
    }
    return imageEnd;
}

// Only the flash half is erased; the upper half keeps what tails of records left there.
void EraseImage() { std::fill_n(Form1->FImage, FlashEnd + 1, std::uint8_t{0xFF}); }

bool TForm1::BlockIsBlank() {
    for (std::uint32_t i = 0; i < BlockSize; ++i)
        if (FImage[FBlockCursor + i] != 0xFF) return false;
    return true;
}

void TForm1::CopyBlock(std::uint8_t* dest) { std::copy_n(FImage + FBlockCursor, BlockSize, dest); }

// ---------------------------------------------------------------------------------------
// Window

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
    Left = 315;
    Top = 263;
    Width = 473;
    Height = 254;
    Caption = "H8/3664";
    Font->Name = "ＭＳ Ｐゴシック";
    Font->Height = -12;
    Font->Charset = fcShiftJis;
    Font->Color = clWindowText;
    Font->Style = TFontStyles{};
    OnCreate = Bind(this, &TForm1::FormCreate);

    const auto place = [](TControl* c, int left, int top, int width, int height) {
        c->SetBounds(left, top, width, height);
    };
    const auto monoFont = [](TFont* f) {
        f->Name = "ＭＳ ゴシック";
        f->Height = -11;
        f->Charset = fcShiftJis;
        f->Color = clWindowText;
    };

    Label1 = new TLabel(this);
    Label1->Parent = this;
    place(Label1, 20, 8, 4, 12);

    Label4 = new TLabel(this);
    Label4->Parent = this;
    place(Label4, 112, 8, 4, 12);

    Button1 = new TButton(this);
    Button1->Parent = this;
    place(Button1, 360, 192, 83, 25);
    Button1->Caption = "転送";
    Button1->TabOrder = 0;
    Button1->OnClick = Bind(this, &TForm1::Button1Click);

    BtnOpen = new TButton(this);
    BtnOpen->Parent = this;
    place(BtnOpen, 240, 192, 81, 25);
    BtnOpen->Caption = "開く";
    BtnOpen->TabOrder = 1;
    BtnOpen->OnClick = Bind(this, &TForm1::BtnOpenClick);

    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->Parent = this;
    place(ProgressBar1, 240, 160, 201, 17);
    ProgressBar1->Min = 0;
    ProgressBar1->Max = 100;
    ProgressBar1->Step = 1;
    ProgressBar1->TabOrder = 2;

    RichEdit1 = new TRichEdit(this);
    RichEdit1->Parent = this;
    place(RichEdit1, 8, 32, 449, 113);
    monoFont(RichEdit1->Font);
    RichEdit1->ScrollBars = ssBoth;
    RichEdit1->TabOrder = 3;

    GroupBox1 = new TGroupBox(this);
    GroupBox1->Parent = this;
    place(GroupBox1, 32, 168, 145, 41);
    GroupBox1->Caption = "ポート";
    GroupBox1->TabOrder = 4;

    RadioButton1 = new TRadioButton(this);
    RadioButton1->Parent = GroupBox1;
    place(RadioButton1, 8, 16, 57, 17);
    RadioButton1->Caption = "Com1";
    RadioButton1->Checked = true;
    RadioButton1->TabOrder = 0;
    RadioButton1->TabStop = true;

    RadioButton2 = new TRadioButton(this);
    RadioButton2->Parent = GroupBox1;
    place(RadioButton2, 80, 16, 57, 17);
    RadioButton2->Caption = "Com2";
    RadioButton2->TabOrder = 1;

    RichEdit2 = new TRichEdit(this);
    RichEdit2->Parent = this;
    place(RichEdit2, 368, 32, 89, 113);
    monoFont(RichEdit2->Font);
    RichEdit2->ScrollBars = ssVertical;
    RichEdit2->TabOrder = 5;
    RichEdit2->Visible = false;
    RichEdit2->Lines->Add("");

    Comx1 = new TComx(this);
    Comx1->BaudRateStd = cbr19200;
    Comx1->OnCommReceive = Bind(this, &TForm1::Comx1CommReceive);
    Comx1->OnCommTransmit = Bind(this, &TForm1::Comx1CommTransmit);
    Comx1->OnLineLost = Bind(this, &TForm1::Comx1LineLost);

    Timer1 = new TTimer(this);
    Timer1->Interval = 10;
    Timer1->OnTimer = Bind(this, &TForm1::Timer1Timer);
    Timer1->Enabled = true;

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->DefaultExt = "mot";
    OpenDialog1->Filter = "Sﾌｫｰﾏｯﾄ(*.mot)|*.mot";
    // A folder of the original machine; the dialog starts elsewhere when it is missing.
    OpenDialog1->InitialDir = "C:\\wrk";

    FFileName = "";
}

TForm1::~TForm1() {
    // Stop the port's event thread before anything of the window goes: once Close has
    // returned no notification can start (a pass it runs ends first, as Close waits for the
    // thread); passes still queued are dropped with the window.
    try {
        Comx1->Close();
    } catch (...) {
        // A port that fails to close is released by its own destructor as far as it can be.
    }
}

void TForm1::FormCreate(TObject*) {
    FirstOutOfRange = 1;
    FlashTailListed = false;
    Button1->Enabled = false;
    FFileLoaded = 0;
    FState = tsIdle;
    RichEdit1->Lines->Clear();
    RichEdit2->Lines->Clear();
    RichEdit2->Lines->Add(msg::BadAddressHeading);
    EraseImage();
}

void TForm1::BtnOpenClick(TObject*) {
    // The image and the walk's values are what an event thread's pass reads.
    std::lock_guard lock(FHandlerLock);
    EraseImage();
    ImageEnd = 0;
    OpenDialog1->FileName = FFileName;
    if (!OpenDialog1->Execute()) return;
    FFileName = OpenDialog1->FileName;
    // Each line is checked as it is read: a file that is no S-record file (a binary, a
    // file of one endless line) is refused at its first bad line, not after all of it.
    TRecordFileChecker checker;
    RichEdit1->Lines->LoadFromFile(FFileName,
                                   [&checker](const std::string& bytes, int) { return checker.Add(bytes); });
    // The out-of-range list and its box belong to the text on show: a file refused before this
    // one left its list beside its text, and this file's records get a list of their own.
    ClearOutOfRangeList();

    // A refused file leaves its text on show, the image erased and nothing to transfer (also
    // when a file had been loaded before), and the open button ready for a corrected file.
    // The bar is as the window made it; the out-of-range list stays beside the text it belongs
    // to until the next file is chosen. The box comes last, so that whoever looks while it is
    // up sees the window as it stays.
    const auto refuse = [this](const AnsiString& text) {
        EraseImage();
        ImageEnd = 0;
        FBlockCursor = 0;
        FBlockCount = 0;
        FFileLoaded = 0;
        ProgressBar1->Max = 100;
        ProgressBar1->Position = 0;
        Label4->Caption = "";
        Button1->Enabled = false;
        BtnOpen->Enabled = true;
        ShowMessage(text);
    };
    const TRecordFileCheck check = checker.Result();
    if (check.Line != 0) {
        refuse(msg::BadRecord(check.Line, check.Fault));
        return;
    }

    ProgressBar1->Max = RichEdit1->Lines->Count;
    ProgressBar1->Position = 0;
    // The count is read again before each line, as the text box may change under a modal
    // message box.
    for (int i = 0; i < RichEdit1->Lines->Count; ++i) {
        ImageEnd = DecodeRecord(RecordOfLine((*RichEdit1->Lines)[i], i == check.LastLine), FImage, ImageEnd);
        ProgressBar1->StepIt();
    }
    // Records outside the flash have had their report; a file with nothing else would only
    // have the board erased.
    if (!check.FlashData) {
        refuse(msg::NothingToWrite);
        return;
    }
    if (ImageEnd % BlockSize != 0) ImageEnd = ImageEnd - ImageEnd % BlockSize + BlockSize;
    FBlockCursor = 0;
    ProgressBar1->Position = 0;
    Label4->Caption = msg::BootPhase;
    // The bar's maximum for the write phase, which ends with the flash's last block however
    // far past it a record ran.
    FBlockCount = std::min(ImageEnd, FlashEnd + 1) / BlockSize;
    FFileLoaded = 1;
    BtnOpen->Enabled = false;
    Button1->Enabled = true;
}

// ---------------------------------------------------------------------------------------
// Transfer controller

void TForm1::SendByte(std::uint8_t b) { Comx1->Putch(static_cast<char>(b)); }

void TForm1::Button1Click(TObject*) {
    std::lock_guard lock(FHandlerLock);
    if (FState != tsIdle) return;
    if (FFileLoaded != 1) {
        ShowMessage(msg::OpenFileFirst);
        return;
    }
    // Every transfer starts from the port the user chose, at the boot ROM's 19200 bit/s. An
    // earlier transfer leaves the port open, at 38400 bit/s once it reached the write phase,
    // where the reset boot ROM never locks on; and the radio buttons may name the other port
    // now. So an open port is closed and opened afresh.
    try {
        Comx1->Close();
        Comx1->Port = RadioButton1->Checked ? 1 : 2;
        Comx1->BaudRate = 0; // 0: Open takes the rate from BaudRateStd
        Comx1->BaudRateStd = cbr19200;
        Comx1->Open();
    } catch (const Exception& e) {
        // The transfer ends before it began.
        EndOnPortError(e);
        return;
    }
    ++FTransferNo;
    RxSeen = 0;
    SendByte(0x00);
    FState = tsSync;
    FView.SetBarPosition(0);
    FView.SetBarMax(ProgramSize);
    ShowView();
}

void TForm1::Timer1Timer(TObject*) {
    bool stepped = false;
    {
        std::lock_guard lock(FHandlerLock);
        stepped = TickStep();
    }
    // Outside the lock: a pass on the event thread need not wait for the repaint.
    TickView(stepped);
}

// The tick's part of the controller; true when it changed the state.
bool TForm1::TickStep() {
    const std::int32_t before = FState;
    // With the RTS/CTS handshake on, a board or cable without CTS keeps every byte in the
    // port, and the board never answers. The transfer ends before the box tells why, as at
    // every box of the controller, so nothing of it runs beneath the box. Checked before the
    // tick queues its own byte.
    if (FState != tsIdle && Comx1->TxHeldMs() > CtsHeldLimitMs) {
        FailClosingPort(msg::CtsHeld);
        return true;
    }
    // A board reset or a power dip in the write phase leaves the program that answered
    // frames gone, and nothing else on the board answers at this rate. Bytes still waiting
    // for a pass were heard, however late the pass.
    if (FState == tsWrite && std::chrono::steady_clock::now() - FHeardAt > WriteSilenceLimit &&
        Comx1->InPending() == 0) {
        FailClosingPort(msg::WriteSilent);
        return true;
    }
    try {
        if (FState == tsSync) {
            // The boot ROM measures the bit rate on the 0x00 bytes and answers 0x00 once it
            // has locked on; the byte received last by this tick decides.
            if (RxSeen != 1) {
                SendByte(0x00);
            } else if (LastRxByte == 0x00) {
                SendByte(0x55);
                FState = tsBootAck;
            } else {
                FailTransfer(msg::BadByte(LastRxByte));
            }
        }
    } catch (const ECommError& e) {
        EndOnPortError(e);
    }
    return FState != before;
}

// Raised on the port's event thread. The pass runs here when the window's thread is in no
// handler and nothing handed over waits for it; otherwise it is queued to the window's thread
// without waiting: the event thread never waits for the window, whose handlers may close
// the port, and Close waits for this very thread.
void TForm1::Comx1CommReceive(TObject*, DWORD Size) {
    if (std::this_thread::get_id() != FWindowThread) {
        std::unique_lock lock(FHandlerLock, std::try_to_lock);
        if (lock.owns_lock() && !FHandedOver) {
            PassOnEventThread(Size);
            return;
        }
    }
    TThread::Queue(this, [this, Size] { ReceivePass(Size); });
}

void TForm1::PassOnEventThread(DWORD size) {
    // The port raised the event for the bytes waiting now: they are read at once.
    try {
        RxCount = Comx1->Read(RxBuffer, std::min<DWORD>(size, sizeof RxBuffer));
    } catch (const ECommError&) {
        RxCount = 0;
        HandOver(0, std::current_exception());
        return;
    }
    FOnEventThread = true;
    try {
        ProcessBytes(0);
    } catch (...) {
        FOnEventThread = false;
        throw;
    }
    FOnEventThread = false;
}

void TForm1::ReceivePass(DWORD size) {
    std::lock_guard lock(FHandlerLock);
    TakeUpHandOver();
    // A pass runs later than its notification: an earlier pass may have taken its bytes
    // already, or the port may have been closed and reopened since. A Read with nothing
    // waiting would hold the window's thread for the port's read time-out (1 s), so such a
    // pass reads nothing.
    RxCount = 0;
    try {
        if (size == 0 || Comx1->InPending() == 0) return;
        RxCount = Comx1->Read(RxBuffer, std::min<DWORD>(size, sizeof RxBuffer));
    } catch (const ECommError& e) {
        PassPortError(e);
        return;
    }
    ProcessBytes(0);
}

void TForm1::ProcessBytes(std::uint32_t from) {
    for (std::uint32_t i = from; i < RxCount; ++i) {
        LastRxByte = RxBuffer[i];
        FHeardAt = std::chrono::steady_clock::now();
        try {
            ProcessRxByte();
        } catch (const ECommError& e) {
            // The rest of the pass is dropped.
            ++FRxTotal;
            if (FOnEventThread) HandOver(RxCount, std::current_exception());
            else PassPortError(e);
            return;
        }
        if (FLeftToWindow) {
            FLeftToWindow = false;
            HandOver(i, nullptr);
            return;
        }
        ++FRxTotal;
    }
}

bool TForm1::LeaveToWindow() {
    if (!FOnEventThread) return false;
    FLeftToWindow = true;
    return true;
}

// Until the window's thread has taken the rest up, every pass goes there too (queued behind
// this one), so that no later byte overtakes the held ones.
void TForm1::HandOver(std::uint32_t from, std::exception_ptr error) {
    FHandedOver = true;
    FHeldFrom = from;
    FHeldError = std::move(error);
    FHeldTransfer = FTransferNo;
    TThread::Queue(this, [this] { ReceivePass(0); });
}

void TForm1::TakeUpHandOver() {
    if (!FHandedOver) return;
    FHandedOver = false;
    const std::exception_ptr error = std::exchange(FHeldError, nullptr);
    // Held bytes of an earlier transfer (the line went away, and the next one has started
    // since) were read from a port that is no longer there.
    if (FHeldTransfer != FTransferNo) return;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const ECommError& e) {
            PassPortError(e);
        }
        return;
    }
    ProcessBytes(FHeldFrom);
}

// Between transfers there is nothing to end: the box alone tells it.
void TForm1::PassPortError(const ECommError& e) {
    if (FState == tsIdle) Application->HandleException(this);
    else EndOnPortError(e);
}

// Raised once per Open when the device went away (an adapter pulled out, a board's line that
// hung up). The port is closed at once, so that the next press opens whatever device then
// stands under the port's name. Between transfers there is nothing to tell.
void TForm1::Comx1LineLost(TObject*, const AnsiString& Reason) {
    std::lock_guard lock(FHandlerLock);
    const std::int32_t endedIn = FState;
    FState = tsIdle;
    try {
        Comx1->Close();
    } catch (const Exception&) {
        // Releasing a device that is gone may fail in its last steps; the box below says
        // what happened, and the next press tries the port again.
    }
    if (endedIn != tsIdle) EndTransfer(TransferResult::LineLost, msg::LineLost(Reason), endedIn);
}

// The controller is paced by the target's answers alone.
void TForm1::Comx1CommTransmit(TObject*) {}

void TForm1::SendNextProgramByte() {
    LastSentByte = ProgramByte(DownloadIndex, WritePhaseRate(WriteRate));
    SendByte(LastSentByte);
    ++DownloadIndex;
}

void TForm1::ProcessRxByte() {
    RxSeen = 1;
    const std::uint8_t b = LastRxByte;
    switch (FState) {
    case tsSync: break; // the next tick judges LastRxByte
    case tsBootAck:
        if (b == 0xAA) {
            SendByte(ProgramSizeHigh);
            FState = tsSizeHigh;
        } else {
            FailTransfer(msg::BadByte(b));
        }
        break;
    case tsSizeHigh:
        if (b == ProgramSizeHigh) {
            SendByte(ProgramSizeLow);
            FState = tsSizeLow;
        } else {
            FailTransfer(msg::BadByte(b));
        }
        break;
    case tsSizeLow:
        if (b == ProgramSizeLow) {
            DownloadIndex = 0;
            SendNextProgramByte();
            FState = tsDownload;
        } else {
            FailTransfer(msg::BadByte(b));
        }
        break;
    case tsDownload:
        if (b != LastSentByte) {
            FailTransfer(msg::BadByte(b));
        } else if (DownloadIndex == ProgramSize) {
            FState = tsErase; // the boot ROM erases the flash now
        } else {
            SendNextProgramByte();
            FView.StepBar();
        }
        break;
    case tsErase:
        if (b == 0xAA) SwitchToWritePhase();
        else if (b == 0xFF) FailTransfer(msg::EraseFailed);
        else FailTransfer(msg::BadByte(b));
        break;
    case tsWrite:
        if (b == 'D') NextBlock();
        else if (b == 'F') FailTransfer(msg::WriteFailed(b));
        else FailTransfer(msg::BadByte(b));
        break;
    default: break; // idle: received bytes are ignored
    }
}

// The boot ROM has started the write-control program, which talks at 38400 bit/s. A port
// error here ends the transfer: the application's box shows it, and the window is idle again
// (not left in tsErase, where "転送" would be ignored for the rest of the run).
void TForm1::SwitchToWritePhase() {
    if (LeaveToWindow()) return;
    try {
        Comx1->Close();
        Comx1->BaudRate = 0; // 0: Open takes the rate from BaudRateStd
        Comx1->BaudRateStd = cbr38400;
        // Any other rate goes to the serial layer as it is (its custom-rate path).
        if (const std::uint32_t rate = WritePhaseRate(WriteRate); rate != WriteControlProgramDefaultRate)
            Comx1->BaudRate = rate;
        Comx1->Open();
    } catch (const Exception& e) {
        EndOnPortError(e);
        return;
    }
    FView.SetBarMax(static_cast<int>(FBlockCount));
    FView.SetBarPosition(0);
    FView.SetPhase(msg::WritePhase);
    FBlockCursor = 0;
    FHeardAt = std::chrono::steady_clock::now();
    FState = tsWrite;
    // Shown before the start byte, which the program answers at once: the repaint does not
    // stand between the answer and the next frame.
    ShowView();
    SendByte('S');
}

// One 'D' skips at most one blank block and sends at most one frame. The walk ends after
// ImageEnd, and never goes past the last block of the flash: frames from 0x8000 on would
// carry addresses where the chip has no flash.
void TForm1::NextBlock() {
    const std::uint32_t last = std::min(ImageEnd, LastFlashBlock);
    const bool skipped = FBlockCursor <= last && BlockIsBlank();
    const std::uint32_t next = skipped ? FBlockCursor + BlockSize : FBlockCursor.load();
    if (next > last) {
        // The end is the window's thread's; decided before the cursor moves.
        if (LeaveToWindow()) return;
        FBlockCursor = next;
        FinishWrite();
        return;
    }
    FBlockCursor = next;
    // The bar steps for a skipped block only after the next frame is out: the chip waits for
    // it, the bar does not. When the skip ends the walk, FinishWrite sets the bar to 0 anyway.
    SendWriteFrame();
    if (skipped) FView.StepBar();
}

void TForm1::SendWriteFrame() {
    std::uint8_t frame[2 + BlockSize];
    frame[0] = static_cast<std::uint8_t>((FBlockCursor >> 8) & 0xFFu);
    frame[1] = static_cast<std::uint8_t>(FBlockCursor & 0xFFu);
    CopyBlock(frame + 2);
    Comx1->Write(frame, sizeof frame);
    FBlockCursor += BlockSize;
    FView.StepBar();
}

void TForm1::FinishWrite() {
    if (LeaveToWindow()) return;
    SendByte(0xFF); // in the place of the next frame's first byte: the end
    FView.SetBarPosition(0);
    FView.SetPhase(msg::WriteDone);
    FState = tsIdle;
    ShowView();
    TellTransferEnd(TransferResult::Written, msg::WriteDone);
}

void TForm1::FailTransfer(const AnsiString& text) {
    if (LeaveToWindow()) return;
    EndTransfer(TransferResult::Failed, text, FState);
}

// The state is idle before the box goes up: ticks and bytes that come while it is up find
// nothing to do.
void TForm1::EndTransfer(TransferResult result, const AnsiString& text, std::int32_t endedIn) {
    FState = tsIdle;
    ShowView(endedIn);
    ShowMessage(text);
    ShowView();
    TellTransferEnd(result, text);
}

// The port is closed before the box goes up: bytes still queued (held back by CTS, say) never
// reach the board after the user has reset it, and the next press opens the port afresh at
// 19200 bit/s.
void TForm1::FailClosingPort(const AnsiString& text) {
    const std::int32_t endedIn = FState;
    FState = tsIdle;
    try {
        Comx1->Close();
    } catch (const Exception&) {
        // The box below asks for the reset; the next press closes and opens the port afresh
        // and shows the port's error if there is one.
    }
    EndTransfer(TransferResult::Failed, text, endedIn);
}

// Inside a catch block: the application's box shows the port's text, as for any exception
// of a handler; the transfer ends in state 0 before it goes up.
void TForm1::EndOnPortError(const Exception& e) {
    const std::int32_t endedIn = FState;
    FState = tsIdle;
    ShowView(endedIn);
    Application->HandleException(this);
    ShowView();
    TellTransferEnd(TransferResult::PortError, e.Message());
}

// ---------------------------------------------------------------------------------------
// What the window shows

void TForm1::TView::SetBarMax(int max) {
    BarMax = max;
    BarPosition = std::clamp(BarPosition, std::min(0, BarMax), BarMax);
    BarChanged = true;
}

void TForm1::TView::SetBarPosition(int position) {
    BarPosition = std::clamp(position, std::min(0, BarMax), BarMax);
    BarChanged = true;
}

void TForm1::TView::StepBar() {
    BarPosition = BarPosition + 1 > BarMax ? std::min(0, BarMax) : BarPosition + 1;
    BarChanged = true;
}

void TForm1::TView::SetPhase(const char* text) {
    Phase = text;
    PhaseChanged = true;
}

void TForm1::ShowView(std::optional<std::int32_t> state) {
    TView view;
    std::int32_t shown = 0;
    {
        std::lock_guard lock(FHandlerLock);
        view = FView;
        FView.BarChanged = false;
        FView.PhaseChanged = false;
        shown = state.value_or(FState.load());
    }
    if (view.PhaseChanged) Label4->Caption = view.Phase;
    if (view.BarChanged) {
        ProgressBar1->Max = view.BarMax;
        ProgressBar1->Position = view.BarPosition;
    }
    // Label1 last: whoever watches it sees the rest of the view already in place.
    FShownState = shown;
    FShownAt = std::chrono::steady_clock::now();
    Label1->Caption = IntToStr(shown);
}

void TForm1::TickView(bool now) {
    bool due = now;
    if (!due) {
        std::lock_guard lock(FHandlerLock);
        const bool changed = FView.BarChanged || FView.PhaseChanged || FState != FShownState;
        due = changed && std::chrono::steady_clock::now() - FShownAt >= ViewPeriod;
    }
    if (due) ShowView();
    else Label1->Caption = IntToStr(FShownState);
}

// The listener runs inside the handler that ended the transfer (a receive pass may still
// hold bytes, which find state 0); it may stop the message loop or replace itself, but a
// next transfer belongs in a later event, not in this call.
void TForm1::TellTransferEnd(TransferResult result, const AnsiString& text) {
    const auto listener = OnTransferEnd;
    if (listener) listener(result, text);
}
