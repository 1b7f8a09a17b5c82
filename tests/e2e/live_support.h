// A run of Kanvex that the test steers while it goes on: the log fed through
// a named pipe block by block, keys typed on a pipe or a real terminal, and
// signals sent at a known point of the run.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

// The log as a named pipe: the test hands the program the log block by block,
// so it knows where the run stands when it presses a key or sends a signal.
class LogFeed {
 public:
  explicit LogFeed(std::string path);
  ~LogFeed();
  LogFeed(const LogFeed&) = delete;
  LogFeed& operator=(const LogFeed&) = delete;

  // Opens the writing end once the program has opened the reading end.
  bool open();
  // Opens the writing end at once, before the program opens the log, for a
  // program that takes a pipe without a writer for an empty log (wine opens
  // it without waiting for one). The end is opened for reading as well, which
  // a named pipe allows with no reader yet; only the program reads.
  bool openFirst();
  bool write(const std::string& bytes);
  // True once the program has taken every byte written so far.
  bool drained() const;
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Where the keys are typed: on a pipe that is standard input, on a terminal
// that is standard input, or on the controlling terminal while standard input
// is a pipe that stays open and empty (as in `producer | Kanvex ...`).
enum class Keyboard { pipe, terminal, controllingTerminal };

const char* nameOf(Keyboard keyboard);

// Kanvex started with its standard input on a pipe, or with its standard
// output (and with Keyboard::terminal its standard input) on a new
// pseudo-terminal that is its controlling terminal (in a session of its own,
// in the foreground). The terminal starts in its usual cooked mode, with
// output passed through unchanged. Locale variables are removed, so messages
// are the Shift-JIS bytes. The signals in ignored start ignored, as a caller
// such as nohup leaves them.
class LiveRun {
 public:
  LiveRun(const std::vector<std::string>& args, const std::string& directory, Keyboard keyboard,
          const std::vector<int>& ignored = {});
  // The command given whole (argv[0] a full path), in setup's directory and
  // environment: a program such as wine that runs Kanvex in a process of its
  // own and may take typed bytes off the terminal itself. Typed keys and
  // reads of the log cannot be watched there; type() returns at once and
  // waitUntilReading gives the program ample time instead.
  LiveRun(const std::vector<std::string>& command, const RunSetup& setup, Keyboard keyboard);
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Presses keys and, unless they are a signal key such as Ctrl-C, waits
  // until the program could read them.
  bool type(const std::string& keys, bool signalKey = false);

  // Waits until the program waits for more of the log (in a read, or in the
  // poll with which it waits for data), having taken all of the log fed so
  // far (no other read happens while no key is waiting).
  bool waitUntilReading(const LogFeed& log);

  void send(int signalNumber);

  // Collects output until it holds text (20 s at most); false if it never
  // does or the program ended without it.
  bool waitForOutput(const std::string& text);
  // True once the program has ended (it is collected by finish()).
  bool hasEnded() const;

  // The terminal's settings now, and as they were before the run.
  termios settings() const;
  const termios& settingsBefore() const { return before_; }

  // Waits for the end of the program (20 s at most) and collects its output.
  // Returns the exit status, or 128 + the signal that ended it.
  int finish();

  const std::string& output() const { return output_text_; }

 private:
  void start(const std::vector<std::string>& argv, RunSetup setup);
  bool drain(char* buffer, std::size_t size, int waitMs);

  Keyboard keyboard_;
  bool watched_ = true;  // whether the program's reads can be watched
  pid_t pid_ = -1;
  bool ended_ = false;
  int keys_ = -1;      // pipe write end, or the terminal's master side
  int input_ = -1;     // the write end of standard input (controllingTerminal only)
  int terminal_ = -1;  // the terminal's slave side (terminal only)
  int output_ = -1;    // where the program's standard output is read
  termios before_{};
  std::string output_text_;
};

// The terminal settings that a run must leave as it found them.
bool sameSettings(const termios& a, const termios& b);

// The first 60000 bytes of the log, one block of the stream layer: 3750 lines
// that each open a report of their own with a form feed. When the program
// waits for the next block, 3749 reports are written and the last one is in
// progress.
constexpr int kFirstBlockLines = 3750;

// The text of line n of the first block.
std::string messageLine(int n);
std::string firstBlock();
// Two more lines, each a report of its own.
std::string secondBlock();
