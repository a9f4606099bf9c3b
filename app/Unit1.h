// Unit1: the main window TForm1 with the S-record loader and the transfer controller.
//
// The loader checks a Motorola S-record file as a whole (RecordFile.h) and refuses it when a
// line is not a good record or nothing is for the flash; it turns the lines of a good file
// into FImage (offsets 0x0000-0x7FFF are the H8/3664's flash), works out how far the transfer
// writes (ImageEnd, FBlockCount) and lists records that lie outside the flash. The controller drives the chip's boot ROM at
// 19200 bit/s (sync, download of the write-control program with echoes, erase result) and
// then the downloaded program at 38400 bit/s (one 130-byte frame per 'D').
//
// Threads: the controller and the window's updates run one at a time, on one of two threads.
// Comx1CommReceive is raised on the port's event thread. When the window's thread is not
// inside a handler of its own (a tick, a button, a dialog, a box, a queued pass), the event
// thread runs the receive pass itself, so that the answer leaves from the thread that heard
// the board; otherwise it queues the pass to the window's thread and returns. The handler
// lock (FHandlerLock) keeps them apart: the window's thread holds it for each of its
// handlers, a box included, and the event thread only tries it, so it never waits for the
// window. A step that shows a box, closes or reopens the port or ends the transfer is never
// run on the event thread: the pass stops before that byte and hands the rest of its bytes
// to the window's thread, which takes them up before any later pass, so the bytes are
// processed in order whichever thread runs them. The controls are never touched from the
// event thread: the controller changes FView, which ShowView brings to Label1, Label4 and
// ProgressBar1 on the window's thread, on the tick at most every ViewPeriod and at once at
// the end of a transfer. The port raises Comx1LineLost on the window's thread already
// (queued there by the port).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app/Flash.h"
#include "app/RecordFile.h"
#include "comx/Comx.h"
#include "target/WriteControlProgram.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

// Transfer states; the numbers are shown to the user in Label1, so they are fixed.
enum TransferState : std::int32_t {
    tsIdle = 0,
    tsSync = 1,
    tsBootAck = 4,
    tsSizeHigh = 6,
    tsSizeLow = 8,
    tsDownload = 9,
    tsErase = 50,
    tsWrite = 101,
};

// How a transfer ended.
enum class TransferResult {
    Written,   // the last block went out and " 書き込み完了 " shows
    Failed,    // a message box of the transfer ended it: a wrong byte, an erase or write failure
    LineLost,  // the device went away (unplugged adapter, hang-up)
    PortError, // the port could not be opened, closed or set at the start or at the switch
               // to the write phase
};

class TForm1 : public TForm {
public:
    // Published components, in declaration order; the constructor creates them in the
    // layout's creation order.
    TComx* Comx1 = nullptr;
    TTimer* Timer1 = nullptr;
    TButton* Button1 = nullptr;
    TButton* BtnOpen = nullptr;
    TLabel* Label1 = nullptr;
    TProgressBar* ProgressBar1 = nullptr;
    TRichEdit* RichEdit1 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TLabel* Label4 = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TRadioButton* RadioButton1 = nullptr;
    TRadioButton* RadioButton2 = nullptr;
    TRichEdit* RichEdit2 = nullptr;

    void FormCreate(TObject* Sender);
    void BtnOpenClick(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void Comx1CommReceive(TObject* Sender, DWORD Size);
    void Comx1CommTransmit(TObject* Sender);
    void Comx1LineLost(TObject* Sender, const AnsiString& Reason);

    explicit TForm1(TComponent* Owner);
    ~TForm1() override;

    // The program image: 0x0000-0x7FFF the flash, 0x8000-0xFFFF only the tails of records
    // that start inside the flash and run past its end.
    std::uint8_t FImage[65536] = {};
    std::int32_t FFileLoaded = 0;
    // Read on any thread (the state as last set); changed only by the controller, on the
    // thread that holds FHandlerLock.
    std::atomic<std::int32_t> FState{tsIdle};
    AnsiString FFileName;
    std::uint32_t FBlockCount = 0;
    std::atomic<std::uint32_t> FBlockCursor{0};
    // Bytes processed by ProcessRxByte since the window was created, counted once each byte
    // has been processed whole; h8prog-cli measures its time-out from the moment this last
    // changed.
    std::atomic<std::uint64_t> FRxTotal{0};
    // The write phase's bit rate, set before a transfer starts. For a rate other than 38400 the
    // download carries the write-control program with its bit-rate byte set for that rate, and
    // the port is reopened at it for the write phase. A rate the chip cannot make within 1 %
    // (WriteRateBrr) is not used: that transfer runs its write phase at 38400.
    std::uint32_t WriteRate = WriteControlProgramDefaultRate;

    // Told once per transfer, on the window's thread, after the window shows the end: Label1
    // reads "0" and FState is 0; for every result but Written after the message box was shown
    // and answered. text: " 書き込み完了 " for Written, else the message or the exception text
    // the user saw. A port error at the start counts as a transfer that ended at once. It runs
    // inside the handler that ended the transfer: start no transfer from it directly.
    std::function<void(TransferResult, const AnsiString& text)> OnTransferEnd;

    bool BlockIsBlank();
    void CopyBlock(std::uint8_t* dest);

    void ProcessRxByte();
    void SendNextProgramByte();
    void SendWriteFrame();
    void FinishWrite();
    void FailTransfer(const AnsiString& text);

    // One receive pass on the window's thread: first the bytes an event thread's pass left to
    // it, then at most 1000 of the bytes waiting (at most `size`), in order of arrival.
    void ReceivePass(DWORD size);

    // How often, at most, the tick brings the controls up to what the receive passes changed.
    static constexpr std::chrono::milliseconds ViewPeriod{16};

private:
    // Every end of a transfer but the start's port error and Written: state 0, the box (over
    // the window as it stays, Label1 still showing `endedIn`, the state the transfer ended
    // in), Label1, then OnTransferEnd.
    void EndTransfer(TransferResult result, const AnsiString& text, std::int32_t endedIn);
    void FailClosingPort(const AnsiString& text);
    void EndOnPortError(const Exception& e);
    void TellTransferEnd(TransferResult result, const AnsiString& text);
    void SwitchToWritePhase();
    void NextBlock();
    void SendByte(std::uint8_t b);

    bool TickStep();
    // The event thread's pass, with FHandlerLock held.
    void PassOnEventThread(DWORD size);
    // Processes RxBuffer from `from` to RxCount in order. On the event thread it stops before
    // a step that belongs to the window's thread and hands the rest over.
    void ProcessBytes(std::uint32_t from);
    // True when called on the event thread's pass: the step is then left to the window's
    // thread (the pass stops before its byte). Called first in each such step, before the
    // step changes anything.
    bool LeaveToWindow();
    void HandOver(std::uint32_t from, std::exception_ptr error);
    void TakeUpHandOver();
    // In a catch block: a read or a send the port refused in a pass.
    void PassPortError(const ECommError& e);

    // What the window shows of the transfer, as the controller last set it. StepBar, the
    // Max and the Position work as ProgressBar1's StepIt and properties do (Min 0, Step 1).
    struct TView {
        int BarMax = 100;
        int BarPosition = 0;
        const char* Phase = nullptr; // Label4's text
        bool BarChanged = false;
        bool PhaseChanged = false;
        void SetBarMax(int max);
        void SetBarPosition(int position);
        void StepBar();
        void SetPhase(const char* text);
    };
    // Brings Label4 and ProgressBar1 up to FView where it changed, then Label1 to `state`
    // (FState unless given). Window's thread.
    void ShowView(std::optional<std::int32_t> state = std::nullopt);
    // On each tick: the whole view when `now`, or when something changed and ViewPeriod has
    // passed since the last; otherwise Label1 is rewritten as last shown.
    void TickView(bool now);

    // The one-at-a-time rule of the controller and the window's updates (see the top of this
    // file). Recursive: a box's loop on the window's thread runs queued passes and ticks
    // inside the handler that showed it, as it always has.
    std::recursive_mutex FHandlerLock;
    // Under FHandlerLock:
    TView FView;
    // When the write phase last heard the board (its start counts as hearing it).
    std::chrono::steady_clock::time_point FHeardAt;
    bool FOnEventThread = false; // an event thread's pass is running
    bool FLeftToWindow = false;  // ... and its current step belongs to the window's thread
    // The rest of an event thread's pass, waiting for the window's thread: RxBuffer from
    // FHeldFrom to RxCount, or the port error that ended the pass.
    bool FHandedOver = false;
    std::uint32_t FHeldFrom = 0;
    std::exception_ptr FHeldError;
    std::uint32_t FHeldTransfer = 0;
    std::uint32_t FTransferNo = 0; // counts the presses that started a transfer
    // The thread that made the window, which runs its handlers.
    const std::thread::id FWindowThread = std::this_thread::get_id();
    // Window's thread only: what Label1 shows, and when the view was last shown whole.
    std::int32_t FShownState = tsIdle;
    std::chrono::steady_clock::time_point FShownAt{};
};

// The single window instance (set by Application->CreateForm).
extern TForm1* Form1;

// Loader state of the unit.
extern std::uint32_t ImageEnd;
extern std::int32_t FirstOutOfRange;

// Transfer variables of the unit.
extern std::int32_t DownloadIndex;
extern std::uint8_t LastRxByte;
extern std::uint8_t RxSeen;
extern std::uint8_t LastSentByte;
extern std::uint8_t RxBuffer[1000];
extern std::uint32_t RxCount;

// Loader: digit values and addresses as the records write them (see Unit1.cpp).
std::int32_t HexDigit(unsigned c);
std::uint32_t HexAddr4(const char* p);
std::uint32_t HexAddr6(const char* p);
std::uint32_t HexAddr8(const char* p);
std::uint32_t DecodeRecord(const AnsiString& line, std::uint8_t* image, std::uint32_t imageEnd);
void EraseImage();

// The messages the window shows.
namespace msg {
inline constexpr const char* OutOfRange = "ＲＯＭ領域以外のデータです";
inline constexpr const char* OpenFileFirst = "ファイルをオープンしてください。";
inline constexpr const char* EraseFailed = "フラッシュ消去異常\r\nターゲットリセット";
inline constexpr const char* BadAddressHeading = "不正ｱﾄﾞﾚｽ";
inline constexpr const char* BootPhase = "ブート転送";
inline constexpr const char* WritePhase = " アプリケーション転送 ";
inline constexpr const char* WriteDone = " 書き込み完了 ";
// "受信文字異常" + the byte in two upper-case hex digits + the reset request.
AnsiString BadByte(std::uint8_t b);
// "書き込み異常" + the byte ("46") + the reset request.
AnsiString WriteFailed(std::uint8_t b);
// The device went away: "通信回線切断", the device and the system's reason, the reset request.
AnsiString LineLost(const AnsiString& reason);
// The write phase heard nothing from the board for longer than any block takes (a reset, a
// power dip).
inline constexpr const char* WriteSilent =
    "書き込み中にターゲットが応答しなくなりました\r\nターゲットリセット";
// Bytes have waited for CTS for more than a second: the transfer has ended.
inline constexpr const char* CtsHeld = "CTS信号がオフのため、送信できません。\r\n"
                                       "CTSを接続するか、ボードのコネクタでRTSとCTSを結線してください。"
                                       "\r\nターゲットリセット";
// A refused file: "12行目 " + what is wrong with that line ("チェックサムが合いません").
AnsiString BadRecord(int line, TRecordFault fault);
// A file whose records put no byte into the flash.
inline constexpr const char* NothingToWrite = "書き込むデータがありません";
} // namespace msg
