// Helpers for the end-to-end tests: a scratch directory, file bytes, Shift-JIS
// text from readable UTF-8, the expected bytes of reports and messages, and
// the one way a test starts a process: the built Kanvex binary, or a tool
// such as strace that runs it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Shift-JIS (CP932) bytes of UTF-8 text; aborts the test program on text that
// has no Shift-JIS form, so a fixture mistake never looks like a product fault.
std::string sjis(const std::string& utf8);

// The 23 lines of the usage text, as a UTF-8 terminal shows them.
std::string usageTextUtf8();

// True when the system has the C.UTF-8 locale, in which a run takes its
// arguments and shows its messages in UTF-8.
bool haveUtf8Locale();

// The two header lines of a ZAU-mode report and of a memo-mode report, as on disk.
std::string zauHeader();
std::string memoHeader();

// One ZAU record as on disk: MEM1 text (title line included) and CLAS field.
std::string zauRecord(const std::string& mem1, const std::string& clas = "");

// A ZAU report file holding these record texts (no class), with its end byte.
std::string zauReport(const std::vector<std::string>& texts);

// The message of a ZAU-mode run that wrote count reports.
std::string createdMessage(long count);

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

bool startsWith(const std::string& s, const std::string& head);
bool endsWith(const std::string& s, const std::string& tail);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
bool exists(const std::string& path);

struct RunSetup {
  std::string directory;                       // working directory; empty: current
  std::optional<std::string> input;            // standard input bytes; nullopt: /dev/null
  bool closeInput = false;                     // run with standard input closed
  // Variables removed (LC_ALL, LC_CTYPE and LANG always are), then those set
  // or replaced (PATH, LANG, ...).
  std::vector<std::string> unset;
  std::map<std::string, std::string> environment;
  // Signals the process starts with ignored; every other one is at its default.
  std::vector<int> ignored;
  // Called with the pid of the started process once it runs, before its
  // output is collected (to signal it or watch it).
  std::function<void(pid_t)> whileRunning;
};

struct RunResult {
  std::string output;   // everything written to standard output
  std::string errors;   // everything written to standard error
  int status = -1;      // exit status, or 128 + signal number
};

// A setup that runs in directory with standard input from /dev/null.
RunSetup in(const std::string& directory);

// Runs the Kanvex binary with these arguments and waits for it.
RunResult runBinary(const std::vector<std::string>& args, const RunSetup& setup = {});

// Runs argv (argv[0] a full path: the binary, or a tool that runs it) and
// waits for it, as runBinary does.
RunResult runCommand(const std::vector<std::string>& argv, const RunSetup& setup = {});

// Where a started process's standard streams go: descriptors of the test
// process, or -1 for standard input from /dev/null (closed with
// setup.closeInput) and for output and errors where the test's own go. With
// a terminal, the process runs in a session of its own with that terminal
// as its controlling terminal.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int errors = -1;
  int terminal = -1;
};

// Starts argv (argv[0] a full path) in setup's directory and environment,
// with every signal at its default but those in setup.ignored, whatever this
// test process inherited (a test started in the background by a shell
// ignores SIGINT, and the program keeps an ignored signal ignored), and no
// signal blocked. setup.input and setup.whileRunning are not used here. Returns
// the pid; aborts the test program when it cannot start one.
pid_t startProcess(const std::vector<std::string>& argv, const RunSetup& setup,
                   const ChildStreams& streams);

// The exit status of a waitpid status, or 128 + the signal that ended it.
int statusOf(int waitStatus);

// Ends the test program over a broken fixture (a failed pipe, fork, ...),
// so that it never looks like a product fault.
[[noreturn]] void setupFailure(const char* what);

// A log converted in a scratch directory of its own: the report file's
// bytes ("<no report>" when there is none) and the run.
struct Conversion {
  std::string report;
  RunResult run;
};

// Writes log (bytes as on disk) as log.txt in a new scratch directory and
// runs the binary there with log.txt, out.ZAU and the options.
inline Conversion convertInScratch(const std::string& log, const std::vector<std::string>& options) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), log);
  std::vector<std::string> args = {"log.txt", "out.ZAU"};
  args.insert(args.end(), options.begin(), options.end());
  Conversion c;
  c.run = runBinary(args, in(dir.path()));
  c.report = readFile(dir.file("out.ZAU")).value_or("<no report>");
  return c;
}

// Windows only: runs the binary with arguments given in UTF-8, which reach it
// in UTF-16 whether or not they have a Shift-JIS form.
RunResult runBinaryUtf8(const std::vector<std::string>& args, const RunSetup& setup = {});

// The binary under test.
std::string binaryPath();

// The name of the program file that the program looks for along PATH to find
// its companion control files, as its texts give it: Kanvex, on Windows
// Kanvex.EXE.
std::string programFileName();

// The command that runs the binary under test with args: the words of the
// emulator it runs under when it is built for another machine (qemu-user),
// then binaryPath() and args.
std::vector<std::string> binaryCommand(const std::vector<std::string>& args);

// binaryCommand({}) as one line for a shell script, where `$KANVEX log.txt`
// runs the binary once the environment holds KANVEX with this value.
std::string binaryForShell();

// The words that start the emulator the binary runs under; empty for a
// binary of this machine.
const std::vector<std::string>& emulatorWords();

// True when the binary runs under an emulator: tests that trace its system
// calls or read its process entries do not apply there.
bool underEmulator();
