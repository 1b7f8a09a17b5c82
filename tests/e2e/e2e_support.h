// Helpers for the end-to-end tests: a scratch directory, file bytes, Shift-JIS
// text from readable UTF-8, and a run of the built Kanvex binary.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Shift-JIS (CP932) bytes of UTF-8 text; aborts the test program on text that
// has no Shift-JIS form, so a fixture mistake never looks like a product fault.
std::string sjis(const std::string& utf8);

// The 23 lines of the usage text, as a UTF-8 terminal shows them.
std::string usageTextUtf8();

// The two header lines of a ZAU-mode report and of a memo-mode report, as on disk.
std::string zauHeader();
std::string memoHeader();

// One ZAU record as on disk: MEM1 text (title line included) and CLAS field.
std::string zauRecord(const std::string& mem1, const std::string& clas = "");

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
  std::map<std::string, std::string> environment;  // set or replace (PATH, LANG, ...)
  std::vector<std::string> unset;              // variables removed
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

// The binary under test.
std::string binaryPath();

// The argument vector for execv: binary, args, and the closing null. The
// pointers stay valid while binary and args do.
std::vector<char*> execArguments(const std::string& binary, const std::vector<std::string>& args);
