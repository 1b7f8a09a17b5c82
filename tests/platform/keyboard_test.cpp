#include "platform/keyboard.h"
#include "platform/platform_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

// Longer than the spacing between two polls, whatever the clock's grain.
void waitPastPollSpacing() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// One answer of the keyboard as text: the key read after keyboardHit, or
// "none" when keyboardHit said no.
std::string hitAndRead() {
  if (!keyboardHit()) return "none";
  return std::to_string(keyboardRead());
}

// Reads from fd until end of data or until timeoutMs pass without a byte.
std::string readAll(int fd, int timeoutMs = 5000) {
  std::string bytes;
  for (;;) {
    struct pollfd request {fd, POLLIN, 0};
    if (poll(&request, 1, timeoutMs) <= 0) break;
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Waits for child to end, killing it after 5 seconds; its wait status.
int waitForChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

// Runs body in a child process without a controlling terminal whose standard
// input is stdinFd (closed when -1) and returns the text body produced. The keyboard state of this process
// is never touched, so each child starts afresh.
std::string runWithStdin(int stdinFd, const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) return "<pipe failed>";
  pid_t child = fork();
  if (child < 0) return "<fork failed>";
  if (child == 0) {
    close(report[0]);
    setsid();  // no controlling terminal: standard input is the only candidate
    if (stdinFd < 0) {
      close(STDIN_FILENO);
    } else if (dup2(stdinFd, STDIN_FILENO) < 0) {
      _exit(2);
    }
    std::string text = body();
    if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
    _exit(0);
  }
  close(report[1]);
  std::string text = readAll(report[0]);
  close(report[0]);
  int status = waitForChild(child);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

// A pipe whose read end holds bytes; the write end is closed unless keepOpen.
struct FilledPipe {
  int readEnd = -1;
  int writeEnd = -1;
  FilledPipe(const std::string& bytes, bool keepOpen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    readEnd = fds[0];
    writeEnd = fds[1];
    if (write(writeEnd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      close(readEnd);
      readEnd = -1;
    }
    if (!keepOpen) {
      close(writeEnd);
      writeEnd = -1;
    }
  }
  ~FilledPipe() {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
  }
};

// A regular file holding bytes, opened for reading.
struct FilledFile {
  int fd = -1;
  explicit FilledFile(const std::string& bytes) {
    char name[] = "/tmp/kanvex-keys-XXXXXX";
    int writeFd = mkstemp(name);
    if (writeFd < 0) return;
    bool written = write(writeFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(writeFd);
    if (written) fd = open(name, O_RDONLY);
    unlink(name);
  }
  ~FilledFile() {
    if (fd >= 0) close(fd);
  }
};

// What is left to read on fd, without waiting.
std::string waitingBytes(int fd) {
  std::string bytes;
  struct pollfd request {fd, POLLIN, 0};
  char buffer[256];
  while (poll(&request, 1, 0) == 1 && (request.revents & POLLIN) != 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

TEST(KeyboardStdin, PipesFilesAndAClosedInputAreNoKeyboard) {
  FilledPipe escapePipe("\x1b" "ab", false);
  FilledPipe openPipe("\x1b", true);
  FilledFile escapeFile("\x1b" "ab");
  int devNull = open("/dev/null", O_RDONLY);
  ASSERT_GE(escapePipe.readEnd, 0);
  ASSERT_GE(openPipe.readEnd, 0);
  ASSERT_GE(escapeFile.fd, 0);
  ASSERT_GE(devNull, 0);

  const struct {
    const char* why;
    int fd;
    const char* left;  // what standard input still holds after the polls
  } cases[] = {
      {"pipe holding Escape", escapePipe.readEnd, "\x1b" "ab"},
      {"pipe holding Escape, writer still there", openPipe.readEnd, "\x1b"},
      {"regular file starting with Escape", escapeFile.fd, "\x1b" "ab"},
      {"/dev/null", devNull, ""},
      {"standard input closed", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(runWithStdin(c.fd, [] {
                keyboardChooseSource(false);
                keyboardBegin();
                std::string seen;
                for (int i = 0; i < 3; ++i) {
                  seen += hitAndRead() + " ";
                  waitPastPollSpacing();
                }
                seen += std::to_string(keyboardRead());
                keyboardEnd();
                return seen + "|" + waitingBytes(STDIN_FILENO);
              }),
              std::string("none none none -1|") + c.left);
  }
  close(devNull);
}

// A pseudo-terminal: the master side plays the user, the slave side is the
// child's standard input. slaveFd is kept here to read the settings after the
// child is gone.
class KeyboardTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const char* name = ptsname(master);
    ASSERT_NE(name, nullptr);
    slaveName = name;
    slaveFd = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slaveFd, 0);
    struct termios settings;
    ASSERT_EQ(tcgetattr(slaveFd, &settings), 0);
    settings.c_lflag |= ECHO | ICANON | ISIG;
    ASSERT_EQ(tcsetattr(slaveFd, TCSANOW, &settings), 0);
  }
  void TearDown() override {
    if (slaveFd >= 0) close(slaveFd);
    if (master >= 0) close(master);
  }

  tcflag_t localFlags() {
    struct termios settings {};
    if (tcgetattr(slaveFd, &settings) != 0) return 0;
    return settings.c_lflag & (ECHO | ICANON | ISIG);
  }

  // Runs a child in a session of its own with this terminal as its
  // controlling terminal and stdinFd (or, when -1, the terminal) as its
  // standard input. The child calls prepare; then the test notes the
  // terminal's flags in flagsWhileRunning, types typed, and after a pause the
  // child runs body, whose text is returned.
  std::string runInSession(int stdinFd, const std::function<void()>& prepare,
                           const std::string& typed, const std::function<std::string()>& body,
                           tcflag_t* flagsWhileRunning) {
    int report[2];
    int go[2];
    if (pipe(report) != 0 || pipe(go) != 0) return "<pipe failed>";
    pid_t child = fork();
    if (child < 0) return "<fork failed>";
    if (child == 0) {
      close(report[0]);
      close(go[1]);
      setsid();
      int terminal = open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
      if (terminal < 0 || dup2(stdinFd >= 0 ? stdinFd : terminal, STDIN_FILENO) < 0) _exit(2);
      prepare();
      if (write(report[1], "R", 1) != 1) _exit(3);
      char order;
      if (read(go[0], &order, 1) != 1) _exit(4);
      std::string text = body();
      keyboardEnd();
      if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
      _exit(0);
    }
    close(report[1]);
    close(go[0]);
    char ready = 0;
    struct pollfd request {report[0], POLLIN, 0};
    std::string text = "<child not ready>";
    if (poll(&request, 1, 5000) == 1 && read(report[0], &ready, 1) == 1 && ready == 'R') {
      *flagsWhileRunning = localFlags();
      if (write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (write(go[1], "G", 1) == 1) text = readAll(report[0]);
      }
    }
    waitForChild(child);
    close(report[0]);
    close(go[1]);
    tcflush(slaveFd, TCIOFLUSH);
    return text;
  }

  int master = -1;
  int slaveFd = -1;
  std::string slaveName;
};

// Keys typed until none is waiting, then "|" and what standard input holds.
std::string keysThenInput() {
  std::string keys;
  for (int i = 0; i < 10; ++i) {
    waitPastPollSpacing();
    if (!keyboardHit()) break;
    keys += std::to_string(keyboardRead()) + " ";
  }
  return keys + "|" + waitingBytes(STDIN_FILENO);
}

// `producer | Kanvex ...`: standard input is a pipe, the keys come from the
// controlling terminal, and the pipe's bytes stay data.
TEST_F(KeyboardTerminalTest, KeysFromTheControllingTerminalBesideAPipe) {
  FilledPipe log("\x1b" "log", true);
  ASSERT_GE(log.readEnd, 0);
  tcflag_t flags = 0;
  const std::string seen = runInSession(
      log.readEnd, [] { keyboardChooseSource(false); keyboardBegin(); }, "a\x1b", keysThenInput,
      &flags);
  EXPECT_EQ(flags, ISIG) << "echo and line buffering off on the controlling terminal";
  EXPECT_EQ(seen, "97 27 |\x1b" "log");
  EXPECT_EQ(localFlags(), ECHO | ICANON | ISIG) << "settings given back";
}

// `Kanvex - out.ZAU` typed at a terminal: the terminal is the log, so it is
// left as it is and nothing typed is taken for a key.
TEST_F(KeyboardTerminalTest, TerminalThatIsTheLogGivesNoKeys) {
  tcflag_t flags = 0;
  const std::string seen = runInSession(
      -1, [] { keyboardChooseSource(true); keyboardBegin(); }, "x\x1b\n",
      [] {
        std::string keys = keysThenInput();
        return keys;
      },
      &flags);
  EXPECT_EQ(flags, ECHO | ICANON | ISIG) << "the terminal left in line mode";
  EXPECT_EQ(seen, "|x\x1b\n") << "the typed line is still there for the log";
}

TEST_F(KeyboardTerminalTest, PollsAreSpacedAfterTheFirst) {
  tcflag_t flags = 0;
  const std::string seen = runInSession(
      -1, [] { keyboardBegin(); }, std::string(200, 'k'),
      [] {
        // Keys are waiting throughout; a hit that answers no shows a skipped poll.
        if (!keyboardHit()) return std::string("first poll skipped");
        keyboardRead();
        int skipped = 0;
        for (int i = 0; i < 100; ++i) {
          if (keyboardHit()) {
            keyboardRead();
          } else {
            ++skipped;
          }
        }
        waitPastPollSpacing();
        std::string answer = skipped > 0 ? "spaced" : "every call polled";
        return answer + (keyboardHit() ? " then asked" : " then never asked");
      },
      &flags);
  EXPECT_EQ(seen, "spaced then asked");
}

enum class Ending { KeyboardEnd, Exit, CtrlC, Terminate, HangUp, Quit };

TEST_F(KeyboardTerminalTest, SettingsHoldForTheRunAndComeBackOnEveryWayOut) {
  const struct {
    const char* why;
    Ending ending;
    int signalNumber;  // 0 when the child exits normally
  } cases[] = {
      {"keyboardEnd", Ending::KeyboardEnd, 0},
      {"exit without keyboardEnd", Ending::Exit, 0},
      {"Ctrl-C typed on the terminal", Ending::CtrlC, SIGINT},
      {"SIGTERM", Ending::Terminate, SIGTERM},
      {"SIGHUP", Ending::HangUp, SIGHUP},
      {"SIGQUIT", Ending::Quit, SIGQUIT},
  };
  const tcflag_t userSettings = ECHO | ICANON | ISIG;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(localFlags(), userSettings);
    int report[2];
    int go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A session of its own, with the terminal as its controlling terminal.
      close(report[0]);
      close(go[1]);
      setsid();
      int terminal = open(slaveName.c_str(), O_RDWR);
      if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0) _exit(2);
      // Default actions, whatever the test runner left, and no core file.
      for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(signalNumber, SIG_DFL);
      struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      keyboardBegin();
      keyboardBegin();  // a second call must not save the changed settings
      if (write(report[1], "R", 1) != 1) _exit(3);
      // The key typed by the user arrives without Enter.
      std::string key = "none";
      for (int i = 0; i < 2000 && key == "none"; ++i) {
        key = hitAndRead();
        if (key == "none") std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (write(report[1], key.data(), key.size()) != static_cast<ssize_t>(key.size())) _exit(3);
      close(report[1]);
      char order;
      if (read(go[0], &order, 1) != 1) _exit(4);
      if (order == 'E') keyboardEnd();
      if (order == 'E' || order == 'X') exit(0);
      for (;;) pause();  // waits for its signal
    }
    close(report[1]);
    close(go[0]);
    char ready = 0;
    struct pollfd request {report[0], POLLIN, 0};
    bool started = poll(&request, 1, 5000) == 1 && read(report[0], &ready, 1) == 1 && ready == 'R';
    EXPECT_TRUE(started);
    if (started) {
      EXPECT_EQ(localFlags(), ISIG) << "echo and line buffering off, Ctrl-C kept";
      EXPECT_EQ(write(master, "\x1b", 1), 1);
    }
    EXPECT_EQ(readAll(report[0]), "27");

    char order = c.ending == Ending::KeyboardEnd ? 'E' : c.ending == Ending::Exit ? 'X' : 'S';
    EXPECT_EQ(write(go[1], &order, 1), 1);
    if (c.ending == Ending::CtrlC) {
      EXPECT_EQ(write(master, "\x03", 1), 1);
    } else if (c.signalNumber != 0) {
      kill(child, c.signalNumber);
    }
    int status = waitForChild(child);
    if (c.signalNumber == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
    }
    EXPECT_EQ(localFlags(), userSettings) << "settings given back";
    close(report[0]);
    close(go[1]);
    // Leave the user settings in place for the next case, whatever happened.
    struct termios settings;
    ASSERT_EQ(tcgetattr(slaveFd, &settings), 0);
    settings.c_lflag |= userSettings;
    ASSERT_EQ(tcsetattr(slaveFd, TCSANOW, &settings), 0);
    tcflush(slaveFd, TCIOFLUSH);
  }
}

}  // namespace

namespace {

TEST_F(KeyboardTerminalTest, CursorKeysAreNotEscape) {
  const struct {
    const char* why;
    std::string typed;
    std::string keys;  // the keys read, then "|" once nothing more is waiting
  } cases[] = {
      {"a cursor key", "\x1b[A", "0 |"},
      {"a function key with parameters", "\x1b[15~", "0 |"},
      {"an application-mode cursor key", "\x1bOB", "0 |"},
      {"a lone Escape", "\x1b", "27 |"},
      {"Escape followed by another key", "\x1bx", "27 120 |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    tcflag_t flags = 0;
    const std::string keys =
        runInSession(-1, [] { keyboardBegin(); }, c.typed, keysThenInput, &flags);
    EXPECT_EQ(keys, c.keys);
  }
}

}  // namespace
