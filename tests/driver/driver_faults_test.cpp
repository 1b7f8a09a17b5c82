// Open, read, write and close failures of a whole run, made through the file
// layer's fault hook with runKanvex called in this process: the message, the
// exit status and what is left on disk. The end-to-end tests inject one fault
// of each kind into the real binary with strace, where the threads and the
// system calls are the program's own.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The file call that the hook fails: its kind and its index among the calls
// of that kind since the hook was set.
FileOperation failingOperation = FileOperation::write;
long failingCall = -1;

bool failChosenCall(FileOperation operation, long callIndex) {
  return operation == failingOperation && callIndex == failingCall;
}

class DriverFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory("kanvex-faults").string();
    ASSERT_FALSE(dir_.empty());
    setKeyboardScript("");
    setConsoleSink(&console_);
  }
  void TearDown() override {
    setFileFaultHook(nullptr);
    setConsoleSink(nullptr);
    setKeyboardScript(nullptr);
    streamResetForTest();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "setup: cannot write " << name;
  }

  std::string get(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs Kanvex on the files of the scratch directory, the chosen call failing.
  int run(std::vector<std::string> args, FileOperation operation, long call) {
    for (std::string& arg : args) {
      if (arg[0] != '/') arg = path(arg);
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    streamResetForTest();
    console_.clear();
    failingOperation = operation;
    failingCall = call;
    setFileFaultHook(call >= 0 ? failChosenCall : nullptr);
    const int status = runKanvex(static_cast<int>(argv.size()), argv.data());
    setFileFaultHook(nullptr);
    return status;
  }

  std::string dir_;
  std::string console_;
};

// The file is written in pieces that end at multiples of 64 KiB, but for
// the last.
constexpr std::size_t kWritePiece = 65536;

// A log whose ZAU report fills two blocks of 60000 bytes and part of a third.
std::string threeBlockLog() {
  std::string log;
  for (int n = 0; n < 5000; ++n) log += "line of the log number " + std::to_string(100000 + n) + "\r\n";
  return log;
}

TEST_F(DriverFaults, WriteFailureInAnyBlockFailsTheRun) {
  ASSERT_NO_FATAL_FAILURE(put("log.txt", threeBlockLog()));
  ASSERT_EQ(run({"log.txt", "full.ZAU"}, FileOperation::write, -1), 0);
  const std::string complete = get("full.ZAU");
  ASSERT_EQ(complete.back(), '\x1a');
  ASSERT_GT(complete.size(), 2 * kWritePiece);

  // The report goes to the file in two writes: its first 64 KiB when the
  // second block is flushed, the rest at the close. What the failed write
  // would have written is lost, and nothing after it is written.
  for (long call = 0; call < 2; ++call) {
    SCOPED_TRACE("write " + std::to_string(call + 1));
    EXPECT_EQ(run({"log.txt", "out.ZAU"}, FileOperation::write, call), 1);
    EXPECT_EQ(console_, "kelbra:write error\n") << "one message, no count";
    EXPECT_EQ(get("out.ZAU"), complete.substr(0, kWritePiece * static_cast<std::size_t>(call)))
        << "the writes before stay";
    EXPECT_EQ(get("log.txt"), threeBlockLog());
  }
}

// Closes in order: the log (stream 0), then the report (stream 1), at the
// end of the run.
TEST_F(DriverFaults, FailedCloseOfTheReportFailsTheRunOfTheLogDoesNot) {
  ASSERT_NO_FATAL_FAILURE(put("log.txt", threeBlockLog()));
  ASSERT_EQ(run({"log.txt", "full.ZAU"}, FileOperation::close, -1), 0);
  const std::string complete = get("full.ZAU");
  const std::string count = console_;

  // Every byte was handed to the system before the close reported the
  // failure: the run counts as failed and the end byte is taken back.
  EXPECT_EQ(run({"log.txt", "out.ZAU"}, FileOperation::close, 1), 1);
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_EQ(get("out.ZAU"), complete.substr(0, complete.size() - 1));

  // Nothing is lost when a file that was only read fails to close.
  EXPECT_EQ(run({"log.txt", "out.ZAU"}, FileOperation::close, 0), 0);
  EXPECT_EQ(console_, count);
  EXPECT_EQ(get("out.ZAU"), complete);
}

// Opens in order: the log, the report, the cut file, the split-control file.
// The files exist: the open fails as a refused permission does, which a test
// run as root cannot bring about otherwise.
TEST_F(DriverFaults, FailedOpenOfAnyFileEndsTheRunWithItsMessage) {
  const std::string old = "an earlier report\r\n\x1a";
  const struct {
    const char* why;
    long failingOpen;
    Message message;
    const char* name;
    bool reportEmptied;
  } cases[] = {
      {"the log", 0, Message::cannotOpenLog, "log.txt", false},
      {"the report", 1, Message::cannotOpenReport, "out.ZAU", false},
      {"the cut file", 2, Message::cannotOpenCut, "ctl.cut", true},
      {"the split-control file", 3, Message::cannotOpenArt, "ctl.art", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_NO_FATAL_FAILURE(put("log.txt", "x\r\n"));
    ASSERT_NO_FATAL_FAILURE(put("ctl.cut", "x\r\n"));
    ASSERT_NO_FATAL_FAILURE(put("ctl.art", "%%:%%\r\n"));
    ASSERT_NO_FATAL_FAILURE(put("out.ZAU", old));
    EXPECT_EQ(run({"log.txt", "out.ZAU", "/c" + path("ctl.cut"), "/a" + path("ctl.art")},
                  FileOperation::open, c.failingOpen),
              1);
    std::string expected;
    setConsoleSink(&expected);
    consolePrint(c.message, path(c.name));
    setConsoleSink(&console_);
    EXPECT_EQ(console_, expected);
    EXPECT_EQ(get("out.ZAU"), c.reportEmptied ? "" : old);
    EXPECT_EQ(get("log.txt"), "x\r\n");
    EXPECT_EQ(get("ctl.cut"), "x\r\n");
  }
}

TEST_F(DriverFaults, ReadFailureInTheLogOrAControlFileFailsTheRun) {
  ASSERT_NO_FATAL_FAILURE(put("log.txt", threeBlockLog()));
  std::string art;
  while (art.size() < 70000) art += "; a comment line that the loader passes over\r\n";
  art += "never matched\r\n";
  ASSERT_NO_FATAL_FAILURE(put("ctl.art", art));
  ASSERT_NO_FATAL_FAILURE(put("ctl.cut", "never listed\r\n"));
  ASSERT_EQ(run({"log.txt", "full.ZAU"}, FileOperation::read, -1), 0);
  const std::string complete = get("full.ZAU");

  // Reads in order: the log's first block at its opening, then the first
  // block of the cut file (with /c) and of the split-control file (with /a),
  // the split-control file's second while the patterns load, then the log's
  // further blocks.
  const struct {
    const char* why;
    std::vector<std::string> args;
    long failingRead;
    bool someRecords;
  } cases[] = {
      {"the log's second block", {"log.txt", "out.ZAU"}, 1, true},
      {"the split-control file's second block", {"log.txt", "out.ZAU", "/a" + path("ctl.art")}, 2,
       false},
      {"the cut file", {"log.txt", "out.ZAU", "/c" + path("ctl.cut"), "/a" + path("ctl.art")}, 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run(c.args, FileOperation::read, c.failingRead), 1);
    EXPECT_EQ(console_, "kelbra:read error\n") << "one message, no count";
    const std::string report = get("out.ZAU");
    if (c.someRecords) {
      EXPECT_GT(report.size(), 0u);
      EXPECT_EQ(complete.compare(0, report.size(), report), 0) << "records as a full run has them";
      EXPECT_LT(report.size(), complete.size());
    } else {
      EXPECT_EQ(report, "");
    }
    EXPECT_EQ(get("log.txt"), threeBlockLog());
    EXPECT_EQ(get("ctl.art"), art);
    EXPECT_EQ(get("ctl.cut"), "never listed\r\n");
  }
}

}  // namespace
