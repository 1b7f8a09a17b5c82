// The line normaliser: one raw line in, the bytes of the report out.
#include "engine/normalize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charconv/halfwidth.h"

namespace {

struct Normalized {
  std::string bytes;
  NormalizedLine line;
};

Normalized normalize(const RunOptions& options, std::string raw, int lastWritten = -1) {
  initHalfWidthTables();
  std::vector<unsigned char> line(raw.begin(), raw.end());
  line.push_back(0);
  unsigned char out[kConvertedLineSize];
  const NormalizedLine result = normalizeLine(options, line.data(), raw.size(), lastWritten, out);
  return {std::string(reinterpret_cast<const char*>(out), result.length), result};
}

RunOptions zau() { return RunOptions{}; }
RunOptions with(void (*change)(RunOptions&)) {
  RunOptions o;
  change(o);
  return o;
}

TEST(NormalizeLine, SpacesCommasAndControlBytes) {
  const RunOptions keep = with([](RunOptions& o) { o.keepSpaces = true; });
  const RunOptions text = with([](RunOptions& o) { o.textMode = true; o.lineBreakByte = 0x0A; });
  const struct {
    const char* why;
    RunOptions options;
    std::string raw;
    int lastWritten;
    std::string expected;
  } cases[] = {
      {"runs of blanks collapse, leading ones go", zau(), "  a  b\t\tc\n", -1, "a b c\x1f"},
      {"with /s every blank is a space", keep, "  a  b\t\tc\n", -1, "  a  b  c\x1f"},
      {"a single space stays", zau(), "a b", -1, "a b"},
      {"full-width space inside a line is one space", zau(), "a\x81\x40" "b", -1, "a b"},
      {"full-width space at the start goes", zau(), "\x81\x40" "b", -1, "b"},
      {"full-width space after a space goes", zau(), "a \x81\x40" "b", -1, "a b"},
      {"/n /s: the full-width space is two spaces",
       with([](RunOptions& o) { o.keepSpaces = o.noHalfWidth = true; }), "a\x81\x40" "b", -1,
       "a  b"},
      {"/s alone: full-width space is one space", keep, "a\x81\x40" "b", -1, "a b"},
      {"quote then comma", zau(), "x\",y", -1, "x\"\xa4y"},
      {"comma first in the line after a quote in the report", zau(), ",y", '"', "\xa4y"},
      {"comma first in the line after anything else", zau(), ",y", 'x', ",y"},
      {"a full-width comma after a quote is a comma too", zau(), "\"\x81\x43", -1, "\"\xa4"},
      {"no comma rule in text mode", text, "x\",y", '"', "x\",y"},
      {"quote from a full-width quote", zau(), "\x81\x68,", -1, "\"\xa4"},
      {"control bytes, CR and zero bytes dropped", zau(), std::string("a\rb\0c\x01\x1b" "d", 8), -1,
       "abcd"},
      {"0x7F and 0xFF are written", zau(), "\x7f\xff", -1, "\x7f\xff"},
      {"a lead byte before the line feed is dropped", zau(), "ab\x88\n", -1, "ab\x1f"},
      {"a kanji pair passes whole", zau(), "\x88\x9f,", -1, "\x88\x9f,"},
      {"a kanji whose second byte is a comma-like byte stays a pair", zau(), "\"\x95\x5c,", -1,
       "\"\x95\x5c,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    resetNewlineRun();
    EXPECT_EQ(normalize(c.options, c.raw, c.lastWritten).bytes, c.expected);
  }
}

TEST(NormalizeLine, CommaFromContextIsReported) {
  EXPECT_TRUE(normalize(zau(), ",y", '"').line.commaFromContext);
  EXPECT_FALSE(normalize(zau(), "x\",y", '"').line.commaFromContext);
  // A leading space is dropped, so the quote before the line is still the last byte.
  EXPECT_TRUE(normalize(zau(), " ,y", '"').line.commaFromContext);
}

TEST(NormalizeLine, LineFeedsByMode) {
  // Each row is a sequence of lines; the bytes of all of them, in order.
  const std::vector<std::string> lines = {"abc\n", "\n", "\n", "def\n"};
  const struct {
    int mode;
    std::string expected;
  } cases[] = {
      {0, "abc\x1f" "def\x1f"},
      {1, "abc\x1f\x1f\x1f" "def\x1f"},
      {2, "abcdef"},
      {3, "abc\x1f\x1f" "def"},
      {4, "abc\x1f" "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RunOptions o;
    o.lineBreakMode = c.mode;
    resetNewlineRun();
    std::string all;
    for (const std::string& l : lines) all += normalize(o, l).bytes;
    EXPECT_EQ(all, c.expected);
  }
}

TEST(NormalizeLine, NewlineRunCountsOnlyBareLineFeeds) {
  RunOptions o;
  o.lineBreakMode = 3;
  resetNewlineRun();
  normalize(o, "a\n");
  EXPECT_EQ(newlineRun(), 1);
  normalize(o, "\n");
  EXPECT_EQ(newlineRun(), 2);
  normalize(o, "  \n");  // spaces are bytes: the run starts again
  EXPECT_EQ(newlineRun(), 1);
  normalize(o, "x");     // a piece without a line feed
  EXPECT_EQ(newlineRun(), 0);
  // A line of spaces is not blank for /r3: no paragraph break.
  resetNewlineRun();
  std::string all;
  for (const char* l : {"a\n", " \n", "b\n"}) all += normalize(o, l).bytes;
  EXPECT_EQ(all, "ab");
}

TEST(NormalizeLine, FormFeedAnswer) {
  const struct {
    std::string raw;
    int answer;
  } cases[] = {
      {"ab\fcd\n", -1},   // position 2 of length 6
      {"abc\fd\n", +1},   // position 3 is half of 6: after the line
      {"abcd\f\n", +1},
      {"\f\n", -1},
      {"\fab\f\n", +1},   // the last form feed decides
      {"abc", 0},
      {"a\f", +1},        // no line feed: judged against length 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Normalized n = normalize(zau(), c.raw);
    EXPECT_EQ(n.line.formFeedSplit, c.answer);
    EXPECT_EQ(n.bytes.find('\f'), std::string::npos);
  }
}

TEST(NormalizeLine, LongestLineFitsTheOutput) {
  RunOptions o;
  o.lineBreakMode = 3;
  resetNewlineRun();
  normalize(o, "\n");
  const Normalized n = normalize(o, std::string(1998, 'a') + "\n");
  EXPECT_EQ(n.line.length, 1998u);
  resetNewlineRun();
  normalize(o, "a\n");
  EXPECT_EQ(normalize(o, "\n").line.length, 2u);
}

}  // namespace
