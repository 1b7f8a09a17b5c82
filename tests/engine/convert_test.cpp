// The conversion of a log of several blocks with a line thread beside the
// converting thread, against the same conversion line by line on one thread:
// the same report bytes, record counts and messages in every mode, after a
// failed write or read too, and Escape ends the run while the line thread
// reads.
#include "engine/convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "charconv/halfwidth.h"
#include "engine/engine_testing.h"
#include "platform/keyboard.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A log of some 400 kB (seven blocks) whose lines meet every rule that
// crosses lines: runs of blank lines of every length before and after the
// records that form feeds, split patterns and the size limit write; a comma
// at a line's start after a line that ends in a double quote; form feeds
// early and late in a line; lines longer than a line buffer, read in pieces;
// cut lines; lone carriage returns; two-byte characters that the converter
// changes or keeps; and lines of many lengths, so that block edges fall
// everywhere in them.
std::string richLog() {
  std::string log;
  for (int n = 0; log.size() < 400000; ++n) {
    log += "line " + std::to_string(n) + "  of\tthe log, " + std::string(n % 37, 'x') + "\r\n";
    log += "\x82\xa0\x82\xa2 \x83\x41\x83\x43\x82\x60\x81\x40\x81\x43 kanji \x88\x9f\x88\xa0\r\n";
    for (int blank = 0; blank < n % 5; ++blank) log += "\r\n";
    if (n % 3 == 0) log += "a quote at the end \"\r\n,a comma first\r\n";
    if (n % 11 == 0) log += "\x0c early form feed\r\n";
    if (n % 13 == 0) log += "a late form feed, after the middle of the line\x0c\r\n";
    if (n % 17 == 0) log += "Subject: a split pattern\r\n";
    if (n % 19 == 0) log += "cut me\r\n";
    if (n % 23 == 0) log += "lone\rcarriage return\r\n";
    if (n % 29 == 0) log += std::string(2500 + n % 7, 'L') + "\r\n";
    if (n % 31 == 0) log += "\r\n\r\n\x0c\r\n\r\n";
  }
  log += "no line feed at the end";
  return log;
}

struct Mode {
  const char* name;
  RunOptions options;
  bool cut;
  bool split;
};

RunOptions optionsWith(void (*set)(RunOptions&)) {
  RunOptions options;
  set(options);
  deriveRunOptions(options);
  return options;
}

const Mode kModes[] = {
    {"ZAU", optionsWith([](RunOptions&) {}), false, false},
    {"/x", optionsWith([](RunOptions& o) { o.textMode = true; }), false, false},
    {"/1", optionsWith([](RunOptions& o) { o.memoMode = true; }), false, false},
    {"/z", optionsWith([](RunOptions& o) { o.transferMode = o.textMode = true; }), false, false},
    {"/r1", optionsWith([](RunOptions& o) { o.lineBreakMode = 1; }), false, false},
    {"/r2", optionsWith([](RunOptions& o) { o.lineBreakMode = 2; }), false, false},
    {"/r3", optionsWith([](RunOptions& o) { o.lineBreakMode = 3; }), false, false},
    {"/r4 /1",
     optionsWith([](RunOptions& o) {
       o.lineBreakMode = 4;
       o.memoMode = true;
     }),
     false, false},
    {"/s /n", optionsWith([](RunOptions& o) { o.keepSpaces = o.noHalfWidth = true; }), false,
     false},
    {"/c /a", optionsWith([](RunOptions&) {}), true, true},
    {"/r3 /c /a", optionsWith([](RunOptions& o) { o.lineBreakMode = 3; }), true, true},
};

// The file call that the hook fails: its kind and its index among the calls
// of that kind since the hook was set.
FileOperation failingOperation = FileOperation::write;
long failingCall = -1;

bool failChosenCall(FileOperation operation, long callIndex) {
  return operation == failingOperation && callIndex == failingCall;
}

// Where two reports part: the offset of the first byte that differs, or
// "none" (the reports are too long to print whole).
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "none";
  return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + " and " +
         std::to_string(b.size());
}

struct Outcome {
  std::string report;
  std::string console;
  int records;
  bool failed;
};

class ConvertWithLineThread : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory("kanvex-convert");
    ASSERT_FALSE(dir_.empty());
    initHalfWidthTables();
    write("log.txt", richLog());
    write("log.cut", "cut me\r\n");
    write("log.art", "; patterns\r\nSubject: \r\n");
    setKeyboardScript("");
    // The log is read ahead by a thread of its stream, as on a machine of
    // more than one processor, whatever this one has.
    setUsableProcessorsForTest(4);
  }
  void TearDown() override {
    setUsableProcessorsForTest(0);
    setLineThreadUse(LineThreadUse::wherePaying);
    setFileFaultHook(nullptr);
    setConsoleSink(nullptr);
    setKeyboardScript(nullptr);
    streamResetForTest();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Converts the log in mode as a run does, the line thread used as told,
  // the chosen file call failing (failingCall -1: none).
  Outcome convert(const Mode& mode, LineThreadUse use) {
    streamResetForTest();
    std::string console;
    setConsoleSink(&console);
    setLineThreadUse(use);
    const StreamHandle log = streamOpen((dir_ / "log.txt").string().c_str(), "rt");
    EXPECT_TRUE(streamReadsAhead(log)) << "setup: the log is read ahead";
    const StreamHandle report = streamOpen((dir_ / "out.ZAU").string().c_str(), "wt");
    const StreamHandle cut = mode.cut ? streamOpen((dir_ / "log.cut").string().c_str(), "rt") : -1;
    const StreamHandle split =
        mode.split ? streamOpen((dir_ / "log.art").string().c_str(), "rt") : -1;
    setFileFaultHook(failingCall >= 0 ? failChosenCall : nullptr);
    const std::string_view classCode = mode.options.memoMode ? "ab" : "";
    const int records = convertLog(mode.options, log, report, cut, split, "\"log.txt\"",
                                   "Title, \"quoted\"", classCode);
    // A failed write of the last blocks may show only at the close.
    streamCloseAll();
    const bool failed = streamFailed();
    setFileFaultHook(nullptr);
    setConsoleSink(nullptr);
    return Outcome{read("out.ZAU"), console, records, failed};
  }

  fs::path dir_;
};

TEST_F(ConvertWithLineThread, SameReportsAsLineByLineInEveryMode) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const Outcome alone = convert(mode, LineThreadUse::never);
    EXPECT_FALSE(alone.failed);
    EXPECT_GT(alone.records, 100) << "setup: a log of many records";
    // Batches as the threads' pace makes them, and batches of raw and
    // normalised lines side by side.
    for (const LineThreadUse use : {LineThreadUse::always, LineThreadUse::mixed}) {
      SCOPED_TRACE(use == LineThreadUse::mixed ? "mixed batches" : "batches by pace");
      const Outcome paired = convert(mode, use);
      EXPECT_EQ(paired.records, alone.records);
      EXPECT_EQ(firstDifference(paired.report, alone.report), "none");
      EXPECT_EQ(paired.console, alone.console);
      EXPECT_FALSE(paired.failed);
    }
  }
}

// Writes: the report's blocks of 60000 bytes, from the first on. Reads: the
// log's first block at its opening, then its further blocks (no control
// files here). Whichever fails, the run keeps what a run line by line keeps.
// A failed write in the writer thread shows at a later flush, as soon as the
// writer is done with it, so the records counted by then vary from run to
// run either way; a failed read shows where the data reaches it.
TEST_F(ConvertWithLineThread, AFailedWriteOrReadLeavesWhatARunLineByLineLeaves) {
  const struct {
    const char* why;
    FileOperation operation;
    long call;
  } cases[] = {
      {"the report's first block", FileOperation::write, 0},
      {"the report's third block", FileOperation::write, 2},
      {"the log's second block", FileOperation::read, 1},
      {"the log's fifth block", FileOperation::read, 4},
  };
  const Outcome complete = convert(kModes[0], LineThreadUse::never);
  for (const auto& c : cases) {
    for (const Mode& mode : {kModes[0], kModes[6]}) {
      SCOPED_TRACE(std::string(c.why) + ", " + mode.name);
      failingOperation = c.operation;
      failingCall = c.call;
      const Outcome alone = convert(mode, LineThreadUse::never);
      const Outcome paired = convert(mode, LineThreadUse::always);
      failingCall = -1;
      EXPECT_TRUE(alone.failed);
      EXPECT_TRUE(paired.failed);
      EXPECT_EQ(paired.console, alone.console);
      if (c.operation == FileOperation::read) {
        EXPECT_EQ(paired.records, alone.records);
      }
      EXPECT_EQ(firstDifference(paired.report, alone.report), "none");
      EXPECT_LT(paired.report.size(), complete.report.size());
    }
  }
}

TEST_F(ConvertWithLineThread, EscapeEndsTheRunWhileTheLineThreadReads) {
  // The run forks from this thread alone: the threads that earlier streams
  // left parked end first, so that the child starts the ones it needs.
  streamResetForTest();
  streamEndThreadsForTest();
  GTEST_FLAG_SET(death_test_style, "fast");
  // Without the line thread stopped first, the streams would close under it.
  EXPECT_EXIT(
      {
        setKeyboardScript("\x1b");
        setLineThreadUse(LineThreadUse::always);
        const StreamHandle log = streamOpen((dir_ / "log.txt").string().c_str(), "rt");
        const StreamHandle report = streamOpen((dir_ / "out.ZAU").string().c_str(), "wt");
        convertLog(kModes[0].options, log, report, -1, -1, "", "", "");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
