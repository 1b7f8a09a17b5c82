// The command line as a user meets it: usage text, messages, exit statuses,
// report naming and the files left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Converted once, before the tests run. The runs compared with it have no locale variables, since
// startProcess removes LC_ALL, LC_CTYPE and LANG, and their output is expected in Shift-JIS bytes.
const std::string kUsage = sjis(usageTextUtf8());

const std::string kOneReport = sjis("1件のレポートを作成しました\n");

// Files present in dir after a run, for "nothing was created" checks.
std::vector<std::string> listing(const ScratchDir& dir) {
  // Only the four names below are looked for, so a stray file under another name goes unnoticed.
  // The result follows the order of that list, which lets callers compare it with a plain vector.
  std::vector<std::string> names;
  for (const char* name : {"log.txt", "log.ZAU", "out.ZAU", "x.ZAU"}) {
    if (exists(dir.file(name))) names.push_back(name);
  }
  return names;
}

// Help wins over whatever else the line holds: three file names are no count error here, and the
// bad code in "/1abc" is not reported because "-h" stands before it. The messages test below has
// the reverse order, where the bad code comes first and is reported.
TEST(Usage, PrintedForHelpAndNoArguments) {
  const std::vector<std::vector<std::string>> calls = {
      {}, {"/h"}, {"/H"}, {"-h"}, {"-H"}, {"/?"}, {"-?"},
      {"log.txt", "/h"}, {"a", "b", "c", "/?"}, {"/n", "-h", "/1abc"},
  };
  for (const auto& args : calls) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "x\r\n");
    const RunResult r = runBinary(args, in(dir.path()));
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(r.status, 0);
    // The log is there in each case and could be converted, so finding it alone shows that help
    // stopped the run before a report was opened.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"log.txt"});
  }
}

TEST(Messages, ErrorsBeforeAnyFileIsOpened) {
  // One byte over the limit of 255. The /f case takes only 254 of these bytes, which fit by
  // themselves; the two quotes counted with them make 256.
  const std::string tooLong(256, 'v');
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {"no file argument", {"/n"}, sjis("パラメータの数が違います\n")},
      {"three file arguments", {"log.txt", "out.ZAU", "x.ZAU"}, sjis("パラメータの数が違います\n")},
      {"class code of one byte", {"log.txt", "/1a"}, sjis("分類コード:[a]が不当です\n")},
      {"class code of three bytes, before a help argument", {"/1abc", "/h"},
       sjis("分類コード:[abc]が不当です\n")},
      {"log already named .ZAU", {"log.zau"}, sjis("ﾚﾎﾟｰﾄﾌｧｲﾙ名が自動生成できません\n")},
      {"a value over 255 bytes", {"log.txt", "out.ZAU", "/t" + tooLong},
       sjis("パラメータが長すぎます\n")},
      {"a file name over 255 bytes", {tooLong, "out.ZAU"}, sjis("パラメータが長すぎます\n")},
      {"a /f value whose quotes do not fit", {"log.txt", "out.ZAU", "/f" + tooLong.substr(0, 254)},
       sjis("パラメータが長すぎます\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "x\r\n");
    const RunResult r = runBinary(c.args, in(dir.path()));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, 1);
    // Two of the cases name out.ZAU and a usable log.txt together with a bad option, so a report
    // created before the arguments were checked would show up here.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"log.txt"});
  }
}

// With /x the report is the bare converted text with no header or record around it, so the effect
// of an option can be read straight from the bytes. "/r22" shows it by taking the line end away.
TEST(Messages, AcceptedOptionForms) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {"an unknown option and a lone slash are ignored", {"/q", "/", "-", "/help"}, "x\r\n"},
      {"/F and -f are the same option", {"-Fa", "/Fb"}, "x\r\n"},
      {"/nfoo acts as /n", {"/nfoo"}, "x\r\n"},
      {"/r22 is /r2", {"/r22"}, "x"},
      {"/1 with two ASCII letters", {"/1ab", "/x"}, "x\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "x\r\n");
    std::vector<std::string> args = {"log.txt", "out.ZAU", "/x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runBinary(args, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    // An optional is compared with a string here: a missing report is nullopt, which equals no
    // string, so the check fails without reading through an empty optional.
    EXPECT_EQ(readFile(dir.file("out.ZAU")), c.report + "\x1a");
  }
}

// Only the last extension gives way: "a.b.c" becomes "a.b.ZAU", and "log", which has none, gains
// one. The name shown is a full path with "sub/.." already resolved.
TEST(Naming, ReportNameFormedFromTheLog) {
  const struct {
    const char* log;
    const char* report;
  } cases[] = {{"log.txt", "log.ZAU"}, {"log", "log.ZAU"}, {"a.b.c", "a.b.ZAU"},
               {"sub/../log.txt", "log.ZAU"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    ScratchDir dir;
    // Needed by "sub/../log.txt": on POSIX systems a path through ".." resolves only when the
    // directory before it exists.
    std::filesystem::create_directory(dir.file("sub"));
    // The log named through "sub" is the one case that begins with "s"; its file is written under
    // the plain name that the path leads to.
    writeFile(dir.file(c.log[0] == 's' ? "log.txt" : c.log), "x\r\n");
    const RunResult r = runBinary({c.log}, in(dir.path()));
    const std::string full = dir.file(c.report);
    // The two bytes of "%s" are replaced after the conversion, so the path goes in with its bytes
    // unchanged and never passes through sjis.
    EXPECT_EQ(r.output, sjis("%sに書き出します\n").replace(0, 2, full) + kOneReport);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists(full));
  }
}

TEST(Naming, AbsolutePathsAreFileArguments) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "x\r\n");
  // No setup is given, so the run keeps the test's own working directory and depends on the full
  // paths alone to find its files.
  const RunResult r = runBinary({dir.file("log.txt"), dir.file("out.ZAU"), "/x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), "x\r\n\x1a");
  // "/tLog" stays a title although it begins with a slash.
  const RunResult titled = runBinary({dir.file("log.txt"), dir.file("out.ZAU"), "/tLog"});
  EXPECT_EQ(titled.status, 0);
  // The title is the first line of the quoted record text, and the byte 0x1F separates it from the
  // log line. The escape ends before "x", which is no hexadecimal digit.
  EXPECT_NE(readFile(dir.file("out.ZAU"))->find("\"Log\x1fx\""), std::string::npos);
}

// An argument that begins with "/" is a file name when it holds a further
// "/" and its first component (/tmp, /home, /media) is an existing directory,
// whether the rest exists or not: a mistyped report path is reported, never
// taken for a /t title that writes the default report instead.
TEST(Naming, AbsolutePathIsKnownByItsFirstComponent) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows full path begins with a drive: an argument beginning with \"/\" is an option";
#endif
  // One directory serves all the cases, so out.ZAU is written over from case to case. The checks
  // after the loop depend on that order.
  ScratchDir dir;
  writeFile(dir.file("mini.log"), "x\r\n");
  const std::string missingReport = dir.file("nodir/x.ZAU");
  const std::string missingLog = dir.file("nodir/log.txt");
  std::error_code error;
  // These look at the real root directory of the machine. A case that needs "/c" or "/tNifty" to
  // be no directory is skipped where one exists, as the program would rightly take its argument
  // for a path there.
  const bool noDirectoryC = !std::filesystem::exists("/c", error);
  const bool noDirectoryTNifty = !std::filesystem::exists("/tNifty", error);
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string output;
    int status;
    bool applies;
  } cases[] = {
      {"a report in a missing directory", {"mini.log", missingReport},
       sjis("ReportFile:") + missingReport + sjis("がオープンできません\n"), 1, true},
      {"a log in a missing directory", {missingLog},
       dir.file("nodir/log.ZAU") + sjis("に書き出します\nLogFile:") + missingLog +
           sjis("がオープンできません\n"),
       1, true},
      {"/c with a path whose first component is no directory",
       {"mini.log", "out.ZAU", "/c/etc/kanvex.cut"},
       sjis("CutFile:/etc/kanvex.cutがオープンできません\n"), 1, noDirectoryC},
      {"/t with a slash in its value", {"mini.log", "out.ZAU", "/tNifty/Log"}, createdMessage(1), 0,
       noDirectoryTNifty},
      {"a directory name alone, with no further slash, is an option", {"mini.log", "out.ZAU", "/tmp"},
       createdMessage(1), 0, true},
  };
  for (const auto& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.why);
    const RunResult r = runBinary(c.args, in(dir.path()));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(exists(dir.file("mini.ZAU"))) << "the default report was not written";
  }
  // Reads what the last case left behind, so the "/tmp" case must stay last in the table: its
  // option letter t leaves "mp" as the title.
  EXPECT_NE(readFile(dir.file("out.ZAU")).value_or("").find("\"mp\x1fx\""), std::string::npos)
      << "/tmp alone is the title mp";
  if (noDirectoryTNifty) {
    // Run once more because the "/tmp" case has since replaced the report that the loop made with
    // this title.
    runBinary({"mini.log", "out.ZAU", "/tNifty/Log"}, in(dir.path()));
    EXPECT_NE(readFile(dir.file("out.ZAU")).value_or("").find("\"Nifty/Log\x1fx\""),
              std::string::npos);
  }
}

// The log is opened first, then the report, then the control files. A failure at the log or the
// report therefore leaves no out.ZAU, while a failure at a control file comes after the report was
// created.
TEST(Opening, FailuresInOpeningOrder) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string output;
    bool reportLeft;  // an empty out.ZAU stays behind
  } cases[] = {
      {"missing log", {"missing.txt", "out.ZAU"}, sjis("LogFile:missing.txtがオープンできません\n"),
       false},
      {"a directory as log", {"sub", "out.ZAU"}, sjis("LogFile:subがオープンできません\n"), false},
      {"report in a missing directory", {"log.txt", "nodir/out.ZAU"},
       sjis("ReportFile:nodir/out.ZAUがオープンできません\n"), false},
      {"a directory as report", {"log.txt", "sub"}, sjis("ReportFile:subがオープンできません\n"),
       false},
      {"missing cut file", {"log.txt", "out.ZAU", "/cno.cut"},
       sjis("CutFile:no.cutがオープンできません\n"), true},
      {"missing split file", {"log.txt", "out.ZAU", "/ano.art"},
       sjis("ArtFile:no.artがオープンできません\n"), true},
      {"a directory as cut file", {"log.txt", "out.ZAU", "/csub"},
       sjis("CutFile:subがオープンできません\n"), true},
      {"program file not found for a companion name", {"log.txt", "out.ZAU", "/c"},
       programFileName() + sjis("が見つかりません!?\nｶﾚﾝﾄﾃﾞｨﾚｸﾄﾘかPATHの通った所に置いて下さい\n"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("log.txt"), "x\r\n");
    RunSetup setup = in(dir.path());
    // The search path leads only to the empty "sub", and the scratch directory holds no program
    // file either, so the lookup for a bare "/c" must fail whatever is installed on the machine.
    setup.environment["PATH"] = dir.file("sub");
    const RunResult r = runBinary(c.args, setup);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, 1);
    // Tells an empty report from a missing one: readFile gives an empty string for the first and
    // nullopt for the second.
    EXPECT_EQ(readFile(dir.file("out.ZAU")),
              c.reportLeft ? std::optional<std::string>("") : std::nullopt);
  }
}

TEST(Opening, ReportNeverOverwritesAnInput) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    const char* shown;
    bool throughSymbolicLink;
  } cases[] = {
      {"the log itself", {"log.txt", "log.txt"}, "log.txt", false},
      {"the log through a hard link", {"log.txt", "hard.txt"}, "hard.txt", false},
      {"the log through a symbolic link", {"log.txt", "soft.txt"}, "soft.txt", true},
      {"the log under another spelling", {"log.txt", "./sub/../log.txt"}, "./sub/../log.txt", false},
      {"the cut file", {"log.txt", "ctl.cut", "/cctl.cut"}, "ctl.cut", false},
      {"the split-control file", {"log.txt", "ctl.cut", "/actl.cut"}, "ctl.cut", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    const std::string log = "keep me\r\n";
    writeFile(dir.file("log.txt"), log);
    writeFile(dir.file("ctl.cut"), "x\r\n");
    std::error_code noLink;
    std::filesystem::create_hard_link(dir.file("log.txt"), dir.file("hard.txt"), noLink);
    ASSERT_FALSE(noLink) << noLink.message();
    if (c.throughSymbolicLink) {
      // The target is relative and is resolved from the directory of the link, so it names the log
      // beside it.
      std::filesystem::create_symlink("log.txt", dir.file("soft.txt"), noLink);
#ifdef _WIN32
      // Windows makes symbolic links for privileged users only, and this C
      // runtime makes none at all.
      if (noLink) continue;
#endif
      ASSERT_FALSE(noLink) << noLink.message();
    }
    const RunResult r = runBinary(c.args, in(dir.path()));
    // The message repeats the report name as it was typed, not the file it resolves to:
    // "./sub/../log.txt" stays in that spelling.
    EXPECT_EQ(r.output, sjis("ReportFile:") + c.shown + sjis("は入力ファイルと同じです\n"));
    EXPECT_EQ(r.status, 1);
    // The bytes are compared, not just the presence of the files, because opening an input as the
    // report would empty it and leave its name in place.
    EXPECT_EQ(readFile(dir.file("log.txt")), log);
    EXPECT_EQ(readFile(dir.file("ctl.cut")), "x\r\n");
  }
}

// `Kanvex log.txt out.ZAU /cout.ZAU` with no out.ZAU: the report would be
// created and then read, empty, as the cut file. The names are compared as
// full paths, so a control file that does not exist yet is found the same.
TEST(Opening, ReportIsNeverAControlFileThatDoesNotExistYet) {
  ScratchDir dir;
  const struct {
    const char* why;
    std::vector<std::string> args;
  } cases[] = {
      {"the cut file", {"log.txt", "out.ZAU", "/cout.ZAU"}},
      {"the split-control file", {"log.txt", "out.ZAU", "/aout.ZAU"}},
      {"under another spelling", {"log.txt", "out.ZAU", "/c./sub/../out.ZAU"}},
      {"as a full path", {"log.txt", "out.ZAU", "/a" + dir.file("out.ZAU")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Only the first case creates it; later calls find the directory there and return false
    // without an error.
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("log.txt"), "x\r\n");
    const RunResult r = runBinary(c.args, in(dir.path()));
    // The name shown is that of the report argument, so it is "out.ZAU" even where the control
    // file was spelled as another path.
    EXPECT_EQ(r.output, sjis("ReportFile:out.ZAUは入力ファイルと同じです\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(dir.file("out.ZAU"))) << "nothing created";
  }
}

TEST(Opening, ExistingReportIsReplaced) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "new\r\n");
  // Much longer than the six bytes of the new report, so any old bytes left behind its end would
  // make the comparison fail.
  writeFile(dir.file("out.ZAU"), std::string(70000, 'o'));
  EXPECT_EQ(runBinary({"log.txt", "out.ZAU", "/x"}, in(dir.path())).status, 0);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), "new\r\n\x1a");
}

}  // namespace

namespace {

TEST(Opening, CompanionNameTooLongToForm) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "x\r\n");
  std::string deep = dir.path();
  // Each turn adds 61 bytes, and a path of 20 bytes would end at 325. The length is spread over
  // components of 60 bytes because file systems commonly limit a single name to 255.
  while (deep.size() < 280) {
    deep += "/" + std::string(60, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
  }
  // The program file has to be found, or the run would end with the "not found" message before it
  // formed the companion's name.
  writeFile(deep + "/" + programFileName(), "");
  RunSetup setup = in(dir.path());
  setup.environment["PATH"] = deep;
  const RunResult r = runBinary({"log.txt", "out.ZAU", "/a"}, setup);
  EXPECT_EQ(r.output, sjis("Kanvex.ARTのパス名が長すぎます\n"));
  EXPECT_EQ(r.status, 1);
  // The empty report remains because it is opened before the companion's name is worked out.
  EXPECT_EQ(readFile(dir.file("out.ZAU")), "");
}

}  // namespace
