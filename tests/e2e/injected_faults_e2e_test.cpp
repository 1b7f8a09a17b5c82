// System faults injected into the real binary: a full disk, and write and
// read errors and signals during a read injected with strace. Every case
// checks the message, the exit status and what is left on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kWriteError = "kelbra:write error\n";
const std::string kReadError = "kelbra:read error\n";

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

TEST(WriteFailure, FullDiskIsAFailedRun) {
  ScratchDir dir;
  // Large enough that blocks are written during the run, not only at the end.
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "line of the log number " + std::to_string(i) + "\r\n";
  for (const std::string& size : {std::string("x\r\n"), log}) {
    writeFile(dir.file("log.txt"), size);
    const RunResult r = runBinary({"log.txt", "/dev/full"}, in(dir.path()));
    EXPECT_EQ(r.output, kWriteError);
    EXPECT_EQ(r.status, 1);
  }
}

// A log of count lines; its report is about as large on disk.
std::string logOfLines(int count) {
  std::string log;
  for (int n = 0; n < count; ++n) log += "line of the log number " + std::to_string(100000 + n) + "\r\n";
  return log;
}

// Runs the shell script in directory with the words that start Kanvex as its
// arguments ("$@").
RunResult runScript(const std::string& script, const std::string& directory) {
  std::vector<std::string> argv = {"/bin/bash", "-c", script, "bash"};
  const std::vector<std::string> kanvex = binaryCommand({});
  argv.insert(argv.end(), kanvex.begin(), kanvex.end());
  return runCommand(argv, in(directory));
}

// A write the system refuses with a signal: to a pipe whose reader has gone
// (SIGPIPE), or past the file-size limit (SIGXFSZ; `ulimit -f 8` is 8192
// bytes). A report under one block is written at the close by the program's
// own thread, a larger one by the writer thread: either way the run fails
// as any failed write does, with its message and status 1.
TEST(WriteFailure, RefusedWithASignalIsAFailedRun) {
  // A pipe whose reader has gone, as descriptor 3.
  const std::string deadPipe = "exec 3> >(exit 0); wait $!; ";
  const struct {
    const char* why;
    int lines;
    std::string script;
  } cases[] = {
      {"a small report to a pipe without a reader", 800,
       deadPipe + "\"$@\" log.txt /dev/fd/3 > out.txt"},
      {"a large report to a pipe without a reader", 5000,
       deadPipe + "\"$@\" log.txt /dev/fd/3 > out.txt"},
      {"a small report past the file-size limit", 800, "ulimit -f 8; \"$@\" log.txt out.ZAU > out.txt"},
      {"a large report past the file-size limit", 5000, "ulimit -f 8; \"$@\" log.txt out.ZAU > out.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), logOfLines(c.lines));
    const RunResult r = runScript(c.script, dir.path());
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(readFile(dir.file("out.txt")), kWriteError);
    if (exists(dir.file("out.ZAU"))) {
      EXPECT_EQ(readFile(dir.file("out.ZAU")).value_or("").size(), 8192u) << "up to the limit";
    }
  }
}

// The report is whole and closed before the count is printed: a count that
// cannot be printed (standard output closed, or a pipe whose reader has
// gone) loses nothing, and the run ends with status 0.
TEST(WriteFailure, CountThatCannotBePrintedLeavesAWholeReport) {
  for (const char* script : {"exec 3> >(exit 0); wait $!; \"$@\" log.txt out.ZAU >&3",
                             "\"$@\" log.txt out.ZAU >&-"}) {
    SCOPED_TRACE(script);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), logOfLines(800));
    const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir.path()));
    ASSERT_EQ(clean.status, 0);
    const RunResult r = runScript(script, dir.path());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(readFile(dir.file("out.ZAU")), readFile(dir.file("full.ZAU")));
  }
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
          runCommand({candidate, "-o", "/dev/null", "/bin/true"}, in("/")).status == 0) {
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
    if (underEmulator()) GTEST_SKIP() << "the program runs under an emulator: its system calls are not its own";
    where_ = fs::canonical(dir_.path()).string();
  }

  // Runs Kanvex under strace, failing or signalling the when-th call of
  // syscall among those that touch the file `target` of the scratch
  // directory: `action` is "error=ENOSPC", "signal=SIGTERM" and the like.
  RunResult runInjected(const std::string& syscall, const std::string& action, int when,
                        const std::string& target, const std::vector<std::string>& args) {
    return runCommand(straced(syscall, action, when, target, args), tracedSetup());
  }

  // Runs Kanvex under strace with the when-th read of the file `target` of
  // the scratch directory held for seconds, and sends the program the
  // signal while that read is held: to the process, as a user would, not to
  // the thread that reads (the program's own threads block every signal).
  RunResult runSignalledDuringRead(int when, const std::string& target, int signalNumber,
                                   const std::vector<std::string>& args) {
    RunSetup setup = tracedSetup();
    held_ = false;
    setup.whileRunning = [&](pid_t tracer) {
      const pid_t program = programUnder(tracer);
      held_ = program > 0 && waitForHeldRead(program);
      if (program > 0) kill(program, signalNumber);
    };
    return runCommand(straced("read", "delay_enter=2000000", when, target, args), setup);
  }

  // The strace command that runs Kanvex with args and injects action into
  // the when-th call of syscall on the file target.
  std::vector<std::string> straced(const std::string& syscall, const std::string& action, int when,
                                   const std::string& target, const std::vector<std::string>& args) const {
    // -f: the reads and writes of a file may come from the program's
    // background threads.
    std::vector<std::string> argv = {usableStrace(), "-f", "-o", where_ + "/trace.txt",
                                     "-P", where_ + "/" + target,
                                     "-e", "trace=" + syscall,
                                     "-e", "inject=" + syscall + ":" + action + ":when=" +
                                               std::to_string(when),
                                     "--", binaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The scratch directory, with the leak checker of a sanitizer build off:
  // it refuses to run under a tracer.
  RunSetup tracedSetup() const {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    RunSetup setup = in(where_);
    setup.environment["ASAN_OPTIONS"] =
        std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
    return setup;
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

// The real binary's own threads meet a failed system call: a write of the
// report by the writer thread, a read of the log by the reader thread. Each
// block, each control file and the closes are failed in process, through
// the file layer's seam (tests/driver/driver_faults_test.cpp).
TEST_F(InjectedFault, WriteErrorInTheWriterThreadIsAFailedRun) {
  writeFile(dir_.file("log.txt"), threeBlockLog());
  const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir_.path()));
  ASSERT_EQ(clean.status, 0);
  const std::string complete = readFile(dir_.file("full.ZAU")).value_or("");
  ASSERT_GT(memorySize(complete), 120000u);
  ASSERT_LE(memorySize(complete), 180000u);
  const std::string firstBlock = diskPrefix(complete, 60000);
  const std::string twoBlocks = diskPrefix(complete, 120000);

  const RunResult r = runInjected("write", "error=ENOSPC", 2, "out.ZAU", {"log.txt", "out.ZAU"});
  EXPECT_EQ(r.output, kWriteError) << "one message, no count\n" << trace();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(readFile(dir_.file("log.txt")), threeBlockLog());
  const std::string report = readFile(dir_.file("out.ZAU")).value_or("<none>");
  EXPECT_TRUE(startsWith(report, firstBlock));
  EXPECT_LT(report.size(), twoBlocks.size());
  EXPECT_FALSE(endsWith(report, "\x1a"));
}

// After one failed write in the middle nothing more is written: the file
// ends where the failure happened, with what the writes before it wrote
// (the report's first 64 KiB pieces), and never in a record that looks
// whole. (The writer thread finds the failure a few blocks on; the record
// in progress then was once written at the close, its end after the hole.)
TEST_F(InjectedFault, AfterAFailedWriteNothingMoreIsWritten) {
  writeFile(dir_.file("log.txt"), logOfLines(20000));
  const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir_.path()));
  ASSERT_EQ(clean.status, 0);
  const std::string complete = readFile(dir_.file("full.ZAU")).value_or("");
  ASSERT_GT(memorySize(complete), 6 * 60000u) << "blocks after the failed one";

  const RunResult r = runInjected("write", "error=EIO", 5, "out.ZAU", {"log.txt", "out.ZAU"});
  EXPECT_EQ(r.output, kWriteError) << trace();
  EXPECT_EQ(r.status, 1);
  const std::string report = readFile(dir_.file("out.ZAU")).value_or("<none>");
  // Each write ends at the next 64 KiB boundary of the file.
  const std::string fourPieces = complete.substr(0, 4 * 65536);
  EXPECT_EQ(report.size(), fourPieces.size()) << "the four pieces before the failed fifth, nothing after";
  EXPECT_TRUE(report == fourPieces) << "the four pieces as a full run writes them";
}

TEST_F(InjectedFault, ReadErrorInTheReaderThreadIsAFailedRun) {
  const std::string log = threeBlockLog();
  writeFile(dir_.file("log.txt"), log);
  const RunResult clean = runBinary({"log.txt", "full.ZAU"}, in(dir_.path()));
  ASSERT_EQ(clean.status, 0);
  const std::string complete = readFile(dir_.file("full.ZAU")).value_or("");

  const RunResult r = runInjected("read", "error=EIO", 2, "log.txt", {"log.txt", "out.ZAU"});
  EXPECT_EQ(r.output, kReadError) << "one message, no count\n" << trace();
  EXPECT_EQ(r.status, 1);
  const std::string report = readFile(dir_.file("out.ZAU")).value_or("<none>");
  EXPECT_GT(report.size(), zauHeader().size());
  EXPECT_TRUE(startsWith(complete, report)) << "the records before the failure, as they were";
  EXPECT_LT(report.size(), complete.size());
  EXPECT_EQ(readFile(dir_.file("log.txt")), log);
}

TEST_F(InjectedFault, SignalDuringAReadEndsTheRunAndKeepsTheInputs) {
  const std::string log = threeBlockLog();
  writeFile(dir_.file("log.txt"), log);
  writeFile(dir_.file("ctl.cut"), "never listed\r\n");
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const RunResult r =
        runSignalledDuringRead(2, "log.txt", signalNumber, {"log.txt", "out.ZAU", "/cctl.cut"});
    EXPECT_TRUE(held_) << "the second read of the log was never seen held\n" << trace();
    EXPECT_EQ(r.status, 128 + signalNumber) << trace();
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(readFile(dir_.file("log.txt")), log);
    EXPECT_EQ(readFile(dir_.file("ctl.cut")), "never listed\r\n");
    EXPECT_FALSE(endsWith(readFile(dir_.file("out.ZAU")).value_or(""), "\x1a"));
  }
}

}  // namespace
