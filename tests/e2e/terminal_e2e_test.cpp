// Kanvex as a user meets it on a terminal: messages in UTF-8 where the
// locale is UTF-8, the Shift-JIS bytes everywhere else, and the long options
// --help and --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::string kUsageUtf8 = usageTextUtf8();

const std::string kVersionLine =
    "Kanvex    : Kanvex Utility                           Version 0.13\n";

// The locale variables a run starts without, so that only a case's own count.
const std::vector<std::string> kLocaleVariables = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"};

struct TerminalResult {
  std::string output;     // everything the terminal received
  int status = -1;        // exit status, or 128 + signal number
  bool timedOut = false;  // the run was killed after the time limit
};

// Runs Kanvex with its standard output and standard error on a new
// pseudo-terminal, standard input from /dev/null, in directory, with the
// locale variables removed and then environment set. The terminal passes the
// bytes through unchanged (no LF to CR LF). The test keeps its own handle on
// the terminal open until everything the program wrote has been read, so the
// program's exit cannot throw away output still in transit.
TerminalResult runOnTerminal(const std::vector<std::string>& args, const std::string& directory,
                             const std::map<std::string, std::string>& environment) {
  TerminalResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("posix_openpt");
    std::abort();
  }
  const char* name = ptsname(master);
  const int slave = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings;
  if (slave < 0 || tcgetattr(slave, &settings) != 0) {
    std::perror("open terminal");
    std::abort();
  }
  settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
  settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  if (tcsetattr(slave, TCSANOW, &settings) != 0) {
    std::perror("tcsetattr");
    std::abort();
  }

  RunSetup setup = in(directory);
  setup.unset = kLocaleVariables;
  setup.environment = environment;
  const std::vector<std::string> argv = binaryCommand(args);
  const pid_t pid = startProcess(argv, setup, {-1, slave, slave, slave});

  // Read while the program runs; once it has ended, read on until the
  // terminal has stayed quiet for a while.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  bool exited = false;
  int status = 0;
  char buffer[4096];
  for (;;) {
    if (Clock::now() > deadline) {
      result.timedOut = true;
      if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      break;
    }
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    pollfd fd = {master, POLLIN, 0};
    const int ready = poll(&fd, 1, exited ? 200 : 20);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      if (exited) break;  // ended, and nothing more came
      continue;
    }
    const ssize_t got = (fd.revents & POLLIN) ? read(master, buffer, sizeof buffer) : -1;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  if (!exited && !result.timedOut) waitpid(pid, &status, 0);
  close(slave);
  close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Text made of Shift-JIS message parts around a value that stays as typed.
std::string sjisAround(const std::string& before, const std::string& value, const std::string& after) {
  return sjis(before) + value + sjis(after);
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale on this system";
    freelocale(utf8);
    const int probe = posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminal can be had here";
    close(probe);
    canonicalDir = std::filesystem::canonical(dir.path()).string();
    writeFile(dir.file("log.txt"), "abc\r\n");
    writeFile(dir.file("ログ.txt"), "abc\r\n");
  }
  ScratchDir dir;
  std::string canonicalDir;
};

// One run that prints a message: its arguments, the text that a UTF-8
// locale gets and the bytes that any other locale gets.
struct Shown {
  const char* why;
  std::vector<std::string> args;
  std::string utf8;
  std::string shiftJis;
  int status;
};

// In a UTF-8 locale the texts are UTF-8 wherever they go, so that
// `Kanvex --help | less` and `Kanvex log.txt | tee run.txt` can be read; in
// the C locale they are the Shift-JIS bytes, on a terminal as through a pipe.
// A value filled into a text stays as typed.
TEST_F(TerminalTest, MessagesInUtf8WhereverTheLocaleIsUtf8) {
  const std::string report = canonicalDir + "/ログ.ZAU";
  const Shown cases[] = {
      {"usage text", {}, kUsageUtf8, sjis(kUsageUtf8), 0},
      {"count message", {"log.txt", "out.ZAU"}, "1件のレポートを作成しました\n",
       sjis("1件のレポートを作成しました\n"), 0},
      {"formed report name as typed, then the count", {"ログ.txt"},
       report + "に書き出します\n1件のレポートを作成しました\n",
       sjisAround("", report, "に書き出します\n1件のレポートを作成しました\n"), 0},
      {"class code as typed", {"log.txt", "/1あい"}, "分類コード:[あい]が不当です\n",
       sjisAround("分類コード:[", "あい", "]が不当です\n"), 1},
      {"text-mode count", {"log.txt", "out.txt", "/x"}, "レポート1件分のデータを処理しました\n",
       sjis("レポート1件分のデータを処理しました\n"), 0},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool utf8 : {true, false}) {
      SCOPED_TRACE(utf8 ? "UTF-8 locale" : "C locale");
      const std::map<std::string, std::string> locale = {{"LANG", utf8 ? "C.UTF-8" : "C"}};
      const std::string& expected = utf8 ? c.utf8 : c.shiftJis;
      const TerminalResult shown = runOnTerminal(c.args, dir.path(), locale);
      ASSERT_FALSE(shown.timedOut);
      EXPECT_EQ(shown.output, expected) << "on a terminal";
      EXPECT_EQ(shown.status, c.status);

      RunSetup setup = in(dir.path());
      setup.environment = locale;
      const RunResult piped = runBinary(c.args, setup);
      EXPECT_EQ(piped.output, expected) << "through a pipe";
      EXPECT_EQ(piped.status, c.status);
    }
  }
}

TEST_F(TerminalTest, LocaleVariablesDecideAsTheCLibraryReadsThem) {
  const std::string count = "1件のレポートを作成しました\n";
  const struct {
    const char* why;
    std::map<std::string, std::string> environment;
    bool utf8;
  } cases[] = {
      {"LANG", {{"LANG", "C.UTF-8"}}, true},
      {"LC_ALL", {{"LC_ALL", "C.UTF-8"}}, true},
      {"LC_CTYPE over LANG", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true},
      {"LC_ALL over LANG", {{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}, false},
      {"LC_ALL over LC_CTYPE", {{"LC_CTYPE", "C.UTF-8"}, {"LC_ALL", "POSIX"}}, false},
      {"no locale variable", {}, false},
      {"a locale this system does not have", {{"LANG", "xx_NOWHERE.UTF-8"}}, false},
      {"LC_MESSAGES alone does not count", {{"LC_MESSAGES", "C.UTF-8"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TerminalResult shown = runOnTerminal({"log.txt", "out.ZAU"}, dir.path(), c.environment);
    ASSERT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.output, c.utf8 ? count : sjis(count));
    EXPECT_EQ(shown.status, 0);
  }
}

TEST_F(TerminalTest, ReportBytesDoNotDependOnTheTerminal) {
  const TerminalResult shown =
      runOnTerminal({"log.txt", "terminal.ZAU", "/tログ"}, dir.path(), {{"LANG", "C.UTF-8"}});
  ASSERT_FALSE(shown.timedOut);
  RunSetup setup = in(dir.path());
  setup.environment = {{"LANG", "C.UTF-8"}};
  const RunResult piped = runBinary({"log.txt", "piped.ZAU", "/tログ"}, setup);
  ASSERT_EQ(shown.status, 0);
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(readFile(dir.file("terminal.ZAU")), readFile(dir.file("piped.ZAU")));
}

TEST(LongOptions, HelpAndVersion) {
  const std::string usage = sjis(kUsageUtf8);
  const std::string count = sjis("1件のレポートを作成しました\n");
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string output;
    int status;
  } cases[] = {
      {"--help alone", {"--help"}, usage, 0},
      {"--help after file arguments", {"log.txt", "out.ZAU", "--help"}, usage, 0},
      {"--version alone", {"--version"}, sjis(kVersionLine), 0},
      {"--version ends the scan before /h", {"--version", "/h"}, sjis(kVersionLine), 0},
      {"/h ends the scan before --version", {"/h", "--version"}, usage, 0},
      {"a bad class code before --help still wins", {"/1abc", "--help"},
       sjis("分類コード:[abc]が不当です\n"), 1},
      {"other long words stay ignored options", {"--helpme", "--HELP", "--", "log.txt", "out.ZAU"},
       count, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "abc\r\n");
    const RunResult r = runBinary(c.args, in(dir.path()));
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(exists(dir.file("out.ZAU")), c.output == count);
  }
}

}  // namespace
