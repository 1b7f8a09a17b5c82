// Bad bytes, failed writes and aborts: what the user sees, the exit status and
// what is left on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Runs the program on logs with odd bytes, on a device that refuses writes and with various
// standard inputs, then checks the exit status and the report or message. Expected reports are put
// together from this header, the records and a final 0x1A; an aborted run is expected to lack that
// last byte.
const std::string kZauHeader = zauHeader();

std::string zau(const std::string& mem1) { return zauRecord(mem1); }

TEST(BadBytes, KeptOrDroppedButNeverEndTheData) {
  // Lines joined into one record are separated by 0x1F, with none after the last. Literals are
  // split after a hex escape where the next letter is a hex digit: "\xffb" would be read as one
  // escape.
  const struct {
    const char* why;
    std::string log;
    std::string report;
  } cases[] = {
      {"0xFF is data", "a\xff" "b\r\n\xff\r\nc\r\n", zau("a\xff" "b\x1f\xff\x1f" "c")},
      {"a zero byte is dropped, the rest of its line kept", std::string("a\0b\r\nc\r\n", 7),
       zau("ab\x1f" "c")},
      {"0x1A ends the data", "a\r\n\x1a" "b\r\n", zau("a")},
      {"a lone CR is dropped", "a\rb\r\n", zau("ab")},
      {"no line feed at all", "abc", zau("abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), c.log);
    const RunResult r = runBinary({"log.txt", "out.ZAU"}, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), kZauHeader + c.report + "\x1a");
  }
}

TEST(WriteFailure, FullDiskIsAFailedRun) {
  ScratchDir dir;
  // Large enough that blocks are written during the run, not only at the end.
  std::string log;
  for (int i = 0; i < 20000; ++i) log += "line of the log number " + std::to_string(i) + "\r\n";
  // The loop variable holds the log text itself. /dev/full can be opened but fails every write
  // with ENOSPC, so the 3-byte log covers a failure at the end and the long one, 588890 bytes, a
  // failure on the way.
  for (const std::string& size : {std::string("x\r\n"), log}) {
    writeFile(dir.file("log.txt"), size);
    const RunResult r = runBinary({"log.txt", "/dev/full"}, in(dir.path()));
    EXPECT_EQ(r.output, "kelbra:write error\n");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Escape, FromAPipeAbortsAtTheFirstLine) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n\x0c" "b\r\n");
  RunSetup setup = in(dir.path());
  setup.input = "\x1b";
  const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
  EXPECT_EQ(r.output, sjis("中止しました\n"));
  EXPECT_EQ(r.status, 1);
  // Only the header is expected: no record, and no 0x1A to mark the report as complete.
  EXPECT_EQ(readFile(dir.file("out.ZAU")), kZauHeader);
}

TEST(Escape, OtherKeysAndAClosedInputDoNotAbort) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n");
  RunSetup keys = in(dir.path());
  keys.input = "xyz";
  RunSetup closed = in(dir.path());
  closed.closeInput = true;
  // Both runs write the same report path, so the second also has to replace the complete report
  // left by the first.
  for (const RunSetup& setup : {keys, closed}) {
    const RunResult r = runBinary({"log.txt", "out.ZAU"}, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), kZauHeader + zau("a") + "\x1a");
  }
}

}  // namespace
