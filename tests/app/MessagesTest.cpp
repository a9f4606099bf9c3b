// The window's message texts, spelled out once: every other test takes them from msg::, so
// this is where a changed text shows.
#include <string>

#include <gtest/gtest.h>

#include "app/Unit1.h"

namespace {

TEST(Messages, FixedTexts) {
    EXPECT_EQ(std::string(msg::OutOfRange), "ＲＯＭ領域以外のデータです");
    EXPECT_EQ(std::string(msg::OpenFileFirst), "ファイルをオープンしてください。");
    EXPECT_EQ(std::string(msg::EraseFailed), "フラッシュ消去異常\r\nターゲットリセット");
    EXPECT_EQ(std::string(msg::BadAddressHeading), "不正ｱﾄﾞﾚｽ");
    EXPECT_EQ(std::string(msg::BootPhase), "ブート転送");
    EXPECT_EQ(std::string(msg::WritePhase), " アプリケーション転送 ");
    EXPECT_EQ(std::string(msg::WriteDone), " 書き込み完了 ");
    EXPECT_EQ(std::string(msg::NothingToWrite), "書き込むデータがありません");
    EXPECT_EQ(std::string(msg::WriteSilent),
              "書き込み中にターゲットが応答しなくなりました\r\nターゲットリセット");
    EXPECT_EQ(std::string(msg::CtsHeld), "CTS信号がオフのため、送信できません。\r\n"
                                         "CTSを接続するか、ボードのコネクタでRTSとCTSを結線してください。"
                                         "\r\nターゲットリセット");
}

TEST(Messages, TextsWithTheByteInTwoUpperCaseHexDigits) {
    EXPECT_EQ(msg::BadByte(0x0A), "受信文字異常0A\r\nターゲットリセット");
    EXPECT_EQ(msg::BadByte(0xFE), "受信文字異常FE\r\nターゲットリセット");
    EXPECT_EQ(msg::WriteFailed('F'), "書き込み異常46\r\nターゲットリセット");
}

TEST(Messages, LineLostCarriesTheReason) {
    EXPECT_EQ(msg::LineLost("/dev/pts/3: Input/output error"),
              "通信回線切断\r\n/dev/pts/3: Input/output error\r\nターゲットリセット");
}

struct RecordCase {
    int line;
    TRecordFault fault;
    const char* text;
};

TEST(Messages, BadRecordNamesTheLineAndTheFault) {
    const RecordCase cases[] = {
        {1, rfNoRecordMark, "1行目 Sレコードではありません"},
        {2, rfBadType, "2行目 レコードタイプが不正です"},
        {3, rfBadDigit, "3行目 16進数でない文字があります"},
        {4, rfShort, "4行目 レコード長よりデータが短いです"},
        {5, rfLong, "5行目 レコード長よりデータが長いです"},
        {6, rfCountTooSmall, "6行目 レコード長がアドレスに足りません"},
        {12, rfChecksum, "12行目 チェックサムが合いません"},
    };
    for (const auto& c : cases) EXPECT_EQ(msg::BadRecord(c.line, c.fault), c.text) << "fault " << c.fault;
}

} // namespace
