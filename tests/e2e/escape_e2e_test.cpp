// Escape pressed while Kanvex runs, on the terminal that is standard input or
// on the controlling terminal while standard input is a pipe: the run ends
// with its message, keeps the records written so far and leaves the terminal
// as it found it. Bytes of a pipe or a file are never keys.
#include <gtest/gtest.h>

#include <termios.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/live_support.h"

namespace {

const std::string kAborted = sjis("中止しました\n");

TEST(Escape, MidRunKeepsTheRecordsWrittenSoFar) {
  ASSERT_EQ(firstBlock().size(), 60000u);
  std::vector<std::string> written;
  for (int n = 1; n < kFirstBlockLines; ++n) written.push_back(messageLine(n));
  const std::string expected = zauReport(written);
  const std::string withoutEnd = expected.substr(0, expected.size() - 1);

  for (const Keyboard keyboard : {Keyboard::terminal, Keyboard::controllingTerminal}) {
    SCOPED_TRACE(nameOf(keyboard));
    ScratchDir dir;
    LogFeed log(dir.file("log.fifo"));
    LiveRun run({"log.fifo", "out.ZAU"}, dir.path(), keyboard);
    ASSERT_TRUE(log.open());
    // A block and the start of a line, then the writer pauses.
    ASSERT_TRUE(log.write(firstBlock() + "12:00 half a li"));
    ASSERT_TRUE(run.waitUntilReading(log));
    EXPECT_EQ(run.settings().c_lflag & (ECHO | ICANON), 0u) << "no echo, no line buffering";
    ASSERT_TRUE(run.type("x\x1b"));
    // The writer pauses with the pipe open: Escape is seen while the read
    // of the next block waits, not only when data or the end arrives.
    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.output(), kAborted);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), withoutEnd) << "the records so far, no 0x1A";
    EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
  }
}

TEST(Escape, TypedBeforeTheFirstLineEndsTheRunBeforeTheFirstRecord) {
  const struct {
    const char* why;
    std::string log;
    std::string keys;
  } cases[] = {
      {"Escape alone, seen at the first line", "a\r\n\x0c" "b\r\n", "\x1b"},
      // Regression: after one key, the next poll waited for the poll spacing,
      // so an Escape typed right after another key was missed by a short run.
      {"Escape after other keys in one burst", "a\r\nb\r\n", "xy\x1b"},
  };
  for (const Keyboard keyboard : {Keyboard::terminal, Keyboard::controllingTerminal}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(nameOf(keyboard));
      SCOPED_TRACE(c.why);
      ScratchDir dir;
      LogFeed log(dir.file("log.fifo"));
      LiveRun run({"log.fifo", "out.ZAU"}, dir.path(), keyboard);
      // Typed while the terminal still edits lines: the keys wait there and
      // are there to be read once the run has taken the terminal.
      ASSERT_TRUE(run.type(c.keys, true));
      ASSERT_TRUE(log.open());
      ASSERT_TRUE(log.write(c.log));
      log.close();
      EXPECT_EQ(run.finish(), 1);
      // The terminal echoed the keys typed before the run took it.
      EXPECT_TRUE(endsWith(run.output(), kAborted)) << run.output();
      EXPECT_EQ(readFile(dir.file("out.ZAU")), zauHeader());
      EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
    }
  }
}

// `printf '\033' | Kanvex log.txt out.ZAU` and `Kanvex log.txt out.ZAU < keys`:
// with no terminal to type on, nothing ends the run but its end.
TEST(Escape, BytesOfAPipeOrAFileAreNoKeys) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n\x0c" "b\r\n");
  writeFile(dir.file("keys"), "\x1b\x1b\x1b");
  RunSetup piped = in(dir.path());
  piped.input = "xy\x1b";
  RunSetup file = in(dir.path());
  file.environment = {{"KANVEX", binaryForShell()}};
  RunSetup closed = in(dir.path());
  closed.closeInput = true;
  const struct {
    const char* why;
    std::vector<std::string> argv;
    RunSetup setup;
  } cases[] = {
      {"Escape on a pipe", binaryCommand({"log.txt", "out.ZAU"}), piped},
      {"Escape in a file", {"/bin/sh", "-c", "$KANVEX log.txt out.ZAU < keys"}, file},
      {"standard input closed", binaryCommand({"log.txt", "out.ZAU"}), closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const RunResult r = runCommand(c.argv, c.setup);
    EXPECT_EQ(r.output, createdMessage(2));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport({"a", "b"}));
  }
}

}  // namespace
