// The words of a failed file read, the same on every platform.
#include "vcl/FileRead.h"

namespace vcl::detail {

AnsiString FaultText(ReadFault fault) {
    switch (fault) {
    case ReadFault::Missing: return "ファイルがありません。";
    case ReadFault::NotFolderOnPath: return "パスの途中にフォルダでないものがあります。";
    case ReadFault::NotPermitted: return "読み取りの権限がありません。";
    case ReadFault::IsFolder: return "フォルダです。";
    case ReadFault::TooManyLinks: return "シンボリックリンクが多すぎます。";
    case ReadFault::BadName: return "ファイル名が正しくありません。";
    case ReadFault::NameTooLong: return "ファイル名が長すぎます。";
    case ReadFault::InputOutput: return "入出力エラーです。";
    case ReadFault::TooManyOpen: return "開いているファイルが多すぎます。";
    case ReadFault::NoMemory: return "メモリが足りません。";
    }
    return {};
}

AnsiString ErrorNumberText(long long error) { return "エラー番号 " + IntToStr(error) + "。"; }

AnsiString NotRegularText(const char* kind) {
    return AnsiString("通常のファイルではありません（") + kind + "）。";
}

AnsiString TooLargeText(std::size_t limit) {
    return "ファイルが大きすぎます（上限 " + IntToStr(static_cast<long long>(limit >> 20)) + " MiB）。";
}

void FailRead(const char* what, const AnsiString& fileName, const AnsiString& reason) {
    throw Exception("ファイル \"" + fileName + "\" を" + what + "。\r\n" + reason);
}

} // namespace vcl::detail
