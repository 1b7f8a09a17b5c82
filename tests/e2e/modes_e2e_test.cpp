// The report file, byte for byte, in the four output modes and under the
// rules that shape its records: line feeds, size limit, form feeds, titles and
// the comma rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::string kZauHeader = zauHeader();
const std::string kMemoHeader = memoHeader();
const std::string kTransferHeader = "##### dummy header #####\r";
// Each report file expected in these tests ends with this byte, also where there is no header.
const std::string kEof = "\x1a";

std::string zau(const std::string& mem1, const std::string& clas = "") {
  return zauRecord(mem1, clas);
}

// Converts log (bytes as on disk) with two file arguments and the options.
Conversion convert(const std::string& log, const std::vector<std::string>& options) {
  return convertInScratch(log, options);
}

// Holds one example of each rule: a comma after a quote, a comma after a plain letter, a blank
// line and a form feed that opens the second report.
const std::string kSmallLog = "first line\r\nsecond, \"quoted\",x\r\n\r\n\x0cthird\r\n";

TEST(OutputModes, OneSmallLogInEveryMode) {
  struct Case {
    const char* why;
    std::vector<std::string> options;
    std::string report;
    std::string message;
  };
  // Only the comma right after the closing quote becomes \xa4; the one after "second" stays. The
  // blank line at the end of the report leaves no line break behind.
  const std::string zauText = "first line\x1f" "second, \"quoted\"\xa4x";
  // The memo and ZAU cases share zauText, because both write records, with \x1f for a line break
  // and the comma rule applied. The /x and /z cases keep the comma, use real line ends and report
  // with a different message.
  const std::vector<Case> cases = {
      {"ZAU records with the ZAU header", {},
       kZauHeader + zau(zauText) + zau("third") + kEof, sjis("2件のレポートを作成しました\n")},
      {"memo records carry the class code", {"/1"},
       kMemoHeader + "\"D\",\" \",\"" + sjis("　") + "\",,\"" + zauText + "\"\r\n" +
           "\"D\",\" \",\"" + sjis("　") + "\",,\"third\"\r\n" + kEof,
       sjis("2件のレポートを作成しました\n")},
      {"text mode: plain lines, no comma rule", {"/x"},
       "first line\r\nsecond, \"quoted\",x\r\nthird\r\n" + kEof,
       sjis("レポート2件分のデータを処理しました\n")},
      {"transfer mode: lone carriage returns", {"/z"},
       kTransferHeader + "first line\rsecond, \"quoted\",x\rthird\r" + kEof,
       sjis("レポート2件分のデータを処理しました\n")},
      {"/f fills CLAS with the quoted name", {"/fmemo"},
       kZauHeader + zau(zauText, "\"memo\"") + zau("third", "\"memo\"") + kEof,
       sjis("2件のレポートを作成しました\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Conversion result = convert(kSmallLog, c.options);
    EXPECT_EQ(result.report, c.report);
    EXPECT_EQ(result.run.output, c.message);
    EXPECT_EQ(result.run.status, 0);
  }
}

TEST(OutputModes, EmptyLogGivesHeaderAndEndByteOnly) {
  const Conversion result = convert("", {});
  EXPECT_EQ(result.report, kZauHeader + kEof);
  EXPECT_EQ(result.run.output, sjis("0件のレポートを作成しました\n"));
  // Text mode writes no header, so the end byte is all that is left.
  EXPECT_EQ(convert("", {"/x"}).report, kEof);
}

// The log has three line breaks between abc and def. /r keeps all three, /r3 leaves two, /r4 and
// the default leave one, and /r2 joins the lines with none.
TEST(LineFeeds, BlankLinesInEachMode) {
  const std::string log = "abc\r\n\r\n\r\ndef\r\n";
  const struct {
    const char* option;
    // The literals are split after \x1f because a hex escape takes in every hex digit that
    // follows, and the d, e and f of "def" are hex digits.
    std::string mem1;
  } cases[] = {
      {"", "abc\x1f" "def"},
      {"/r", "abc\x1f\x1f\x1f" "def"},
      {"/r2", "abcdef"},
      {"/r3", "abc\x1f\x1f" "def"},
      {"/r4", "abc\x1f" "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> options;
    // The empty entry stands for no option at all; pushing it would hand the program an empty
    // argument.
    if (*c.option) options.push_back(c.option);
    EXPECT_EQ(convert(log, options).report, kZauHeader + zau(c.mem1) + kEof);
  }
}

TEST(SizeLimit, ExactlyAtTheLimitStaysOneReport) {
  // Lines of 99 bytes plus a line break: 100 bytes each once converted.
  const std::string line(99, 'a');
  std::string log;
  for (int i = 0; i < 25; ++i) log += line + "\r\n";
  const std::string fill(33, 'b');  // 25 * 100 + 33 = 2533
  // 25 lines of 99 bytes, each with a one-byte \x1f in place of the two bytes on disk: 2500 bytes.
  // It ends in a line break, ready for the next line to follow.
  const std::string body = [&] {
    std::string s;
    for (int i = 0; i < 25; ++i) s += line + "\x1f";
    return s;
  }();
  EXPECT_EQ(convert(log + fill, {}).report, kZauHeader + zau(body + fill) + kEof);
  // One byte more makes 2534. The last line then moves as a whole to a second report, and the
  // first one loses its trailing line break, which is why the final byte of body is cut off.
  EXPECT_EQ(convert(log + fill + "b", {}).report,
            kZauHeader + zau(body.substr(0, body.size() - 1)) + zau(fill + "b") + kEof);

  // The title Log takes a share of 5: 2528 bytes of text fit, 2529 do not.
  const std::string titled = std::string(28, 'b');
  // 2500 + 28 + 5 = 2533, again exactly the limit.
  EXPECT_EQ(convert(log + titled, {"/tLog"}).report,
            kZauHeader + zau("Log\x1f" + body + titled) + kEof);
  // The line that no longer fits opens a second report, which gets the numbered title.
  EXPECT_EQ(convert(log + titled + "b", {"/tLog"}).report,
            kZauHeader + zau("Log\x1f" + body.substr(0, body.size() - 1)) +
                zau("Log 1\x1f" + titled + "b") + kEof);
}

// A line too long for a memo still goes out whole: it is not cut, and neither the line before it
// nor the one after it joins its record.
TEST(SizeLimit, MemoLimitAndAnOverlongLine) {
  const std::string longLine(1500, 'm');
  const Conversion result = convert("short\r\n" + longLine + "\r\nnext\r\n", {"/1"});
  const std::string prefix = "\"D\",\" \",\"" + sjis("　") + "\",,\"";
  EXPECT_EQ(result.report, kMemoHeader + prefix + "short\"\r\n" + prefix + longLine +
                               "\"\r\n" + prefix + "next\"\r\n" + kEof);
}

// A form feed after two bytes of its line counts as early, one after four bytes as late. The byte
// itself is removed, so "ab" and "cd" meet in the record.
TEST(FormFeeds, EarlyOpensLateEnds) {
  const struct {
    const char* why;
    std::string log;
    // In the last case the two long lines with their line breaks take 2 * 1265 = 2530 bytes, and
    // four more make 2534, one over the limit. So bbbb opens a report by size, its form feed is
    // ignored, and y joins it.
    std::vector<std::string> records;
  } cases[] = {
      {"early form feed opens a report with its line", "x\r\nab\x0c" "cd\r\ny\r\n",
       {"x", "abcd\x1fy"}},
      {"late form feed ends the report after its line", "x\r\nabcd\x0c\r\ny\r\n",
       {"x\x1f" "abcd", "y"}},
      {"a line of only a form feed opens a report", "x\r\n\x0c\r\ny\r\n", {"x", "y"}},
      {"the last form feed of a line decides", "x\r\n\x0c" "abcd\x0c\r\ny\r\n",
       {"x\x1f" "abcd", "y"}},
      {"a line opening a report by size never also ends it by its late form feed",
       std::string(1264, 'a') + "\r\n" + std::string(1264, 'a') + "\r\nbbbb\x0c\r\ny\r\n",
       {std::string(1264, 'a') + "\x1f" + std::string(1264, 'a'), "bbbb\x1fy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string expected = kZauHeader;
    for (const std::string& r : c.records) expected += zau(r);
    EXPECT_EQ(convert(c.log, {}).report, expected + kEof);
  }
}

// The first report carries the bare title and the second one the number 1, so the number is one
// behind the count of reports.
TEST(Titles, NumberedFromTheSecondReport) {
  const std::string log = "a\r\n\x0c" "b\r\n\x0c" "c\r\n";
  EXPECT_EQ(convert(log, {"/tLog"}).report,
            kZauHeader + zau("Log\x1f" "a") + zau("Log 1\x1f" "b") + zau("Log 2\x1f" "c") + kEof);
  // Text mode writes no title, even when one is given.
  EXPECT_EQ(convert(log, {"/tLog", "/x"}).report, "a\r\nb\r\nc\r\n" + kEof);
  // A report of only line breaks is not written and uses no number.
  EXPECT_EQ(convert("a\r\n\x0c\r\n\x0c" "c\r\n", {"/tLog", "/r"}).report,
            kZauHeader + zau("Log\x1f" "a") + zau("Log 1\x1f" "c") + kEof);
}

// Fields in a record are quoted and separated by commas, so a quote followed by a comma inside the
// text would look like the end of a field. The comma is replaced by the single byte \xa4, which
// leaves the length unchanged.
TEST(CommaRule, QuoteThenCommaNeverReachesARecord) {
  const struct {
    const char* why;
    std::string log;
    std::vector<std::string> options;
    std::string mem1;
  } cases[] = {
      {"inside a line", "x\",y\r\n", {}, "x\"\xa4y"},
      {"a comma at the start of the log stays", ",y\r\n", {}, ",y"},
      {"joined lines look back to the previous line", "x\"\r\n,y\r\n", {"/r2"}, "x\"\xa4y"},
      {"a line break between them keeps the comma", "x\"\r\n,y\r\n", {}, "x\"\x1f,y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(convert(c.log, c.options).report, kZauHeader + zau(c.mem1) + kEof);
  }
  // Across the pieces of a line longer than 1999 bytes.
  const std::string head = std::string(1998, 'a') + "\"";
  // head is 1998 + 1 = 1999 bytes, so the comma falls into the next piece. The last byte of one
  // piece must be remembered for the next, or the pair would slip through.
  EXPECT_EQ(convert(head + ",z\r\n", {}).report, kZauHeader + zau(head + "\xa4z") + kEof);
  // A line opening a new report keeps its leading comma.
  EXPECT_EQ(convert("x\"\r\n\x0c,y\r\n", {"/r2"}).report,
            kZauHeader + zau("x\"") + zau(",y") + kEof);
  // Text mode writes no quoted fields, and the pair stays as it is.
  EXPECT_EQ(convert("x\",y\r\n", {"/x"}).report, "x\",y\r\n" + kEof);
}

}  // namespace
