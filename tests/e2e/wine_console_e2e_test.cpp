// Kanvex.exe on a console, run under wine from this Linux test. Wine gives a
// program started on a Unix terminal a console that relays that terminal: on
// a pseudo-terminal the test reads what the console shows (as UTF-8, with the
// console's own cursor sequences) and types keys into it. The Windows program
// is named by KANVEX_WINDOWS_PROGRAM (the cross suite sets it, with a wine
// prefix in WINEPREFIX and the ja_JP.UTF-8 and en_US.UTF-8 locales that wine
// takes its code pages from); without it these tests are skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/live_support.h"

namespace {

const char* const kWine = "/usr/lib/wine/wine64";

// The two locales of the runs, with the console code page wine gives each
// (437 is the console's own under the system code page 1252).
struct Locale {
  const char* lang;
  const char* codePage;
};
constexpr Locale kLocales[] = {{"ja_JP.UTF-8", "932"}, {"en_US.UTF-8", "437"}};

const std::string kLog = "a\r\n\fb\r\n";  // two reports
const std::string kPromptUtf8 = "何かキーを押すと終了します\n";

std::string windowsProgram() {
  const char* program = std::getenv("KANVEX_WINDOWS_PROGRAM");
  return program == nullptr ? "" : program;
}

// A Linux path as wine's drive Z: names it.
std::string onDriveZ(const std::string& path) {
  std::string name = "Z:" + path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// Kanvex.exe started by wine, alone on its console.
std::vector<std::string> direct(const std::vector<std::string>& args) {
  std::vector<std::string> command = {kWine, windowsProgram()};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// A command line run by wine's cmd.exe, which shares its console with what
// it starts; "$K" in it stands for Kanvex.exe.
std::vector<std::string> throughCmd(std::string line) {
  for (std::size_t at; (at = line.find("$K")) != std::string::npos;) {
    line.replace(at, 2, onDriveZ(windowsProgram()));
  }
  return {kWine, "cmd", "/c", line};
}

RunSetup inLocale(const std::string& directory, const char* lang) {
  RunSetup setup = in(directory);
  setup.environment = {{"LANG", lang}};
  return setup;
}

// The text a console run shows: its cursor sequences taken out (hide and
// show the cursor, clear to the end of the line; a move right is blanks)
// and line ends as line feeds. Any other sequence stays, so that a test
// sees it.
std::string shown(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') continue;
    if (c != '\x1b' || output.compare(i, 2, "\x1b[") != 0) {
      text += c;
      continue;
    }
    std::size_t end = i + 2;
    while (end < output.size() && (output[end] == '?' || (output[end] >= '0' && output[end] <= '9'))) ++end;
    if (end == output.size()) {
      text += output.substr(i);
      break;
    }
    const std::string sequence = output.substr(i, end + 1 - i);
    if (sequence == "\x1b[?25l" || sequence == "\x1b[?25h" || sequence == "\x1b[K") {
      i = end;
    } else if (output[end] == 'C') {
      const std::string count = output.substr(i + 2, end - i - 2);
      text.append(count.empty() ? 1 : std::stoul(count), ' ');
      i = end;
    } else {
      text += c;
    }
  }
  return text;
}

class WineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windowsProgram().empty()) GTEST_SKIP() << "KANVEX_WINDOWS_PROGRAM names no Windows build";
  }
};

// Each locale gives its code page; the texts read right in both, the value
// filled in (a Japanese log name, taken as UTF-16, held as Shift-JIS) too.
TEST_F(WineConsole, TextsReadRightWhateverTheCodePage) {
  for (const Locale& locale : kLocales) {
    SCOPED_TRACE(locale.lang);
    ScratchDir dir;
    LiveRun codePage(throughCmd("chcp"), inLocale(dir.path(), locale.lang), Keyboard::terminal);
    EXPECT_EQ(codePage.finish(), 0);
    ASSERT_NE(shown(codePage.output()).find(locale.codePage), std::string::npos)
        << "wine took no code page from LANG: the locale must exist (locale-gen, or LOCPATH)";

    writeFile(dir.file("日本語のログ.txt"), kLog);  // wine names Linux files in UTF-8
    LiveRun run(throughCmd("$K 日本語のログ.txt"), inLocale(dir.path(), locale.lang), Keyboard::terminal);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(shown(run.output()),
              onDriveZ(dir.path()) + "\\日本語のログ.ZAUに書き出します\n2件のレポートを作成しました\n");
    EXPECT_TRUE(exists(dir.file("日本語のログ.ZAU")));
  }
}

// Output redirected by cmd.exe while the console is there: the Shift-JIS
// bytes, or UTF-8 once the console's output code page is 65001.
TEST_F(WineConsole, RedirectedOutputIsShiftJisOrUtf8UnderCodePage65001) {
  const struct {
    const char* lang;
    const char* before;
    bool utf8;
  } cases[] = {
      {"ja_JP.UTF-8", "", false},
      {"en_US.UTF-8", "", false},
      {"en_US.UTF-8", "chcp 65001 >NUL & ", true},
      {"ja_JP.UTF-8", "chcp 65001 >NUL & ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.before);
    ScratchDir dir;
    writeFile(dir.file("日本語のログ.txt"), kLog);  // wine names Linux files in UTF-8
    LiveRun run(throughCmd(std::string(c.before) + "$K 日本語のログ.txt > messages.txt"),
                inLocale(dir.path(), c.lang), Keyboard::terminal);
    EXPECT_EQ(run.finish(), 0);
    const std::string utf8 =
        onDriveZ(dir.path()) + "\\日本語のログ.ZAUに書き出します\n2件のレポートを作成しました\n";
    EXPECT_EQ(readFile(dir.file("messages.txt")), c.utf8 ? utf8 : sjis(utf8));
  }
}

// A report's text shown in full is written to the console in one piece,
// longer than the console writer's own buffer: all of it arrives. (The
// console relays its screen, so the test looks at the text's end.)
TEST_F(WineConsole, ATextLongerThanTheWriteBufferIsShownWhole) {
  ScratchDir dir;
  std::string log;
  for (int n = 1; n <= 500; ++n) log += "line " + std::to_string(1000 + n) + "\r\n";
  writeFile(dir.file("log.txt"), log);
  // Text mode keeps the 5000 bytes of text in one report.
  ASSERT_EQ(runCommand({kWine, windowsProgram(), "log.txt", "out.TXT", "/x"}, in(dir.path())).status, 0);
  LiveRun run(throughCmd("$K --show out.TXT"), inLocale(dir.path(), "ja_JP.UTF-8"), Keyboard::terminal);
  EXPECT_EQ(run.finish(), 0);
  const std::string text = shown(run.output());
  EXPECT_NE(text.find("line 1499\nline 1500\n"), std::string::npos) << text;
}

// What a run whose log pauses made of the keys typed during the pause.
struct PausedRun {
  int status = -1;
  std::string shown;
  std::optional<std::string> report;
};

// After the pause: the end of the half line, then kMoreLines lines that each
// open a report of their own.
constexpr int kMoreLines = 200;
std::string restOfTheLog() {
  std::string rest = "ne\r\n";
  for (int n = 1; n <= kMoreLines; ++n) rest += "\fmore " + std::to_string(n) + "\r\n";
  return rest;
}

// Runs command (which reads log.fifo in dir and writes out.ZAU) on a named
// pipe that holds the first block and half a line, then pauses; keys are
// typed during the pause, then the rest of the log comes. With closingKey,
// the run must wait for a key at its end, which is then typed.
PausedRun typedDuringAPause(const std::vector<std::string>& command, const ScratchDir& dir,
                            const std::string& keys, const char* closingKey = nullptr) {
  PausedRun result;
  LogFeed log(dir.file("log.fifo"));
  if (!log.openFirst()) return result;
  LiveRun run(command, inLocale(dir.path(), "ja_JP.UTF-8"), Keyboard::terminal);
  EXPECT_TRUE(log.write(firstBlock() + "12:00 half a li"));
  EXPECT_TRUE(run.waitUntilReading(log));
  EXPECT_TRUE(run.type(keys));
  // Time for the console to turn the bytes into keys.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(log.write(restOfTheLog()));
  log.close();
  if (closingKey != nullptr) {
    EXPECT_TRUE(run.waitForOutput("何かキーを押すと終了します"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(run.hasEnded()) << "it waits for the key";
    EXPECT_TRUE(run.type(closingKey));
  }
  result.status = run.finish();
  result.shown = shown(run.output());
  result.report = readFile(dir.file("out.ZAU"));
  return result;
}

// Escape typed on the console ends a conversion whose log pauses, keeping
// the records written so far; a cursor or function key (a prefix code and
// another) is no Escape, nor is a plain key: the run goes on to the end of
// its log. Wine's console holds an Escape byte until the next byte shows it
// starts no key sequence; a second Escape makes it Alt+Escape, which carries
// the Escape character, so Escape is typed twice. Wine cannot look into a
// pipe from Linux (PeekNamedPipe answers "not supported"), so the read of
// the paused log blocks there and the key is seen at the next look at the
// keyboard once lines come again: the records kept are those of the pause
// and maybe a few more, without the end byte.
TEST_F(WineConsole, EscapeEndsAConversionWhoseLogPausesAndOtherKeysDoNot) {
  std::vector<std::string> written;
  for (int n = 1; n < kFirstBlockLines; ++n) written.push_back(messageLine(n));
  const std::string soFar = zauReport(written);
  const std::string whole = firstBlock() + "12:00 half a li" + restOfTheLog();
  const struct {
    const char* why;
    const char* keys;
    bool aborts;
  } cases[] = {
      {"Escape", "\x1b\x1b", true},
      {"a cursor key", "\x1b[A", false},
      {"a function key", "\x1b[15~", false},
      {"plain keys", "xq", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("whole.log"), whole);
    ASSERT_EQ(runCommand({kWine, windowsProgram(), "whole.log", "whole.ZAU"}, in(dir.path())).status, 0);
    const PausedRun r = typedDuringAPause(throughCmd("$K log.fifo out.ZAU"), dir, c.keys);
    if (c.aborts) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.shown, "中止しました\n");
      ASSERT_TRUE(r.report.has_value());
      EXPECT_TRUE(startsWith(*r.report, soFar.substr(0, soFar.size() - 1))) << "the records of the pause";
      const std::optional<std::string> all = readFile(dir.file("whole.ZAU"));
      ASSERT_TRUE(all.has_value());
      EXPECT_LT(r.report->size(), all->size() - 1);
      EXPECT_TRUE(startsWith(*all, *r.report)) << "the start of the whole report, without its end byte";
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.shown, std::to_string(kFirstBlockLines + kMoreLines) + "件のレポートを作成しました\n");
      EXPECT_EQ(r.report, readFile(dir.file("whole.ZAU")));
    }
  }
}

// Alone on its console (as when started from Explorer), Kanvex waits for a
// key after its last message, that of an abort too; a plain key or a cursor
// key ends the wait.
// Started from cmd.exe it ends at once without the prompt.
TEST_F(WineConsole, WaitsForAKeyOnlyWhenAloneOnItsConsole) {
  for (const char* key : {"x", "\x1b[A"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    ScratchDir dir;
    writeFile(dir.file("log.txt"), kLog);
    LiveRun run(direct({"log.txt", "out.ZAU"}), inLocale(dir.path(), "ja_JP.UTF-8"), Keyboard::terminal);
    ASSERT_TRUE(run.waitForOutput("何かキーを押すと終了します"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(run.hasEnded()) << "it waits for the key";
    ASSERT_TRUE(run.type(key));
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(shown(run.output()), "2件のレポートを作成しました\n" + kPromptUtf8);
  }

  // Ended by Escape, it waits too, so that the message can be read.
  {
    ScratchDir dir;
    const PausedRun aborted = typedDuringAPause(direct({"log.fifo", "out.ZAU"}), dir, "\x1b\x1b", "x");
    EXPECT_EQ(aborted.status, 1);
    EXPECT_EQ(aborted.shown, "中止しました\n" + kPromptUtf8);
  }

  ScratchDir dir;
  writeFile(dir.file("log.txt"), kLog);
  LiveRun fromCmd(throughCmd("$K log.txt out.ZAU"), inLocale(dir.path(), "ja_JP.UTF-8"), Keyboard::terminal);
  EXPECT_EQ(fromCmd.finish(), 0);
  EXPECT_EQ(shown(fromCmd.output()), "2件のレポートを作成しました\n");
}

// The log on standard input with the keys on the console: wine's console
// reads the terminal only through the program's standard input, so with a
// pipe there it has no key to give.
TEST_F(WineConsole, EscapeWhileTheLogIsOnStandardInput) {
  GTEST_SKIP() << "wine's console takes keys from the standard input of the program it starts; "
                  "with the log on a pipe there, nothing typed on the terminal reaches it";
}

}  // namespace
