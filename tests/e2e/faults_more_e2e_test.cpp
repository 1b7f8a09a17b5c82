// Faults from outside while Kanvex runs: aborts and signals in the middle of
// a run, from a pipe and from a real terminal; write, close and read errors
// injected into the real binary with strace; reports that must stay as they
// were; and bad bytes at the edges of lines, pieces and blocks. Every case
// checks the message, the exit status and what is left on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kZauHeader =
    sjis("\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\r\n"
         "\"T\",\"シークレット\",\"ファイル名\",\"自由帳内容\",\"印字形式\",\"分類コード\"\r\n");
const std::string kAborted = sjis("中止しました\n");
const std::string kWriteError = "kelbra:write error\n";
const std::string kReadError = "kelbra:read error\n";

std::string zau(const std::string& mem1) { return "\"D\",\" \",,\"" + mem1 + sjis("\",,\"　\"\r\n"); }

std::string created(long count) {
  return std::to_string(count) + sjis("件のレポートを作成しました\n");
}

// A ZAU report file holding these record texts, complete with its end byte.
std::string zauReport(const std::vector<std::string>& texts) {
  std::string report = kZauHeader;
  for (const std::string& text : texts) report += zau(text);
  return report + "\x1a";
}

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool startsWith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// The leading bytes of a report on disk that hold its first memoryBytes bytes
// in memory form (a CR LF pair is one byte there).
std::string diskPrefix(const std::string& disk, std::size_t memoryBytes) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < memoryBytes && at < disk.size(); ++n) {
    at += (disk[at] == '\r' && at + 1 < disk.size() && disk[at + 1] == '\n') ? 2 : 1;
  }
  return disk.substr(0, at);
}

std::size_t memorySize(const std::string& disk) {
  std::size_t pairs = 0;
  for (std::size_t at = disk.find("\r\n"); at != std::string::npos; at = disk.find("\r\n", at + 2)) {
    ++pairs;
  }
  return disk.size() - pairs;
}

int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// In a child about to run the program: the signals a user's shell leaves at
// their defaults, whatever this test process inherited (a test started in the
// background by a shell ignores SIGINT, and the program keeps an ignored
// signal ignored).
void defaultSignals() {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    ::signal(signalNumber, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void setupFailure(const char* what) {
  std::perror(what);
  std::abort();
}

// ---------------------------------------------------------------------------
// A run that the test steers while it goes on.

// The log as a named pipe: the test hands the program the log block by block,
// so it knows where the run stands when it presses a key or sends a signal.
class LogFeed {
 public:
  explicit LogFeed(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) setupFailure("mkfifo");
  }
  ~LogFeed() { close(); }

  // Opens the writing end once the program has opened the reading end.
  bool open() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) return fcntl(fd_, F_SETFL, 0) == 0;
      if (errno != ENXIO) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  bool write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  // True once the program has taken every byte written so far.
  bool drained() const {
    int waiting = 0;
    return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

enum class Keyboard { pipe, terminal };

const char* nameOf(Keyboard keyboard) { return keyboard == Keyboard::pipe ? "pipe" : "terminal"; }

// Kanvex started with its standard input on a pipe, or with standard input
// and output on a new pseudo-terminal that is its controlling terminal (in a
// session of its own, in the foreground). The terminal starts in its usual
// cooked mode, with output passed through unchanged. Locale variables are
// removed, so messages are the Shift-JIS bytes.
class LiveRun {
 public:
  LiveRun(const std::vector<std::string>& args, const std::string& directory, Keyboard keyboard)
      : keyboard_(keyboard) {
    ::signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end the test
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    if (keyboard == Keyboard::terminal) {
      keys_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (keys_ < 0 || grantpt(keys_) != 0 || unlockpt(keys_) != 0) setupFailure("posix_openpt");
      const char* name = ptsname(keys_);
      terminal_ = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios settings;
      if (terminal_ < 0 || tcgetattr(terminal_, &settings) != 0) setupFailure("terminal");
      settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
      settings.c_lflag |= ECHO | ICANON | ISIG;
      if (tcsetattr(terminal_, TCSANOW, &settings) != 0) setupFailure("tcsetattr");
      before_ = settings;
      output_ = keys_;
    } else {
      if (pipe2(output, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) setupFailure("pipe");
      keys_ = input[1];
      output_ = output[0];
    }

    const std::string binary = binaryPath();
    std::vector<char*> argv = execArguments(binary, args);

    pid_ = fork();
    if (pid_ < 0) setupFailure("fork");
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      for (const char* variable : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"}) unsetenv(variable);
      defaultSignals();
      if (keyboard == Keyboard::terminal) {
        setsid();
        if (ioctl(terminal_, TIOCSCTTY, 0) != 0) _exit(125);
        dup2(terminal_, 0);
        dup2(terminal_, 1);
      } else {
        dup2(input[0], 0);
        dup2(output[1], 1);
      }
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    if (keyboard == Keyboard::pipe) {
      ::close(input[0]);
      ::close(output[1]);
    }
  }

  ~LiveRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (keyboard_ == Keyboard::pipe && output_ >= 0) ::close(output_);
    if (keys_ >= 0) ::close(keys_);
    if (terminal_ >= 0) ::close(terminal_);
  }

  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Presses keys and, unless they are a signal key such as Ctrl-C, waits
  // until the program could read them.
  bool type(const std::string& keys, bool signalKey = false) {
    if (::write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
    if (keyboard_ == Keyboard::pipe || signalKey) return true;
    // A terminal hands typed bytes on a little later.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      int waiting = 0;
      if (ioctl(terminal_, FIONREAD, &waiting) == 0 && waiting >= static_cast<int>(keys.size())) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits until the program sits in a read system call, having taken all of
  // the log fed so far (no other read happens while no key is waiting).
  bool waitUntilReading(const LogFeed& log) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    const std::string syscallFile = "/proc/" + std::to_string(pid_) + "/syscall";
    while (Clock::now() < deadline) {
      if (log.drained()) {
        std::FILE* f = std::fopen(syscallFile.c_str(), "r");
        if (f == nullptr) {
          // No way to look: give the program ample time instead.
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          return true;
        }
        long number = -1;
        const int got = std::fscanf(f, "%ld", &number);
        std::fclose(f);
        if (got == 1 && number == SYS_read) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void send(int signalNumber) { kill(pid_, signalNumber); }

  // The terminal's settings now.
  termios settings() const {
    termios now{};
    tcgetattr(terminal_, &now);
    return now;
  }
  const termios& settingsBefore() const { return before_; }

  // Waits for the end of the program (20 s at most) and collects its output.
  // Returns the exit status, or 128 + the signal that ended it.
  int finish() {
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char buffer[4096];
    while (!ended_) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        break;
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ended_ = true;
        break;
      }
      drain(buffer, sizeof buffer, 10);
    }
    // Whatever is still on its way.
    while (drain(buffer, sizeof buffer, 100)) {
    }
    return statusOf(status);
  }

  const std::string& output() const { return output_text_; }

 private:
  bool drain(char* buffer, std::size_t size, int waitMs) {
    pollfd fd = {output_, POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0 || (fd.revents & POLLIN) == 0) return false;
    const ssize_t got = read(output_, buffer, size);
    if (got <= 0) return false;
    output_text_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  Keyboard keyboard_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int keys_ = -1;      // pipe write end, or the terminal's master side
  int terminal_ = -1;  // the terminal's slave side (terminal only)
  int output_ = -1;    // where the program's standard output is read
  termios before_{};
  std::string output_text_;
};

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

// The first 60000 bytes of the log, one block of the stream layer: 3750 lines
// that each open a report of their own with a form feed. When the program
// waits for the next block, 3749 reports are written and the last one is in
// progress.
constexpr int kFirstBlockLines = 3750;

std::string messageLine(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "message %05d", n);
  return text;
}

std::string firstBlock() {
  std::string block;
  for (int n = 1; n <= kFirstBlockLines; ++n) block += "\f" + messageLine(n) + "\r\n";
  return block;
}

std::string secondBlock() { return "\fone more\r\n\ftwo more\r\n"; }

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

// Regression: after one key, the next poll waited for the poll spacing, so an
// Escape typed right after another key was missed by a short run.
TEST(Escape, AfterOtherKeysInOneBurst) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\nb\r\n");
  RunSetup setup = in(dir.path());
  setup.input = "xy\x1b";
  const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
  EXPECT_EQ(r.output, kAborted);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), kZauHeader);
}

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

// ---------------------------------------------------------------------------
// System faults injected with strace into the real binary.

struct Outcome {
  std::string output;
  int status = -1;
};

// Runs argv (argv[0] a full path) in directory with standard input from
// /dev/null and these variables set; standard error goes where the test's
// goes. whileRunning, when given, is called with the child's pid once it
// runs. Returns standard output and the status.
Outcome runProgram(const std::vector<std::string>& args, const std::string& directory,
                   const std::map<std::string, std::string>& environment = {},
                   const std::function<void(pid_t)>& whileRunning = {}) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) setupFailure("pipe");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) setupFailure("fork");
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    defaultSignals();
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(output[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  if (whileRunning) whileRunning(pid);
  Outcome outcome;
  char buffer[4096];
  ssize_t got;
  while ((got = read(output[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(output[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = statusOf(status);
  return outcome;
}

// strace when it is installed and may trace here, else empty.
const std::string& usableStrace() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string candidate = dirs.substr(start, end - start) + "/strace";
      if (access(candidate.c_str(), X_OK) == 0 &&
          runProgram({candidate, "-o", "/dev/null", "/bin/true"}, "/").status == 0) {
        return candidate;
      }
      start = end + 1;
    }
    return std::string();
  }();
  return found;
}

class InjectedFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (usableStrace().empty()) {
      GTEST_SKIP() << "strace is missing or may not trace processes here (ptrace refused)";
    }
    where_ = fs::canonical(dir_.path()).string();
  }

  // Runs Kanvex under strace, failing or signalling the when-th call of
  // syscall among those that touch the file `target` of the scratch
  // directory: `action` is "error=ENOSPC", "signal=SIGTERM" and the like.
  Outcome runInjected(const std::string& syscall, const std::string& action, int when,
                      const std::string& target, const std::vector<std::string>& args) {
    // -f: the reads and writes of a file may come from the program's
    // background threads.
    std::vector<std::string> argv = {usableStrace(), "-f", "-o", where_ + "/trace.txt",
                                     "-P", where_ + "/" + target,
                                     "-e", "trace=" + syscall,
                                     "-e", "inject=" + syscall + ":" + action + ":when=" +
                                               std::to_string(when),
                                     "--", binaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The leak checker of a sanitizer build refuses to run under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    return runProgram(argv, where_, {{"ASAN_OPTIONS", options}});
  }

  // Runs Kanvex under strace with the when-th read of the file `target` of
  // the scratch directory held for seconds, and sends the program the
  // signal while that read is held: to the process, as a user would, not to
  // the thread that reads (the program's own threads block every signal).
  Outcome runSignalledDuringRead(int when, const std::string& target, int signalNumber,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> argv = {usableStrace(), "-f", "-o", where_ + "/trace.txt",
                                     "-P", where_ + "/" + target,
                                     "-e", "trace=read",
                                     "-e", "inject=read:delay_enter=2000000:when=" +
                                               std::to_string(when),
                                     "--", binaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    held_ = false;
    return runProgram(argv, where_, {{"ASAN_OPTIONS", options}}, [&](pid_t tracer) {
      const pid_t program = programUnder(tracer);
      held_ = program > 0 && waitForHeldRead(program);
      if (program > 0) kill(program, signalNumber);
    });
  }

  // The child of strace that runs Kanvex (strace may start short-lived
  // children of its own first), or -1.
  static pid_t programUnder(pid_t tracer) {
    const std::string children =
        "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
    const std::string name = fs::path(binaryPath()).filename().string().substr(0, 15) + "\n";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::istringstream list(readFile(children).value_or(""));
      for (long pid; list >> pid;) {
        if (readFile("/proc/" + std::to_string(pid) + "/comm") == name) return static_cast<pid_t>(pid);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  // Waits until a thread of the program sits stopped at the entry of a read
  // (seen twice in a row, so not one of the short stops at every call).
  static bool waitForHeldRead(pid_t program) {
    const fs::path tasks = "/proc/" + std::to_string(program) + "/task";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string seenBefore;
    while (Clock::now() < deadline) {
      std::string seen;
      std::error_code error;
      for (const auto& task : fs::directory_iterator(tasks, error)) {
        const std::string syscall = readFile((task.path() / "syscall").string()).value_or("");
        const std::string stat = readFile((task.path() / "stat").string()).value_or("");
        const std::size_t state = stat.rfind(") ");
        if (syscall.rfind(std::to_string(SYS_read) + " ", 0) == 0 && state != std::string::npos &&
            stat.compare(state + 2, 1, "t") == 0) {
          seen = task.path().filename().string();
        }
      }
      if (!seen.empty() && seen == seenBefore) return true;
      seenBefore = seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The trace of the last injected run, for a failure message.
  std::string trace() const { return readFile(where_ + "/trace.txt").value_or(""); }

  ScratchDir dir_;
  std::string where_;
  // The last runSignalledDuringRead found the read held when it signalled.
  bool held_ = false;
};

// A log whose report takes three blocks of the stream layer: flushed when
// the 60000th and the 120000th byte are put, and the rest at the close.
std::string threeBlockLog() {
  std::string log;
  for (int n = 0; n < 5000; ++n) log += "line of the log number " + std::to_string(100000 + n) + "\r\n";
  return log;
}

TEST_F(InjectedFault, FailedWritesAndCloseAreAFailedRun) {
  writeFile(dir_.file("log.txt"), threeBlockLog());
  const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir_.path()));
  ASSERT_EQ(clean.status, 0);
  const std::string complete = readFile(dir_.file("full.ZAU")).value_or("");
  ASSERT_GT(memorySize(complete), 120000u);
  ASSERT_LE(memorySize(complete), 180000u);
  const std::string firstBlock = diskPrefix(complete, 60000);
  const std::string twoBlocks = diskPrefix(complete, 120000);

  // What a failed run leaves of the report.
  enum class Left { firstBlockLost, middleBlockLost, twoBlocks, everything };
  const struct {
    const char* why;
    const char* syscall;
    int when;
    Left left;
  } cases[] = {
      {"the first block", "write", 1, Left::firstBlockLost},
      {"a middle block", "write", 2, Left::middleBlockLost},
      {"the last block, written at the close", "write", 3, Left::twoBlocks},
      // Every byte was handed to the system before close reported the
      // failure; the run counts as failed and the end byte is taken back.
      {"the close of the report", "close", 1, Left::everything},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome r = runInjected(c.syscall, "error=ENOSPC", c.when, "out.ZAU", {"log.txt", "out.ZAU"});
    EXPECT_EQ(r.output, kWriteError) << "one message, no count\n" << trace();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir_.file("log.txt")), threeBlockLog());
    const std::string report = readFile(dir_.file("out.ZAU")).value_or("<none>");
    switch (c.left) {
      case Left::firstBlockLost:
        EXPECT_LT(report.size(), firstBlock.size());
        EXPECT_FALSE(startsWith(report, kZauHeader));
        EXPECT_FALSE(endsWith(report, "\x1a"));
        break;
      case Left::middleBlockLost:
        EXPECT_TRUE(startsWith(report, firstBlock));
        EXPECT_LT(report.size(), twoBlocks.size());
        EXPECT_FALSE(endsWith(report, "\x1a"));
        break;
      case Left::twoBlocks:
        EXPECT_EQ(report, twoBlocks) << "the blocks before, never the end byte";
        break;
      case Left::everything:
        EXPECT_EQ(report, complete.substr(0, complete.size() - 1)) << "all but the end byte";
        break;
    }
  }
}

TEST_F(InjectedFault, ReadErrorInTheLogOrAControlFile) {
  const std::string log = threeBlockLog();
  // 70000 bytes of comments before the patterns: the split-control file is
  // read in two blocks while its patterns are loaded.
  std::string art;
  while (art.size() < 70000) art += "; a comment line that the loader passes over\r\n";
  art += "never matched\r\n";
  writeFile(dir_.file("log.txt"), log);
  writeFile(dir_.file("ctl.art"), art);
  writeFile(dir_.file("ctl.cut"), "never listed\r\n");
  const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir_.path()));
  ASSERT_EQ(clean.status, 0);
  const std::string complete = readFile(dir_.file("full.ZAU")).value_or("");

  const struct {
    const char* why;
    const char* target;
    int when;
    bool someRecords;  // records before the failure stay; else the report is empty
  } cases[] = {
      {"the middle block of the log", "log.txt", 2, true},
      {"the second block of the split-control file", "ctl.art", 2, false},
      {"the cut file", "ctl.cut", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome r = runInjected("read", "error=EIO", c.when, c.target,
                                  {"log.txt", "out.ZAU", "/cctl.cut", "/actl.art"});
    EXPECT_EQ(r.output, kReadError) << "one message, no count\n" << trace();
    EXPECT_EQ(r.status, 1);
    const std::string report = readFile(dir_.file("out.ZAU")).value_or("<none>");
    if (c.someRecords) {
      EXPECT_GT(report.size(), kZauHeader.size());
      EXPECT_TRUE(startsWith(complete, report)) << "the records before the failure, as they were";
      EXPECT_LT(report.size(), complete.size());
    } else {
      EXPECT_EQ(report, "") << "nothing converted before the control files are loaded";
    }
    EXPECT_EQ(readFile(dir_.file("log.txt")), log);
    EXPECT_EQ(readFile(dir_.file("ctl.art")), art);
  }
}

TEST_F(InjectedFault, SignalDuringAReadEndsTheRunAndKeepsTheInputs) {
  const std::string log = threeBlockLog();
  writeFile(dir_.file("log.txt"), log);
  writeFile(dir_.file("ctl.cut"), "never listed\r\n");
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const Outcome r =
        runSignalledDuringRead(2, "log.txt", signalNumber, {"log.txt", "out.ZAU", "/cctl.cut"});
    EXPECT_TRUE(held_) << "the second read of the log was never seen held\n" << trace();
    EXPECT_EQ(r.status, 128 + signalNumber) << trace();
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(readFile(dir_.file("log.txt")), log);
    EXPECT_EQ(readFile(dir_.file("ctl.cut")), "never listed\r\n");
    EXPECT_FALSE(endsWith(readFile(dir_.file("out.ZAU")).value_or(""), "\x1a"));
  }
}

// ---------------------------------------------------------------------------
// Reports that must survive a run that stops early.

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
    mkdir(dir.file("sub").c_str(), 0777);
    writeFile(dir.file("log.txt"), "x\r\n");
    writeFile(dir.file("out.ZAU"), old);
    RunSetup setup = in(dir.path());
    setup.environment["PATH"] = dir.file("sub");
    const RunResult r = runBinary(c.args, setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output, "");
    EXPECT_EQ(readFile(dir.file("out.ZAU")), c.emptied ? "" : old);
  }
}

TEST(ExistingReport, CompanionControlFileIsNeverTheReport) {
  const struct {
    const char* why;
    const char* option;
    const char* report;
  } cases[] = {
      {"the companion cut file", "/c", "bin/Kanvex.CUT"},
      {"the companion split-control file", "/a", "bin/Kanvex.ART"},
      {"the companion cut file through a symbolic link", "/c", "link.CUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    mkdir(dir.file("bin").c_str(), 0777);
    writeFile(dir.file("bin/Kanvex"), "");
    writeFile(dir.file("bin/Kanvex.CUT"), "cut me\r\n");
    writeFile(dir.file("bin/Kanvex.ART"), "%%:%%\r\n");
    ASSERT_EQ(symlink("bin/Kanvex.CUT", dir.file("link.CUT").c_str()), 0);
    writeFile(dir.file("log.txt"), "x\r\n");
    RunSetup setup = in(dir.path());
    setup.environment["PATH"] = dir.file("bin");
    const RunResult r = runBinary({"log.txt", c.report, c.option}, setup);
    EXPECT_EQ(r.output, sjis("ReportFile:") + c.report + sjis("は入力ファイルと同じです\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.file("bin/Kanvex.CUT")), "cut me\r\n");
    EXPECT_EQ(readFile(dir.file("bin/Kanvex.ART")), "%%:%%\r\n");
    EXPECT_EQ(readFile(dir.file("log.txt")), "x\r\n");
  }
}

// ---------------------------------------------------------------------------
// Bad bytes where lines, pieces and blocks meet.

// Record texts of a line of `length` bytes of c (with or without its line
// feed) as the log delivers it, in pieces of 1999 bytes, joined into reports
// while the size limit of 2533 allows.
std::vector<std::string> pieceRecords(std::size_t length, char c, bool lineFeed) {
  std::vector<std::string> records;
  std::size_t size = 0;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < length; at += 1999) {
    const std::size_t n = std::min<std::size_t>(1999, length - at);
    const std::size_t converted = n + (lineFeed && at + n == length ? 1 : 0);
    if (size > 0 && size + converted > 2533) {
      records.emplace_back(bytes, c);
      size = bytes = 0;
    }
    size += converted;
    bytes += n;
  }
  if (bytes > 0) records.emplace_back(bytes, c);
  return records;
}

// The number of reports of a text-mode run over lines of these converted
// lengths, when nothing but the size limit of 2533 splits them.
long textReports(const std::vector<std::size_t>& lengths) {
  long reports = 0;
  std::size_t size = 0;
  for (const std::size_t length : lengths) {
    if (size > 0 && size + length > 2533) {
      ++reports;
      size = 0;
    }
    size += length;
  }
  return reports + (size > 0 ? 1 : 0);
}

TEST(BadBytes, AtTheEdgesOfLinesPiecesAndBlocks) {
  const std::string tenMegabytes(10'000'000, 'x');
  const std::string noLineFeed(150'000, 'y');
  const std::vector<std::string> tenMegabyteRecords = pieceRecords(tenMegabytes.size(), 'x', true);
  const std::vector<std::string> noLineFeedRecords = pieceRecords(noLineFeed.size(), 'y', false);
  // CR as the last byte of the first 60000-byte block, its LF the first of the
  // next: still one line break.
  std::string acrossBlocks;
  std::vector<std::size_t> acrossLengths;
  while (acrossBlocks.size() + 99 <= 59999 - 600) {
    acrossBlocks += std::string(97, 'q') + "\r\n";
    acrossLengths.push_back(98);
  }
  const std::size_t pad = 59999 - acrossBlocks.size();
  acrossBlocks += std::string(pad, 'r') + "\r\n" + "after\r\n";
  acrossLengths.push_back(pad + 1);
  acrossLengths.push_back(6);

  const struct {
    const char* why;
    std::string log;
    std::vector<std::string> options;
    std::string report;
    std::string message;
  } cases[] = {
      {"stray lead bytes before a line end, a CR, a zero byte, 0xFF and the end of the log",
       bytes("ab\x82\r\n\x82\x00\x00\r\ne\x82\rf\r\ng\x82\xffh\r\ncd\x82"),
       {}, zauReport({"ab\x1f" "ef\x1fg\xffh\x1f" "cd"}), created(1)},
      {"a line of zero bytes only is blank", bytes("\0\0\0\r\nx\r\n"), {},
       zauReport({"x"}), created(1)},
      {"a two-byte character cut at a 1999-byte piece end is not rejoined",
       std::string(1998, 'a') + "\x82\xa0\r\n", {}, zauReport({std::string(1998, 'a') + "\xa0"}),
       created(1)},
      {"a stray lead byte as the last byte of a piece",
       std::string(1998, 'b') + "\x82\r\nc\r\n", {}, zauReport({std::string(1998, 'b') + "c"}),
       created(1)},
      {"0x1A as the first byte: an empty log", "\x1a" "abc\r\n", {}, zauReport({}), created(0)},
      {"one line of 10 MB", tenMegabytes + "\r\n", {}, zauReport(tenMegabyteRecords),
       created(static_cast<long>(tenMegabyteRecords.size()))},
      {"150000 bytes and no line feed", noLineFeed, {}, zauReport(noLineFeedRecords),
       created(static_cast<long>(noLineFeedRecords.size()))},
      {"CR LF across the block edge", acrossBlocks, {"/x"}, acrossBlocks + "\x1a",
       sjis("レポート") + std::to_string(textReports(acrossLengths)) + sjis("件分のデータを処理しました\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), c.log);
    std::vector<std::string> args = {"log.txt", "out.ZAU"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runBinary(args, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.message);
    const std::string report = readFile(dir.file("out.ZAU")).value_or("<none>");
    EXPECT_EQ(report.size(), c.report.size());
    EXPECT_TRUE(report == c.report) << "the report differs";
    EXPECT_EQ(readFile(dir.file("log.txt")), c.log);
  }
}

TEST(BadBytes, TitleWithAQuoteAndACommaKeepsTheRecordWhole) {
  // Regression (fuzzing): the title stands inside MEM1, where `",` would end
  // the field early.
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "text\r\n");
  const RunResult r = runBinary({"log.txt", "out.ZAU", "/t\"News\",daily"}, in(dir.path()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport({"\"News\"\xa4" "daily\x1ftext"}));
}

}  // namespace
