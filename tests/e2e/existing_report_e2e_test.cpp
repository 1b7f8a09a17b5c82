// Reports that must survive a run that stops early: an existing report is
// emptied only once the run has opened it, and a control file found next to
// the program is never taken as the report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Starts runs that must fail while a file already stands at the report path, then compares what is
// on disk with what was there before. The first test separates failures before the report is
// opened, which leave it untouched, from later ones, which leave it empty. The second names a
// companion control file as the report and expects a refusal. Each case has its own scratch
// directory and points PATH into it, because the companion files are looked up beside the program
// file found there.
TEST(ExistingReport, EmptiedOnlyWhenTheRunOpensIt) {
  const std::string old = "an earlier report\r\n\x1a";
  const struct {
    const char* why;
    std::vector<std::string> args;
    bool emptied;
  } cases[] = {
      {"too many file names", {"log.txt", "out.ZAU", "third"}, false},
      {"a bad class code", {"log.txt", "out.ZAU", "/1abc"}, false},
      {"a value over 255 bytes", {"log.txt", "out.ZAU", "/f" + std::string(300, 'f')}, false},
      {"a missing log", {"missing.txt", "out.ZAU"}, false},
      {"a directory as the log", {"sub", "out.ZAU"}, false},
      {"a missing cut file, opened after the report", {"log.txt", "out.ZAU", "/cno.cut"}, true},
      {"a missing split-control file", {"log.txt", "out.ZAU", "/ano.art"}, true},
      {"no program file for the companion cut file", {"log.txt", "out.ZAU", "/c"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    writeFile(dir.file("log.txt"), "x\r\n");
    writeFile(dir.file("out.ZAU"), old);
    RunSetup setup = in(dir.path());
    // This directory is empty, so a bare /c finds no program file whatever is installed on the
    // machine; it is also the directory given as the log.
    setup.environment["PATH"] = dir.file("sub");
    const RunResult r = runBinary(c.args, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output, "");
    // An emptied report has no header lines either. A deleted one would fail here, as a missing
    // value never equals an empty string.
    EXPECT_EQ(readFile(dir.file("out.ZAU")), c.emptied ? "" : old);
  }
}

TEST(ExistingReport, CompanionControlFileIsNeverTheReport) {
  const struct {
    const char* why;
    const char* option;
    const char* report;
    bool throughLink;
  } cases[] = {
      {"the companion cut file", "/c", "bin/Kanvex.CUT", false},
      {"the companion split-control file", "/a", "bin/Kanvex.ART", false},
      {"the companion cut file through a symbolic link", "/c", "link.CUT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("bin"));
    // An empty file of the right name is enough for the lookup through PATH.
    writeFile(dir.file("bin/" + programFileName()), "");
    writeFile(dir.file("bin/Kanvex.CUT"), "cut me\r\n");
    writeFile(dir.file("bin/Kanvex.ART"), "%%:%%\r\n");
    if (c.throughLink) {
      std::error_code noLink;
      // A relative target is resolved from the directory that holds the link, so this reaches the
      // file in bin wherever the test runs.
      std::filesystem::create_symlink("bin/Kanvex.CUT", dir.file("link.CUT"), noLink);
#ifdef _WIN32
      // Windows makes symbolic links for privileged users only, and this C
      // runtime makes none at all.
      if (noLink) continue;
#endif
      ASSERT_FALSE(noLink) << noLink.message();
    }
    writeFile(dir.file("log.txt"), "x\r\n");
    RunSetup setup = in(dir.path());
    setup.environment["PATH"] = dir.file("bin");
    const RunResult r = runBinary({"log.txt", c.report, c.option}, setup);
    // The message repeats the report name as given: the link case shows link.CUT, not its target.
    EXPECT_EQ(r.output, sjis("ReportFile:") + c.report + sjis("は入力ファイルと同じです\n"));
    EXPECT_EQ(r.status, 1);
    // The refusal has to come before the report is opened for writing, since that would already
    // empty the control file.
    EXPECT_EQ(readFile(dir.file("bin/Kanvex.CUT")), "cut me\r\n");
    EXPECT_EQ(readFile(dir.file("bin/Kanvex.ART")), "%%:%%\r\n");
    EXPECT_EQ(readFile(dir.file("log.txt")), "x\r\n");
  }
}

}  // namespace
