#include "platform/console.h"
#include "platform/platform_testing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "support/descriptors.h"

namespace {

using namespace std::string_literals;

// "LogFile:%sがオープンできません\n" and "%d件のレポートを作成しました\n" in Shift-JIS.
constexpr std::string_view logOpenMessage =
    "LogFile:%s\x82\xaa\x83\x49\x81\x5b\x83\x76\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
constexpr std::string_view countMessage =
    "%d\x8c\x8f\x82\xcc\x83\x8c\x83\x7c\x81\x5b\x83\x67\x82\xf0\x8d\xec\x90\xac\x82\xb5\x82\xdc"
    "\x82\xb5\x82\xbd\n";

// Collects console output in a string for one test.
class ConsoleSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { setConsoleSink(&out); }
  void TearDown() override { setConsoleSink(nullptr); }
  std::string out;
};

TEST_F(ConsoleSinkTest, FillsTheOneStringConversion) {
  const struct {
    const char* why;
    std::string_view format;
    std::string value;
    std::string expected;
  } cases[] = {
      {"Shift-JIS message around the value", logOpenMessage, "/tmp/log.txt",
       "LogFile:/tmp/log.txt" + std::string(logOpenMessage.substr(10))},
      {"value bytes kept as they are, zero byte and 0xFF included", "[%s]", "a\0\xff%d%s"s,
       "[a\0\xff%d%s]"s},
      {"empty value", "<%s>\n", "", "<>\n"},
      {"conversion first and last", "%s", "x", "x"},
      {"only the first %s is filled", "%s-%s", "v", "v-%s"},
      {"format without a conversion keeps the value out", "no conversion\n", "v", "no conversion\n"},
      {"a lone percent sign is text", "100%", "v", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    out.clear();
    consolePrint(c.format, c.value);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(ConsoleSinkTest, FillsTheOneNumberConversion) {
  const struct {
    long number;
    std::string_view format;
    std::string expected;
  } cases[] = {
      {0, countMessage, "0" + std::string(countMessage.substr(2))},
      {12345, "n=%d\n", "n=12345\n"},
      {-7, "(%d)", "(-7)"},
      // The widest counts: past 32 bits where long has 64 (not on Windows).
      {std::numeric_limits<long>::max(), "%d", std::to_string(std::numeric_limits<long>::max())},
      {std::numeric_limits<long>::min(), "%d", std::to_string(std::numeric_limits<long>::min())},
      {5, "no number\n", "no number\n"},
      {5, "%s %d", "%s 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    out.clear();
    consolePrintNumber(c.format, c.number);
    EXPECT_EQ(out, c.expected);
  }
}

TEST_F(ConsoleSinkTest, WritesBytesUnchanged) {
  consoleWrite("a%sb\0\x1a\r\n"s);
  consoleWrite("");
  EXPECT_EQ(out, "a%sb\0\x1a\r\n"s);
}

TEST_F(ConsoleSinkTest, CatalogueTextsInTheFormTheConsoleShows) {
  // A value is never re-encoded: a UTF-8 or a Shift-JIS file name arrives as typed.
  const std::string utf8Name = "\xe3\x83\xad\xe3\x82\xb0.txt";  // ログ.txt
  const std::string sjisName = "\x83\x8d\x83O.txt";              // ログ.txt
  for (const std::string& name : {utf8Name, sjisName}) {
    SCOPED_TRACE(name);
    setConsoleSink(&out, true);
    out.clear();
    consolePrint(Message::cannotOpenLog, name);
    consolePrintNumber(Message::createdReports, 3);
    consoleWrite(Message::aborted);
    EXPECT_EQ(out, "LogFile:" + name + "がオープンできません\n3件のレポートを作成しました\n中止しました\n");

    setConsoleSink(&out, false);
    out.clear();
    consolePrint(Message::cannotOpenLog, name);
    consolePrintNumber(Message::createdReports, 3);
    EXPECT_EQ(out, "LogFile:" + name + std::string(logOpenMessage.substr(10)) + "3" +
                       std::string(countMessage.substr(2)));
  }
}

TEST_F(ConsoleSinkTest, AppendsTheBytesItWouldWrite) {
  // Output gathered first (--show) must be the bytes the console would have
  // written message by message, in both forms, after what the string holds.
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8);
    setConsoleSink(&out, utf8);
    out.clear();
    consolePrintNumber(Message::createdReports, -12);  // the number first
    consolePrintNumber(Message::showSize, 2533);       // the number inside
    consolePrintNumber(Message::aborted, 7);           // no number
    consoleWrite(Message::showSummary);
    std::string gathered = "kept";
    consoleAppendNumber(gathered, Message::createdReports, -12);
    consoleAppendNumber(gathered, Message::showSize, 2533);
    consoleAppendNumber(gathered, Message::aborted, 7);
    consoleAppend(gathered, Message::showSummary);
    EXPECT_EQ(gathered, "kept" + out);
  }
}

// Puts a pipe in place of standard output for one test and reads it back.
class ConsoleFdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(openPipe(fds));
    savedStdout = duplicateDescriptor(1);
    ASSERT_GE(savedStdout, 0);
    ASSERT_EQ(duplicateDescriptorTo(fds[1], 1), 1);
  }
  void TearDown() override {
    restoreStdout();
    closeDescriptor(fds[0]);
  }
  void restoreStdout() {
    if (savedStdout < 0) return;
    duplicateDescriptorTo(savedStdout, 1);
    closeDescriptor(savedStdout);
    closeDescriptor(fds[1]);
    savedStdout = -1;
  }
  // Everything written so far; the write end is closed first.
  std::string drain() {
    restoreStdout();
    std::string bytes;
    char buffer[4096];
    long got;
    while ((got = readDescriptor(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }
  int fds[2] = {-1, -1};
  int savedStdout = -1;
};

TEST_F(ConsoleFdTest, WritesToStandardOutputAtOnce) {
  // Nothing is held back in a buffer: the bytes are in the pipe on return.
  consolePrint(logOpenMessage, "log");
  char first[11] = {};
  ASSERT_EQ(readDescriptor(fds[0], first, 11), 11);
  EXPECT_EQ(std::string_view(first, 11), "LogFile:log");

  // A value larger than any message buffer still arrives whole and in order.
  std::string longValue(3000, 'v');
  longValue.back() = 'w';
  consolePrint("<%s>", longValue);
  consolePrintNumber("%d\n", 42);
  consoleWrite("end"s + '\0');
  EXPECT_EQ(drain(), std::string(logOpenMessage.substr(10)) + "<" + longValue + ">42\nend" + '\0');
}

}  // namespace
