// Kanvex.exe on its own system: drive letters, backslash paths through
// directories whose names hold a second byte 0x5C, the PATH list, relative
// names with "..", Japanese names whatever the code page, and the same-file
// check by file identity.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::string kWriting = sjis("に書き出します\n");

// A small log of two reports.
const std::string kLog = "one\r\n\x0c" "two\r\n";

std::string reportOfLog() { return zauReport({"one", "two"}); }

// Makes the directory of the Shift-JIS name path.
void makeDirectory(const std::string& path) {
  wchar_t wide[MAX_PATH];
  const int units = MultiByteToWideChar(932, 0, path.data(), static_cast<int>(path.size()), wide, MAX_PATH - 1);
  wide[units] = L'\0';
  ASSERT_TRUE(CreateDirectoryW(wide, nullptr)) << "cannot make " << path;
}

std::string upperDrive(std::string path) {
  if (path.size() > 1 && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z') path[0] -= 'a' - 'A';
  return path;
}

// path with every "/" turned into "\".
std::string backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(WindowsNames, ReportNameFormedFromAWindowsPath) {
  ScratchDir dir;
  writeFile(dir.file("LOG.TXT"), kLog);
  const std::string full = upperDrive(backslashed(dir.path()));
  const struct {
    const char* why;
    std::string arg;
  } cases[] = {
      {"full path with backslashes", full + "\\LOG.TXT"},
      {"full path with forward slashes", dir.path() + "/LOG.TXT"},
      {"lower-case drive letter", std::string(1, static_cast<char>(full[0] - 'A' + 'a')) + full.substr(1) + "\\LOG.TXT"},
      {"drive-relative name", full.substr(0, 2) + "LOG.TXT"},
      {"root-relative name", full.substr(2) + "\\LOG.TXT"},
      {"dot and dot-dot resolved", full + "\\.\\sub\\..\\LOG.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    DeleteFileA(dir.file("LOG.ZAU").c_str());
    const RunResult r = runBinary({c.arg}, in(dir.path()));
    EXPECT_EQ(r.output, full + "\\LOG.ZAU" + kWriting + createdMessage(2));
    EXPECT_EQ(readFile(dir.file("LOG.ZAU")), reportOfLog());
  }
}

// Wine's C: is a directory of its prefix, Z: the root of the Linux file
// system, where the build directory lies.
TEST(WindowsNames, DriveZAndDriveC) {
  ScratchDir dir;
  ASSERT_EQ(upperDrive(dir.path()).substr(0, 2), "C:");
  const std::string build = backslashed(binaryPath().substr(0, binaryPath().find_last_of("/\\")));
  ASSERT_EQ(upperDrive(build).substr(0, 2), "Z:");
  const std::string z = build + "\\e2e-drive-z-" + std::to_string(GetCurrentProcessId());
  makeDirectory(z);
  writeFile(z + "\\log.txt", kLog);
  // From the C: directory, the log named on Z:.
  const RunResult r = runBinary({z + "\\log.txt"}, in(dir.path()));
  EXPECT_EQ(r.output, upperDrive(z) + "\\log.ZAU" + kWriting + createdMessage(2));
  EXPECT_EQ(readFile(z + "\\log.ZAU"), reportOfLog());
  // From the Z: directory, the report named on C:.
  const RunResult back = runBinary({"log.txt", dir.file("out.ZAU")}, in(z));
  EXPECT_EQ(back.output, createdMessage(2));
  EXPECT_EQ(readFile(dir.file("out.ZAU")), reportOfLog());
  // The log under two names of one directory is still the log.
  const RunResult same = runBinary({"log.txt", z + "\\.\\log.txt"}, in(z));
  EXPECT_EQ(same.output, "ReportFile:" + z + "\\.\\log.txt" + sjis("は入力ファイルと同じです\n"));
  EXPECT_EQ(readFile(z + "\\log.txt"), kLog);
  for (const char* name : {"log.txt", "log.ZAU"}) DeleteFileA((z + "\\" + name).c_str());
  RemoveDirectoryA(z.c_str());
}

TEST(WindowsNames, NamesThatCannotBeFormed) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), kLog);
  const std::string cannot = sjis("ﾚﾎﾟｰﾄﾌｧｲﾙ名が自動生成できません\n");
  const struct {
    const char* why;
    std::string arg;
  } cases[] = {
      {"a drive that does not exist", "Q:\\log.txt"},
      {"dot-dot above the root", upperDrive(dir.path()).substr(0, 2) + "\\..\\log.txt"},
      {"a full path longer than 259 bytes", std::string(240, 'a') + "\\log.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult r = runBinary({c.arg}, in(dir.path()));
    EXPECT_EQ(r.output, cannot);
    EXPECT_EQ(r.status, 1);
  }
}

// 表 (0x95 0x5C) and ソ (0x83 0x5C) end in the byte of "\": it is no separator.
TEST(WindowsNames, BackslashPathsThroughDirectoriesNamedWithSecondByte5C) {
  ScratchDir dir;
  const std::string hyou = sjis("表");
  const std::string so = sjis("ソ");
  makeDirectory(dir.path() + "\\" + hyou);
  const std::string inner = dir.path() + "\\" + hyou + "\\" + so;
  makeDirectory(inner);
  writeFile(inner + "\\" + sjis("能.log"), kLog);
  const RunResult r = runBinary({hyou + "\\" + so + "\\" + sjis("能.log")}, in(dir.path()));
  const std::string report = upperDrive(backslashed(inner)) + "\\" + sjis("能.ZAU");
  EXPECT_EQ(r.output, report + kWriting + createdMessage(2));
  EXPECT_EQ(readFile(inner + "\\" + sjis("能.ZAU")), reportOfLog());
}

TEST(WindowsNames, RelativeNamesWithDotDot) {
  ScratchDir dir;
  makeDirectory(dir.file("logs"));
  makeDirectory(dir.file("work"));
  writeFile(dir.file("logs\\day.log"), kLog);
  const RunResult r = runBinary({"..\\logs\\day.log", "..\\logs\\..\\work\\day.ZAU"}, in(dir.file("work")));
  EXPECT_EQ(r.output, createdMessage(2));
  EXPECT_EQ(readFile(dir.file("work\\day.ZAU")), reportOfLog());
  const RunResult formed = runBinary({"../logs/day.log"}, in(dir.file("work")));
  EXPECT_EQ(formed.output, upperDrive(backslashed(dir.path())) + "\\logs\\day.ZAU" + kWriting + createdMessage(2));
}

// /c and /a without a name look for Kanvex.EXE in the current directory, then
// along PATH (";" between entries), whatever the letter case of its name.
TEST(WindowsNames, ProgramFileFoundAlongASemicolonPath) {
  ScratchDir dir;
  makeDirectory(dir.file("bin"));
  makeDirectory(dir.file("work"));
  writeFile(dir.file("bin\\kanvex.exe"), "");
  writeFile(dir.file("bin\\Kanvex.CUT"), "two\r\n");
  writeFile(dir.file("work\\log.txt"), "one\r\ntwo\r\nthree\r\n");
  RunSetup setup = in(dir.file("work"));
  setup.environment = {{"PATH", "C:\\no such directory;;" + dir.file("bin") + ";C:\\windows"}};
  const RunResult r = runBinary({"log.txt", "out.ZAU", "/c"}, setup);
  EXPECT_EQ(r.status, 0);
  const std::optional<std::string> found = readFile(dir.file("work\\out.ZAU"));
  // The same as with the cut file named, and not as without it.
  ASSERT_EQ(runBinary({"log.txt", "named.ZAU", "/c" + dir.file("bin\\Kanvex.CUT")}, setup).status, 0);
  ASSERT_EQ(runBinary({"log.txt", "none.ZAU"}, setup).status, 0);
  EXPECT_EQ(found, readFile(dir.file("work\\named.ZAU")));
  EXPECT_NE(found, readFile(dir.file("work\\none.ZAU")));

  setup.environment = {{"PATH", "C:\\no such directory"}};
  const RunResult missing = runBinary({"log.txt", "out.ZAU", "/c"}, setup);
  EXPECT_EQ(missing.output, sjis("Kanvex.EXEが見つかりません!?\nｶﾚﾝﾄﾃﾞｨﾚｸﾄﾘかPATHの通った所に置いて下さい\n"));
}

// The command line is taken in UTF-16, so a Japanese name works under code
// page 932 and under 1252 alike (wine takes its code page from LANG).
TEST(WindowsNames, JapaneseLogNameUnderCodePages932And1252) {
  for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(lang);
    ScratchDir dir;
    writeFile(dir.file(sjis("日本語のログ.txt")), kLog);
    RunSetup setup = in(dir.path());
    setup.environment = {{"LANG", lang}};
    const RunResult r = runBinary({sjis("日本語のログ.txt")}, setup);
    EXPECT_EQ(r.output, upperDrive(backslashed(dir.path())) + "\\" + sjis("日本語のログ.ZAU") + kWriting +
                            createdMessage(2));
    EXPECT_EQ(readFile(dir.file(sjis("日本語のログ.ZAU"))), reportOfLog());
  }
}

TEST(WindowsNames, ArgumentWithoutShiftJisForm) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), kLog);
  const RunResult r = runBinaryUtf8({"log.txt", "out.ZAU", "/tcaf\xC3\xA9"}, in(dir.path()));
  EXPECT_EQ(r.output, sjis("パラメータにShift-JISで表せない文字があります\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(dir.file("out.ZAU")));
  // A title typed in Japanese reaches the report as Shift-JIS.
  const RunResult typed = runBinaryUtf8({"log.txt", "out.ZAU", "/t\xE6\x97\xA5\xE8\xA8\x98"}, in(dir.path()));
  EXPECT_EQ(typed.status, 0);
  ASSERT_EQ(runBinary({"log.txt", "bytes.ZAU", "/t" + sjis("日記")}, in(dir.path())).status, 0);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), readFile(dir.file("bytes.ZAU")));
  EXPECT_NE(readFile(dir.file("out.ZAU")), readFile(dir.file("log.txt")));
}

TEST(WindowsFiles, HardLinkOfTheLogIsRefusedAsReport) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), kLog);
  ASSERT_TRUE(CreateHardLinkA(dir.file("link.txt").c_str(), dir.file("log.txt").c_str(), nullptr));
  const RunResult r = runBinary({"log.txt", "link.txt"}, in(dir.path()));
  EXPECT_EQ(r.output, sjis("ReportFile:link.txtは入力ファイルと同じです\n"));
  EXPECT_EQ(readFile(dir.file("log.txt")), kLog);
}

// A redirected standard input is data, never keys: an Escape in it stops
// nothing.
TEST(WindowsKeyboard, RedirectedInputIsNoKeyboard) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), kLog);
  RunSetup setup = in(dir.path());
  setup.input = "\x1b\x1b\x1b";
  const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
  EXPECT_EQ(r.output, createdMessage(2));
  EXPECT_EQ(readFile(dir.file("out.ZAU")), reportOfLog());
}

}  // namespace
