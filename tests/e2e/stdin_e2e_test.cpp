// Kanvex in a pipeline and in a shell loop: the log on standard input, as
// "-" or /dev/stdin, converts to the same bytes as the file itself, and a run
// never takes a byte of its standard input for a key. A closed standard
// input, output or error is never taken by a file of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// About 3 MB of Japanese and ASCII lines, with form feeds between reports.
std::string bigLog() {
  std::string log;
  for (int i = 0; i < 60000; ++i) {
    log += sjis("ログの行 ") + std::to_string(i) + " of the piped log, with words\r\n";
    if (i % 40 == 39) log += "\x0c";
  }
  return log;
}

// The report of a run with the log as a named file: what every other way of
// handing the same log must give.
std::string reportOfFile(const ScratchDir& dir, const std::string& log,
                         const std::vector<std::string>& options = {}) {
  writeFile(dir.file("log.txt"), log);
  std::vector<std::string> args = {"log.txt", "file.ZAU"};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = runBinary(args, in(dir.path()));
  EXPECT_EQ(r.status, 0);
  return readFile(dir.file("file.ZAU")).value_or("<no report>");
}

TEST(StandardInput, PipedLogGivesTheReportOfTheFile) {
  ScratchDir dir;
  const std::string log = bigLog();
  const std::string expected = reportOfFile(dir, log);
  const std::string expectedNoHalfWidth = reportOfFile(dir, log, {"/n"});
  ASSERT_NE(expected, expectedNoHalfWidth);
  const struct {
    const char* why;
    std::vector<std::string> argv;
    bool piped;        // the log is written into a pipe; else standard input is the file
    bool noHalfWidth;  // the run has /n
  } cases[] = {
      {"- on a pipe", binaryCommand({"-", "out.ZAU"}), true, false},
      {"- after an option, on a pipe", binaryCommand({"/n", "-", "out.ZAU"}), true, true},
#ifndef _WIN32  // a POSIX name and a POSIX shell
      {"/dev/stdin on a pipe", binaryCommand({"/dev/stdin", "out.ZAU"}), true, false},
      {"- on a redirected file", {"/bin/sh", "-c", "$KANVEX - out.ZAU < log.txt"}, false, false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunSetup setup = in(dir.path());
    setup.environment = {{"KANVEX", binaryForShell()}};
    if (c.piped) setup.input = log;
    const RunResult r = runCommand(c.argv, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, createdMessage(1500));
    const std::string report = readFile(dir.file("out.ZAU")).value_or("<no report>");
    EXPECT_TRUE(report == (c.noHalfWidth ? expectedNoHalfWidth : expected))
        << "the report differs from the file run's";
  }
}

// `Kanvex log.txt out.ZAU <&-`: with standard input closed, the log opened
// first would be descriptor 0, the keyboard's place.
TEST(StandardInput, ClosedStandardInputLosesNothingOfTheLog) {
  ScratchDir dir;
  const std::string log = bigLog();
  const std::string expected = reportOfFile(dir, log);
  RunSetup closed = in(dir.path());
  closed.closeInput = true;
  const RunResult r = runBinary({"log.txt", "out.ZAU"}, closed);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(readFile(dir.file("out.ZAU")) == expected) << "the report differs from the file run's";
}

// Standard input positioned inside a file by the commands before (here dd
// reads the first line): "-" goes on from there, as the GNU tools do, while
// the same file named again starts from its beginning.
TEST(StandardInput, ReadFromWhereTheDescriptorStands) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX shell's redirections";
#endif
  ScratchDir dir;
  const std::string first = "first line\r\n";
  writeFile(dir.file("log.txt"), first + "second line\r\n\x0c" + "third line\r\n");
  const std::string skip = "dd bs=" + std::to_string(first.size()) + " count=1 of=/dev/null 2>/dev/null; ";
  const struct {
    const char* why;
    std::string script;
    std::vector<std::string> texts;
  } cases[] = {
      {"- after dd", "{ " + skip + "$KANVEX - out.ZAU; } < log.txt", {"second line", "third line"}},
      {"/dev/stdin after dd", "{ " + skip + "$KANVEX /dev/stdin out.ZAU; } < log.txt",
       {"second line", "third line"}},
      {"- after dd, /n", "{ " + skip + "$KANVEX /n - out.ZAU; } < log.txt",
       {"second line", "third line"}},
      {"the log named after dd", "{ " + skip + "$KANVEX log.txt out.ZAU; } < log.txt",
       {"first line\x1fsecond line", "third line"}},
      // A descriptor that cannot be read is opened again by its name, as
      // /dev/stdin always was.
      {"standard input open for writing only", "$KANVEX - out.ZAU 0>>log.txt",
       {"first line\x1fsecond line", "third line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunSetup setup = in(dir.path());
    setup.environment = {{"KANVEX", binaryForShell()}};
    const RunResult r = runCommand({"/bin/sh", "-c", c.script}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, createdMessage(2));
    EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport(c.texts));
  }
}

// With standard input, output or error closed, the files of the run would
// take their descriptors: a report opened as descriptor 1 would take in the
// messages meant for the console. Each run leaves the report of the same
// run with its standard streams open, and its status. A count that cannot
// be shown (standard output closed) fails nothing.
TEST(StandardStreams, ClosedOnesAreNeverTakenByAFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX shell's redirections";
#endif
  const struct {
    const char* why;
    std::string arguments;
    std::string redirections;
  } cases[] = {
      {"input and output closed", "log.txt out.ZAU", "<&- >&-"},
      {"output closed", "log.txt out.ZAU", ">&-"},
      {"error closed", "log.txt out.ZAU", "2>&-"},
      {"input and error closed", "log.txt out.ZAU", "<&- 2>&-"},
      {"all three closed", "log.txt out.ZAU", "<&- >&- 2>&-"},
      {"a missing cut file, input and output closed", "log.txt out.ZAU /cnone.cut", "<&- >&-"},
      {"a missing split file, input and output closed", "log.txt out.ZAU /anone.art", "<&- >&-"},
      {"the log on standard input, output closed", "- out.ZAU", "< log.txt >&-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::string log;
    for (int i = 0; i < 800; ++i) log += "line " + std::to_string(i) + " of the log\r\n";
    writeFile(dir.file("log.txt"), log);
    RunSetup setup = in(dir.path());
    setup.environment = {{"KANVEX", binaryForShell()}};
    const RunResult open =
        runCommand({"/bin/sh", "-c", "$KANVEX " + c.arguments + " < log.txt > /dev/null"}, setup);
    const std::optional<std::string> expected = readFile(dir.file("out.ZAU"));
    ASSERT_TRUE(expected.has_value());
    std::remove(dir.file("out.ZAU").c_str());
    const RunResult closed =
        runCommand({"/bin/sh", "-c", "$KANVEX " + c.arguments + " " + c.redirections}, setup);
    EXPECT_EQ(closed.status, open.status);
    EXPECT_TRUE(readFile(dir.file("out.ZAU")) == expected)
        << "the report differs from the run's with its standard streams open";
  }
}

// `Kanvex - out.ZAU <&-`: a closed standard input is no log, not even an
// empty one.
TEST(StandardInput, ClosedStandardInputIsNoLog) {
  ScratchDir dir;
  RunSetup closed = in(dir.path());
  closed.closeInput = true;
#ifdef _WIN32
  const char* const names[] = {"-"};  // "/dev/stdin" is an option there
#else
  const char* const names[] = {"-", "/dev/stdin"};
#endif
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const RunResult r = runBinary({name, "out.ZAU"}, closed);
    EXPECT_EQ(r.output, sjis("LogFile:") + name + sjis("がオープンできません\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(dir.file("out.ZAU")));
  }
}

// `ls *.log | while read f; do Kanvex "$f"; done`: each run leaves the loop's
// input alone, so every log gets its report.
TEST(StandardInput, ShellLoopOverLogsConvertsEveryOne) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX shell's loop";
#endif
  ScratchDir dir;
  for (const char* name : {"a", "b", "c"}) {
    writeFile(dir.file(std::string(name) + ".log"), std::string(name) + " line\r\n");
  }
  RunSetup setup = in(dir.path());
  setup.environment = {{"KANVEX", binaryForShell()}};
  const RunResult r = runCommand(
      {"/bin/sh", "-c", "ls *.log | while read f; do $KANVEX \"$f\" >/dev/null || exit 9; done"},
      setup);
  EXPECT_EQ(r.status, 0);
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readFile(dir.file(std::string(name) + ".ZAU")),
              zauReport({std::string(name) + " line"}));
  }
}

TEST(StandardInput, DashIsTheLogOnlyInTheLogsPlace) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string output;
    int status;
    std::string report;  // the file that holds the report, or "" for none
  } cases[] = {
      {"the report must be named", {"-"}, sjis("ﾚﾎﾟｰﾄﾌｧｲﾙ名が自動生成できません\n"), 1, ""},
      {"the report must be named, also after options", {"/n", "-", "/x"},
       sjis("ﾚﾎﾟｰﾄﾌｧｲﾙ名が自動生成できません\n"), 1, ""},
      {"after the log, - is an ignored argument", {"log.txt", "-", "out.ZAU"}, createdMessage(1),
       0, "out.ZAU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "abc\r\n");
    RunSetup setup = in(dir.path());
    setup.input = "piped\r\n";
    const RunResult r = runBinary(c.args, setup);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    if (!c.report.empty()) {
      EXPECT_EQ(readFile(dir.file(c.report)), zauReport({"abc"}));
    }
    EXPECT_FALSE(exists(dir.file("-.ZAU")));
  }
}

}  // namespace
