// Escape pressed while Kanvex runs, from a pipe and from a real terminal: the
// run ends with its message, keeps the records written so far and leaves the
// terminal as it found it; other keys and a closed input change nothing.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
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

  for (const Keyboard keyboard : {Keyboard::pipe, Keyboard::terminal}) {
    SCOPED_TRACE(nameOf(keyboard));
    ScratchDir dir;
    LogFeed log(dir.file("log.fifo"));
    LiveRun run({"log.fifo", "out.ZAU"}, dir.path(), keyboard);
    ASSERT_TRUE(log.open());
    ASSERT_TRUE(log.write(firstBlock()));
    ASSERT_TRUE(run.waitUntilReading(log));
    if (keyboard == Keyboard::terminal) {
      EXPECT_EQ(run.settings().c_lflag & (ECHO | ICANON), 0u) << "no echo, no line buffering";
    }
    ASSERT_TRUE(run.type("x\x1b"));
    // Later polls of the keyboard are spaced a few milliseconds apart: wait
    // longer than that, so the first line of the next block is polled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(log.write(secondBlock()));
    log.close();

    EXPECT_EQ(run.finish(), 1);
    EXPECT_EQ(run.output(), kAborted);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), withoutEnd) << "the records so far, no 0x1A";
    if (keyboard == Keyboard::terminal) {
      EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
    }
  }
}

TEST(Escape, FromAPipeEndsTheRunBeforeTheFirstRecord) {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), c.log);
    RunSetup setup = in(dir.path());
    setup.input = c.keys;
    const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
    EXPECT_EQ(r.output, kAborted);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), zauHeader());
  }
}

TEST(Escape, OtherKeysAndAClosedInputDoNotAbort) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n");
  RunSetup keys = in(dir.path());
  keys.input = "xyz";
  RunSetup closed = in(dir.path());
  closed.closeInput = true;
  for (const RunSetup& setup : {keys, closed}) {
    const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport({"a"}));
  }
}

}  // namespace
