// Reading a report file back: Kanvex --check on every kind of file Kanvex
// writes and on one hand-made broken file for each thing it finds, and
// Kanvex --show on reports, on files of other programs and on files that are
// no report at all. The runs have no locale unless a case gives one, so
// output is Shift-JIS except where a case asks for a UTF-8 locale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Builds report bytes by hand or lets the binary write them, runs the binary again to read them
// back, and compares console text and exit status exactly. Hand-made files go through readBack(),
// while expected lines come from problem() and counts(), which take UTF-8 text and return
// Shift-JIS. Offsets are computed from the same bytes that are written, so a change to a header
// moves both sides together. A file with errors, or one that is no report, must end with status 1,
// while a warning alone leaves it at 0.
const std::string kEof = "\x1a";
// Ends in a lone CR, like the lines of the transfer file built below, so the first LF found there
// is the one a case puts in.
const std::string kTransferHeader = "##### dummy header #####\r";

// One problem line of --check as a Shift-JIS console gets it.
std::string problem(long line, std::size_t offset, const std::string& what) {
  return sjis(std::to_string(line) + "行目 オフセット" + std::to_string(offset) + ": " + what +
              "\n");
}

// Closes the output of --check; --show never prints it, even when it reports a problem.
std::string counts(int errors, int warnings) {
  return sjis("エラー" + std::to_string(errors) + "件、警告" + std::to_string(warnings) + "件\n");
}

// Runs Kanvex with option on a file holding bytes.
RunResult readBack(const std::string& option, const std::string& bytes) {
  // The name is r.ZAU whatever the bytes are, so memo, transfer and text cases also show that the
  // kind is told from the content and not from the extension.
  ScratchDir dir;
  writeFile(dir.file("r.ZAU"), bytes);
  return runBinary({option, "r.ZAU"}, in(dir.path()));
}

// A ZAU record line as on disk, from its fields as they stand in the line.
std::string zauLine(const std::string& fields) { return "\"D\"," + fields + "\r\n"; }

TEST(CheckReport, EveryKindOfFileKanvexWritesPasses) {
  const struct {
    std::vector<std::string> options;
    const char* kind;
  } cases[] = {
      {{"/tLog", "/fNifty"}, "ZAU形式"},
      {{"/1AB", "/tLog"}, "メモ形式"},
      {{"/z"}, "転送形式"},
      {{"/x"}, "テキスト"},
      {{"/n", "/r", "/cexamples/Kanvex.CUT", "/aexamples/Kanvex.ART"}, "ZAU形式"},
  };
  // The runs start in the source directory because the log, cut and split files are named relative
  // to it; the report goes to the scratch directory. The name "out" has no extension to hint at
  // the kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    std::vector<std::string> args = {"examples/sample.log", dir.file("out")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunSetup setup = in(KANVEX_SOURCE_DIR);
    ASSERT_EQ(runBinary(args, setup).status, 0);
    const RunResult check = runBinary({"--check", dir.file("out")}, setup);
    EXPECT_EQ(check.output, sjis(std::string("種類: ") + c.kind + "\n") + counts(0, 0));
    EXPECT_EQ(check.status, 0);
  }
}

TEST(CheckReport, OneBrokenFileForEachProblem) {
  const std::string zau = zauHeader();
  const std::string memo = memoHeader();
  // Six fields, counting "D" and the two empty ones; the last holds a full-width space, 0x8140 in
  // Shift-JIS.
  const std::string good = zauLine("\" \",,\"a\",,\"\x81\x40\"");
  // One byte over the limit of 2533, the shortest text that must be refused.
  const std::string longText(2534, 'a');
  struct Case {
    const char* why;
    std::string file;
    std::string kind;
    std::string problems;  // the lines before the count
    int errors;
    int warnings;
  };
  // Gives the first match, so the bytes searched for must not occur earlier, for instance in the
  // header.
  const auto at = [](const std::string& file, const std::string& what) {
    return file.find(what);
  };
  std::vector<Case> cases;
  // A case with a warning has to pass both counts, since errors has no default.
  const auto add = [&](const char* why, const std::string& file, const std::string& kind,
                       const std::string& problems, int errors, int warnings = 0) {
    cases.push_back({why, file, kind, problems, errors, warnings});
  };
  std::string f;

  f = zau + zauLine("\" \",,\"a\nb\",,\"\x81\x40\"") + kEof;
  // The line feed ends the line, so the record is cut in two as well.
  add("a line feed inside a record", f, "ZAU形式",
      problem(3, at(f, "\"a\n"), "閉じる\"がありません") +
          problem(3, at(f, "\n\x62"), "LFの前にCRがありません") +
          problem(4, at(f, "\n\x62") + 1, "\"D\"のレコードではありません"),
      3);
  f = zau + zauLine("\" \",,\"a\rb\",,\"\x81\x40\"") + kEof;
  add("a carriage return inside a record", f, "ZAU形式",
      problem(3, at(f, "\rb"), "CRの後にLFがありません"), 1);
  // The offset is that of the 0x1A, the byte that stands where CR LF was expected.
  f = zau + "\"D\",\" \",,\"a\",,\"\x81\x40\"" + kEof;
  add("the last record without CR LF", f, "ZAU形式",
      problem(3, f.size() - 1, "行末にCR LFがありません"), 1);
  f = kTransferHeader + "ab\ncd\r" + kEof;
  add("a line feed in a transfer file", f, "転送形式",
      problem(2, at(f, "\n"), "転送ファイルにLFがあります"), 1);
  f = "ab\tc\r\n" + kEof;
  add("a tab in a text file", f, "テキスト", problem(1, 2, "制御コードがあります"), 1);
  // The offset is one past the last byte, yet the line stays 3, that of the last record, although
  // its CR LF has ended it.
  f = zau + good;
  add("no end mark", f, "ZAU形式", problem(3, f.size(), "最後に0x1Aがありません"), 1);
  // Three stray bytes make one problem, placed at the x just after the mark.
  f = zau + good + kEof + "xyz";
  add("bytes after the end mark", f, "ZAU形式",
      problem(3, f.size() - 3, "0x1Aの後にデータがあります"), 1);
  // Keeps the first header line with its CR LF and replaces the second. The file still counts as
  // ZAU, and the good record after it adds no problem.
  f = zau.substr(0, zau.find("\r\n") + 2) + "\"T\",\"x\"\r\n" + good + kEof;
  add("a caption line of another program", f, "ZAU形式",
      problem(2, at(f, "\"T\""), "ヘッダ行がKanvexの書く形と違います"), 1);
  // Index 0 is the opening quote, so replacing index 1 turns "D" into "X".
  f = zau + zauLine("\" \",,\"a\",,\"\x81\x40\"").replace(1, 1, "X") + kEof;
  add("a line that is no D record", f, "ZAU形式",
      problem(3, zau.size(), "\"D\"のレコードではありません"), 1);
  // The line also has four fields instead of six, but the open quote is the one problem expected.
  // Its offset is the quote itself.
  f = zau + zauLine("\" \",,\"abc") + kEof;
  add("a text field without its closing quote", f, "ZAU形式",
      problem(3, at(f, "\"abc"), "閉じる\"がありません"), 1);
  // A wrong field count belongs to the whole record, so the offset is the record's start and not
  // the extra field.
  f = zau + zauLine("\" \",,\"a\",,\"\x81\x40\",\"x\"") + kEof;
  add("one field too many", f, "ZAU形式",
      problem(3, zau.size(), "フィールドが7個あります (6個のはず)"), 1);
  f = zau + zauLine("\" \",Nifty,\"a\",,\"\x81\x40\"") + kEof;
  add("CLAS not quoted", f, "ZAU形式",
      problem(3, at(f, "Nifty"), "CLASが\"で囲まれていません"), 1);
  // The +1 steps over the comma to the x.
  f = zau + zauLine("\" \",,\"a\",x,\"\x81\x40\"") + kEof;
  add("PRF1 not empty", f, "ZAU形式", problem(3, at(f, ",x,") + 1, "PRF1が空ではありません"), 1);
  // Split at its commas this line would also give seven fields, but the expected problem is the
  // inner quote and not the field count.
  f = zau + zauLine("\" \",,\"ab\",cd\",,\"\x81\x40\"") + kEof;
  add("the bytes \", inside MEM1", f, "ZAU形式",
      problem(3, at(f, "\",cd"), "MEM1の中に\",があります"), 1);
  // Here the offset is the first byte of the text, after the opening quote.
  f = zau + zauLine("\" \",,\"" + longText + "\",,\"\x81\x40\"") + kEof;
  add("a ZAU text over 2533 bytes", f, "ZAU形式",
      problem(3, at(f, longText), "テキストが2534バイトあります (制限2533バイト)"), 1);
  // T, 0x1F and 998 letters make 1000 bytes, so the title and its separator count towards the
  // limit of 997. The status must still be 0.
  f = memo + "\"D\",\" \",\"\x81\x40\",,\"T\x1f" + std::string(998, 'a') + "\"\r\n" + kEof;
  add("a memo of one long line is only a warning", f, "メモ形式",
      problem(3, at(f, "T\x1f"), "警告: 1行のテキストが1000バイトあります (制限997バイト)"), 0, 1);
  // 500 + 1 + 300 + 1 + 300 = 1102: the 0x1F between lines counts as a byte.
  f = memo + "\"D\",\" \",\"\x81\x40\",,\"" + std::string(500, 'a') + "\x1f" +
      std::string(300, 'b') + "\x1f" + std::string(300, 'c') + "\"\r\n" + kEof;
  add("a memo of several lines over 997 bytes", f, "メモ形式",
      problem(3, at(f, "aaa"), "テキストが1102バイトあります (制限997バイト)"), 1);
  f = zau + "\r\n" + good + zauLine("\" \",Nifty,\"a\",,\"\x81\x40\"");
  add("every problem of a file is listed", f, "ZAU形式",
      problem(3, zau.size(), "\"D\"のレコードではありません") +
          problem(5, at(f, "Nifty"), "CLASが\"で囲まれていません") +
          problem(5, f.size(), "最後に0x1Aがありません"),
      3);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult run = readBack("--check", c.file);
    EXPECT_EQ(run.output, sjis("種類: " + c.kind + "\n") + c.problems + counts(c.errors, c.warnings));
    // Warnings do not enter into the status.
    EXPECT_EQ(run.status, c.errors == 0 ? 0 : 1);
  }
}

TEST(ShowReport, ReportsOfEveryModeAsShiftJis) {
  // あ becomes the device code 0xEC41 and ※ 0xEBD9; a Shift-JIS console gets
  // them as they are.
  const std::string log = sjis("ＲＥ：あ\r\n※テスト\r\n");
  // The device codes are already output bytes, so they stay outside sjis(), which expects UTF-8.
  const std::string text = "RE:\xEC\x41\n\xEB\xD9" + sjis("ﾃｽﾄ");
  // Log (3), 0x1F (1), RE: with a two-byte code (5), 0x1F (1), then a two-byte code with three
  // one-byte kana (5) make 15. The /x and /z cases have no /tLog, hence a smaller total, and they
  // show no limit.
  const std::string summary15 = sjis(
      "-------- 合計 --------\nレポート: 1件\nバイト数: 15\n最大: 15バイト (レポート1)\n"
      "制限超過: 0件\n");
  const struct {
    std::vector<std::string> options;
    std::string shown;
  } cases[] = {
      {{"/tLog", "/fNifty"},
       sjis("種類: ZAU形式\n-------- レポート1 --------\nCLAS: Nifty\nサイズ: 15/2533バイト\n") +
           "Log\n" + text + "\n" + summary15},
      {{"/1AB", "/tLog"},
       sjis("種類: メモ形式\n-------- レポート1 --------\nCLSC: AB\nサイズ: 15/997バイト\n") +
           "Log\n" + text + "\n" + summary15},
      {{"/x"},
       sjis("種類: テキスト\n-------- レポート1 --------\nサイズ: 12バイト\n") + text + "\n" +
           sjis("-------- 合計 --------\nレポート: 1件\nバイト数: 12\n最大: 12バイト (レポート1)\n"
                "制限超過: 0件\n")},
      {{"/z"},
       sjis("種類: 転送形式\n-------- レポート1 --------\nサイズ: 12バイト\n") + text + "\n" +
           sjis("-------- 合計 --------\nレポート: 1件\nバイト数: 12\n最大: 12バイト (レポート1)\n"
                "制限超過: 0件\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), log);
    std::vector<std::string> args = {"log.txt", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(runBinary(args, in(dir.path())).status, 0);
    const RunResult show = runBinary({"--show", "out"}, in(dir.path()));
    EXPECT_EQ(show.output, c.shown);
    EXPECT_EQ(show.status, 0);
  }
}

TEST(ShowReport, InAUtf8LocaleDeviceCodesComeBackAsTheirCharacters) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no UTF-8 locale: a console shows UTF-16";
#endif
  // Every character the converter gives a device code, with kanji, half-width
  // katakana, the comma rule's 0xA4 and the full-width forms that become ASCII.
  const std::string typed =
      "ぁあみむゐゑをんゎ、ヴヵヶヮガパポ\r\n"
      "ヽヾゝゞ〒〃仝々《》±×÷≦≧￠￡§◇※→←≡√\r\n"
      "漢字 ｶﾅ \"引用\",ＡＢＣ　１２３\r\n";
  ScratchDir dir;
  writeFile(dir.file("log.txt"), sjis(typed));
  // This run has no locale, so the /f text is passed in Shift-JIS; the UTF-8 locale is given to
  // the --show run alone.
  ASSERT_EQ(runBinary({"log.txt", "out.ZAU", "/f" + sjis("メモ")}, in(dir.path())).status, 0);
  RunSetup utf8 = in(dir.path());
  utf8.environment = {{"LANG", "C.UTF-8"}};
  const RunResult show = runBinary({"--show", "out.ZAU"}, utf8);
  const std::string report = readFile(dir.file("out.ZAU")).value();
  // MEM1 runs from after `"D"," ","メモ","` to the record end `",,"　"`.
  const std::size_t start = zauHeader().size() + 9 + sjis("メモ").size() + 3;
  // start is the header plus 9 + 4 + 3 = 16 bytes. The log has no form feed and gives one record,
  // so the last match is that record's end.
  const std::size_t size = report.rfind("\",,\"") - start;
  // The size must be the bytes stored in the report, not the longer UTF-8 text on the screen. This
  // output is compared without sjis() for the same locale.
  EXPECT_EQ(show.output,
            "種類: ZAU形式\n-------- レポート1 --------\nCLAS: メモ\nサイズ: " +
                std::to_string(size) + "/2533バイト\n"
                "ぁあみむゐゑをんゎ､ヴヵヶヮガパポ\n"
                "ヽヾゝゞ〒〃仝々《》±×÷≦≧￠￡§◇※→←≡√\n"
                "漢字 ｶﾅ \"引用\"､ABC 123\n"
                "-------- 合計 --------\nレポート: 1件\nバイト数: " + std::to_string(size) +
                "\n最大: " + std::to_string(size) + "バイト (レポート1)\n制限超過: 0件\n");
  EXPECT_EQ(show.status, 0);
}

TEST(ShowReport, FilesOfOtherProgramsAndFilesThatAreNoReport) {
  // In the first case, say and its space (4), the doubled quotes around yes (7), 0x1F (1) and ok
  // (2) make 14: doubled quotes are counted and shown as stored. In the last case the good record
  // is not shown either, because a later one is broken.
  const struct {
    const char* why;
    std::string file;
    std::string shown;
    int status;
  } cases[] = {
      {"a ZAU file with other fields, named by its I line, without captions",
       "\"I\",\"SCRT\",\"TITL\",\"MEM1\"\r\n\"D\",\" \",\"Hi\",\"say \"\"yes\"\"\x1fok\"\r\n" + kEof,
       sjis("種類: ZAU形式\n-------- レポート1 --------\nTITL: Hi\nサイズ: 14/2533バイト\n") +
           "say \"\"yes\"\"\nok\n" +
           sjis("-------- 合計 --------\nレポート: 1件\nバイト数: 14\n最大: 14バイト (レポート1)\n"
                "制限超過: 0件\n"),
       0},
      {"an empty report: the header alone", zauHeader() + kEof,
       sjis("種類: ZAU形式\n-------- 合計 --------\nレポート: 0件\nバイト数: 0\n制限超過: 0件\n"), 0},
      {"a binary file", std::string("\x00\x01\x02\x1a", 4),
       sjis("レポートファイルの形式ではありません\n") + problem(1, 0, "制御コードがあります"), 1},
      {"a log with Unix line ends", "abc\ndef\n",
       sjis("レポートファイルの形式ではありません\n") + problem(1, 3, "LFの前にCRがありません"), 1},
      {"an I line without a text field", "\"I\",\"SCRT\"\r\n\x1a",
       sjis("レポートファイルの形式ではありません\n") + problem(1, 0, "I行にMEM1がありません"), 1},
      {"a broken record after good ones: only the place is shown",
       zauHeader() + zauLine("\" \",,\"a\",,\"\x81\x40\"") + zauLine("\" \",,\"b\"") + kEof,
       sjis("レポートファイルの形式ではありません\n") +
           problem(4, zauHeader().size() + zauLine("\" \",,\"a\",,\"\x81\x40\"").size(),
                   "フィールドが4個あります (6個のはず)"),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult run = readBack("--show", c.file);
    EXPECT_EQ(run.output, c.shown);
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(ShowReport, TheExampleLogIsNoReportFile) {
  const RunResult run = runBinary({"--show", "examples/sample.log"}, in(KANVEX_SOURCE_DIR));
  EXPECT_EQ(run.output, sjis("レポートファイルの形式ではありません\n") +
                            problem(23, 643, "制御コードがあります"));
  EXPECT_EQ(run.status, 1);
}

TEST(ShowReport, CommandLineMistakes) {
  const std::string wrongCount = sjis("パラメータの数が違います\n");
  const struct {
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {{"--show"}, wrongCount},
      {{"--check", "a.ZAU", "b.ZAU"}, wrongCount},
      {{"log.txt", "--show"}, wrongCount},
      {{"/n", "--check", "a.ZAU"}, wrongCount},
      {{"--show", "missing.ZAU"}, sjis("ReportFile:missing.ZAUがオープンできません\n")},
      {{"--check", "."}, sjis("ReportFile:.がオープンできません\n")},
  };
  // The directory stays empty, so a.ZAU and b.ZAU do not exist: getting the count message for them
  // shows that the arguments are checked before a file is opened.
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult run = runBinary(c.args, in(dir.path()));
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
