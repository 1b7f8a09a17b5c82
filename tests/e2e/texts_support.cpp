// The parts of the end-to-end helpers that are the same on every host: the
// expected texts and reports, and the command that runs the binary.
#include "e2e/e2e_support.h"

#include <algorithm>

namespace {

// The program file's name as the texts give it.
#ifdef _WIN32
constexpr const char* kProgramName = "Kanvex.EXE";
#else
// A constexpr pointer needs no run-time initialization, so usageTextUtf8() can already be called
// while another test file's global constants are being set up.
constexpr const char* kProgramName = "Kanvex";
#endif

}  // namespace

// The text is UTF-8; a test that expects Shift-JIS passes the whole result through sjis(). The
// program name is inserted in two places, so those lines differ between hosts.
std::string usageTextUtf8() {
  return
      "Kanvex    : Kanvex Utility                           Version 0.13\n"
      "            Copyright (C) 2026 the Kanvex developers\n"
      "  Function: 通信のログ等をザウルスのレポート形式，PV-F1のメモ形式に変換します\n"
      "  Usage   : Kanvex  log-file [report-file] [/Option ･･･]\n"
      "                    report-file省略時はlog-fileの拡張子をZAUにしたﾌｧｲﾙに出力\n"
      "  Option  : /fﾌｧｲﾙ  省略すると一次保管ファイル\n"
      "            /tﾀｲﾄﾙ  タイトルには２件目以降連番が付加されます\n"
      "                    $YMD$はYY/MM/DDに変換    $MD$はMM/DDに変換   (システム日付)\n"
      "                    $S$はスペースに変換      ex. /tSun$S$$YMD$  ->  Sun 93/12/1\n"
      "                    省略時はタイトル無し         /t$MD$(Nif)    ->  1/10(Nif)\n"
      "            /c[ﾌｧｲﾙ]ｶｯﾄﾌｧｲﾙを使用する        ｶｯﾄﾌｧｲﾙに存在する行は無視します\n"
      "                    ﾌｧｲﾙ名省略時は" + std::string(kProgramName) + "と同じﾃﾞｨﾚｸﾄﾘのKanvex.CUTを使用\n"
      "            /a[ﾌｧｲﾙ]ﾃﾞｰﾀ分割用ｺﾝﾄﾛｰﾙﾌｧｲﾙを元に、発言の区切り等でﾃﾞｰﾀを分割する\n"
      "                    ﾌｧｲﾙ名省略時は" + std::string(kProgramName) + "と同じﾃﾞｨﾚｸﾄﾘのKanvex.ARTを使用\n"
      "            /n      半角化しない\n"
      "            /s      連続スペース削除しない\n"
      "            /r[n]   /r ：連続改行削除しない      /r2：全改行削除\n"
      "                    /r3：文中改行削除(行間あり)  /r4：文中改行削除(行間なし)\n"
      "            /1ｘ    1Kバイト編集モード　　   ｘは分類コード\n"
      "                    PV-F1のメモやザウルスの自由帳に転送可能\n"
      "            /z      KOBUSEND による通信記録送信用のファイルを作成する\n"
      "            /x      Text mode　ＺＡＵ形式のヘッダ等を付加しない\n"
      "            /h      Help\n";
}

std::string zauHeader() {
  return sjis("\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\r\n"
              "\"T\",\"シークレット\",\"ファイル名\",\"自由帳内容\",\"印字形式\",\"分類コード\"\r\n");
}

std::string memoHeader() {
  return sjis("\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"\r\n"
              "\"T\",\"シークレット\",\"分類コード\",\"分類名\",\"メモ内容\"\r\n");
}

// Both values go in as they are, so they must already be Shift-JIS. mem1 gets its quotes here, but
// clas does not: a caller who wants a quoted field must pass the quotes too.
std::string zauRecord(const std::string& mem1, const std::string& clas) {
  return "\"D\",\" \"," + clas + ",\"" + mem1 + sjis("\",,\"　\"\r\n");
}

// The 0x1A end mark comes once, after the last record; an empty list gives the header and the mark
// alone.
std::string zauReport(const std::vector<std::string>& texts) {
  std::string report = zauHeader();
  for (const std::string& text : texts) report += zauRecord(text);
  return report + "\x1a";
}

// Digits are the same bytes in Shift-JIS, so only the words behind the number are converted.
std::string createdMessage(long count) {
  return std::to_string(count) + sjis("件のレポートを作成しました\n");
}

bool startsWith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// The size test must come first: with a longer tail the unsigned subtraction would wrap and
// compare would throw.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

RunSetup in(const std::string& directory) {
  RunSetup setup;
  setup.directory = directory;
  return setup;
}

std::string binaryPath() { return KANVEX_BINARY; }

std::string programFileName() { return kProgramName; }

// The split runs once, at the first call, and later calls share the same list.
const std::vector<std::string>& emulatorWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> found;
    const std::string line = KANVEX_EMULATOR;
    for (std::size_t start = 0; start < line.size();) {
      // The last word has no space behind it, so min turns npos into the line's length. For "a  b"
      // the ends are 1, 2 and 4; the second equals its start, so no empty word is stored.
      const std::size_t end = std::min(line.find(' ', start), line.size());
      if (end > start) found.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    return found;
  }();
  return words;
}

bool underEmulator() { return !emulatorWords().empty(); }

// Words are joined with single spaces and no quoting is added.
std::string binaryForShell() {
  std::string line;
  for (const std::string& word : binaryCommand({})) line += (line.empty() ? "" : " ") + word;
  return line;
}

// Works on a copy, so the shared emulator words stay unchanged. Without an emulator the binary
// itself is the first word.
std::vector<std::string> binaryCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = emulatorWords();
  argv.push_back(binaryPath());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult runBinary(const std::vector<std::string>& args, const RunSetup& setup) {
  return runCommand(binaryCommand(args), setup);
}
