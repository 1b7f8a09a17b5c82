// Signals that end Kanvex in the middle of a run, typed on a terminal or sent
// with the keyboard on a pipe: the process ends by the signal itself, the
// terminal is restored, the control files stay as they were and only whole
// blocks of the report reach the disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/live_support.h"

namespace {

TEST(Signals, MidRunEndTheProcessAndRestoreTheTerminal) {
  const struct {
    const char* why;
    Keyboard keyboard;
    int signal;
    bool typed;  // Ctrl-C typed on the terminal rather than sent
  } cases[] = {
      {"Ctrl-C on the terminal", Keyboard::terminal, SIGINT, true},
      {"SIGTERM with a terminal", Keyboard::terminal, SIGTERM, false},
      {"SIGHUP with a terminal", Keyboard::terminal, SIGHUP, false},
      {"SIGINT with a pipe", Keyboard::pipe, SIGINT, false},
      {"SIGTERM with a pipe", Keyboard::pipe, SIGTERM, false},
  };
  std::vector<std::string> all;
  for (int n = 1; n <= kFirstBlockLines; ++n) all.push_back(messageLine(n));
  all.push_back("one more");
  all.push_back("two more");
  const std::string complete = zauReport(all);
  const std::string cut = "never listed\r\n";
  const std::string art = "never matched\r\n";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("ctl.cut"), cut);
    writeFile(dir.file("ctl.art"), art);
    LogFeed log(dir.file("log.fifo"));
    LiveRun run({"log.fifo", "out.ZAU", "/cctl.cut", "/actl.art"}, dir.path(), c.keyboard);
    ASSERT_TRUE(log.open());
    ASSERT_TRUE(log.write(firstBlock()));
    ASSERT_TRUE(run.waitUntilReading(log));
    if (c.keyboard == Keyboard::terminal) {
      ASSERT_EQ(run.settings().c_lflag & (ECHO | ICANON), 0u) << "the run changed the terminal";
    }
    if (c.typed) {
      ASSERT_TRUE(run.type("\x03", true));
    } else {
      run.send(c.signal);
    }

    EXPECT_EQ(run.finish(), 128 + c.signal) << "ended by the signal itself";
    EXPECT_EQ(run.output(), "");
    if (c.keyboard == Keyboard::terminal) {
      EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
    }
    EXPECT_EQ(readFile(dir.file("ctl.cut")), cut);
    EXPECT_EQ(readFile(dir.file("ctl.art")), art);
    const std::string report = readFile(dir.file("out.ZAU")).value_or("<none>");
    EXPECT_TRUE(startsWith(complete, report)) << "only whole blocks of the report reached the disk";
    EXPECT_LT(report.size(), complete.size());
  }
}

// Every signal whose default action ends the process gives the terminal
// back before it does, on the terminal that is standard input and on the
// controlling terminal read beside a pipe. SIGPIPE and SIGXFSZ may instead be
// kept from ending the run (its writes report their own failures); the
// terminal is given back all the same.
TEST(Signals, EveryEndingSignalRestoresTheTerminal) {
  const struct {
    const char* why;
    int signal;
    Keyboard keyboard;
    bool mayGoOn;  // the run may keep this signal from ending it
  } cases[] = {
      {"SIGALRM", SIGALRM, Keyboard::terminal, false},
      {"SIGUSR1", SIGUSR1, Keyboard::terminal, false},
      {"SIGUSR2", SIGUSR2, Keyboard::terminal, false},
      {"SIGXCPU", SIGXCPU, Keyboard::terminal, false},
      {"SIGVTALRM", SIGVTALRM, Keyboard::terminal, false},
      {"SIGPROF", SIGPROF, Keyboard::terminal, false},
      {"SIGABRT", SIGABRT, Keyboard::terminal, false},
      {"a real-time signal", SIGRTMIN + 3, Keyboard::terminal, false},
      {"SIGPIPE", SIGPIPE, Keyboard::terminal, true},
      {"SIGXFSZ", SIGXFSZ, Keyboard::terminal, true},
      {"SIGTERM, keys from the controlling terminal", SIGTERM, Keyboard::controllingTerminal, false},
      {"SIGUSR1, keys from the controlling terminal", SIGUSR1, Keyboard::controllingTerminal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    LogFeed log(dir.file("log.fifo"));
    LiveRun run({"log.fifo", "out.ZAU"}, dir.path(), c.keyboard);
    ASSERT_TRUE(log.open());
    ASSERT_TRUE(log.write(firstBlock()));
    ASSERT_TRUE(run.waitUntilReading(log));
    ASSERT_EQ(run.settings().c_lflag & (ECHO | ICANON), 0u) << "the run changed the terminal";
    run.send(c.signal);
    if (c.mayGoOn) {
      log.write(secondBlock());
      log.close();
      const int status = run.finish();
      EXPECT_TRUE(status == 128 + c.signal || status == 0) << "status " << status;
    } else {
      EXPECT_EQ(run.finish(), 128 + c.signal) << "ended by the signal itself";
    }
    EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
  }
}

// A signal the caller ignores (nohup, a shell's trap '' USR1) stays ignored.
TEST(Signals, OneTheCallerIgnoresLeavesTheRunGoing) {
  ScratchDir dir;
  LogFeed log(dir.file("log.fifo"));
  LiveRun run({"log.fifo", "out.ZAU"}, dir.path(), Keyboard::terminal, {SIGUSR1, SIGHUP});
  ASSERT_TRUE(log.open());
  ASSERT_TRUE(log.write(firstBlock()));
  ASSERT_TRUE(run.waitUntilReading(log));
  run.send(SIGUSR1);
  run.send(SIGHUP);
  ASSERT_TRUE(log.write(secondBlock()));
  log.close();
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(run.output(), createdMessage(kFirstBlockLines + 2));
  EXPECT_TRUE(sameSettings(run.settings(), run.settingsBefore())) << "terminal restored";
}

}  // namespace
