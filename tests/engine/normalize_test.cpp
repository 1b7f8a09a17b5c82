// The line normaliser: one raw line in, the bytes of the report out.
#include "engine/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charconv/halfwidth.h"
#include "engine/engine_testing.h"
#include "engine/normalize_reference.h"
#include "platform/platform_testing.h"

namespace {

struct Normalized {
  std::string bytes;
  NormalizedLine line;
};

// Normalises raw and, as the engine does once it knows the report the line
// joins, decides a leading comma after lastWritten (-1: an empty report).
Normalized normalize(const RunOptions& options, std::string raw, int lastWritten = -1) {
  const std::vector<unsigned char> line(raw.begin(), raw.end());
  unsigned char out[kConvertedLineSize];
  const NormalizedLine result = normalizeLine(options, line, out);
  if (result.leadingComma) out[0] = commaAfter(options, lastWritten);
  return {std::string(reinterpret_cast<const char*>(out), result.length), result};
}

RunOptions zau() { return RunOptions{}; }
RunOptions with(void (*change)(RunOptions&)) {
  RunOptions o;
  change(o);
  deriveRunOptions(o);
  return o;
}

TEST(NormalizeLine, SpacesCommasAndControlBytes) {
  const RunOptions keep = with([](RunOptions& o) { o.keepSpaces = true; });
  const RunOptions text = with([](RunOptions& o) { o.textMode = true; });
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
      {"comma after dropped leading spaces, after a quote in the report", zau(), " \t\x81\x40,y",
       '"', "\xa4y"},
      {"with /s the leading spaces stay before that comma", keep, "  ,y", '"', "  ,y"},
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

TEST(NormalizeLine, LeadingCommaIsLeftToTheCaller) {
  const struct {
    const char* raw;
    bool textMode;
    bool leadingComma;
  } cases[] = {
      {",y", false, true},
      {"x\",y", false, false},
      // Leading spaces are dropped, so the comma is still the first byte written.
      {" \t,y", false, true},
      {"\x81\x43y", false, true},  // a full-width comma
      {",y", true, false},         // no comma rule in text mode
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    RunOptions o;
    o.textMode = c.textMode;
    deriveRunOptions(o);
    const Normalized n = normalize(o, c.raw);
    EXPECT_EQ(n.line.leadingComma, c.leadingComma);
    if (c.leadingComma) {
      EXPECT_EQ(n.bytes[0], ',') << "written as a comma until the caller decides";
    }
  }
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

// Normalises raw after a run of runBefore line feeds and compares every
// answer with the walk's, on every path this processor runs.
void expectSameAsWalk(const RunOptions& o, const std::string& raw, int lastWritten = -1,
                      int runBefore = 0) {
  const Walked expected = walk(o, raw, lastWritten, runBefore);
  for (int k = 0; k < kVectorPaths; ++k) {
    const auto path = static_cast<VectorPath>(k);
    if (!vectorPathSupported(path)) continue;
    SCOPED_TRACE(vectorPathName(path));
    resetNewlineRun();
    for (int i = 0; i < runBefore; ++i) normalize(RunOptions{}, "\n");
    ASSERT_EQ(newlineRun(), runBefore) << "setup: the run of line feeds before the line";
    useVectorPath(path);
    // The byte after the line is one a lead byte would pair with: the line
    // must end where its length says, whatever follows it. The buffer ends
    // right after that byte, so that a sanitizer sees any read beyond it.
    const auto line = std::make_unique<unsigned char[]>(raw.size() + 1);
    std::copy(raw.begin(), raw.end(), line.get());
    line[raw.size()] = 0x41;
    const std::vector<unsigned char> before(line.get(), line.get() + raw.size() + 1);
    unsigned char out[kConvertedLineSize];
    const NormalizedLine got = normalizeLine(o, std::span(line.get(), raw.size()), out);
    useBestVectorPath();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), line.get())) << "the line is not written";
    EXPECT_EQ(got.leadingComma, expected.leadingComma);
    if (got.leadingComma) out[0] = commaAfter(o, lastWritten);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), got.length), expected.bytes);
    EXPECT_EQ(out[got.length], 0);
    EXPECT_EQ(got.formFeedSplit, expected.formFeedSplit);
    EXPECT_EQ(newlineRun(), raw.empty() ? runBefore : expected.runAfter);
  }
}

std::vector<RunOptions> allModes() {
  std::vector<RunOptions> modes;
  for (int m = 0; m <= 4; ++m) {
    RunOptions o;
    o.lineBreakMode = m;
    modes.push_back(o);
  }
  RunOptions keep;
  keep.keepSpaces = true;
  RunOptions wide;
  wide.noHalfWidth = true;
  RunOptions text;
  text.textMode = true;
  deriveRunOptions(text);
  modes.push_back(keep);
  modes.push_back(wide);
  modes.push_back(text);
  return modes;
}

TEST(NormalizeLineFastPath, SpecialBytesAtRunAndBlockEdges) {
  // Bytes that end a run (a space, a comma after a quote, a form feed, a CR,
  // a katakana with a one-byte form, a hiragana, a stray lead byte) placed
  // first and last in a run of kanji, and on both sides of the 64-byte
  // block edges; a two-byte character across each edge.
  const std::string kanji = "\x88\x9f";
  const std::string fillers[] = {"a", kanji, "\x82\xa0"};
  const std::string specials[] = {" ", "\",", "\f", "\r", "\x83\x41", "\x82\xcc", "\x81\x40",
                                  "\x81\x43", "\x88", "\x83\n", "\t\t", "\x01"};
  const RunOptions modes[] = {RunOptions{}, allModes()[5], allModes()[6]};
  for (const RunOptions& o : modes) {
    for (const std::string& filler : fillers) {
      for (const std::string& special : specials) {
        for (std::size_t at : {0u, 1u, 2u, 62u, 63u, 64u, 65u, 126u, 127u, 128u, 1996u, 1997u}) {
          std::string raw;
          while (raw.size() < at) raw += filler;
          raw = raw.substr(0, at) + special;
          while (raw.size() < at + 70 && raw.size() < 1998) raw += filler;
          raw = raw.substr(0, std::min<std::size_t>(raw.size(), 1998)) + "\n";
          SCOPED_TRACE(testing::Message() << "special " << testing::PrintToString(special)
                                          << " at " << at << " among "
                                          << testing::PrintToString(filler));
          expectSameAsWalk(o, raw);
          // The same line without its line feed, as a 1999-byte piece ends.
          expectSameAsWalk(o, raw.substr(0, raw.size() - 1));
        }
      }
    }
  }
}

TEST(NormalizeLineFastPath, PortableLoopTakingOverAtAnyPlace) {
  // A character begun by the 64th byte moves the wide path's next block to
  // byte 63; a form feed there hands the rest of the line, of every length,
  // to the portable loop, which must read no byte past the line.
  const std::string head = "a" + [] {
    std::string kanji;
    for (int k = 0; k < 32; ++k) kanji += "\x88\x9f";
    return kanji;
  }();
  for (std::size_t rest = 1; rest <= 70; ++rest) {
    std::string raw = head.substr(0, 63) + "\x88\x9f\f";
    while (raw.size() < 63 + rest) raw += "x";
    raw.resize(63 + rest);
    SCOPED_TRACE(testing::Message() << rest << " bytes from byte 63");
    expectSameAsWalk(RunOptions{}, raw);
  }
}

TEST(NormalizeLineFastPath, EveryLengthWithARuleAtEveryPlace) {
  // The vector paths read a line in 64-byte blocks, each through 32- or
  // 16-byte loads that end at the block's end when it is shorter (a line
  // under 16 bytes is copied first), and carry the space and comma rules
  // from one block to the next. Lines of the lengths around those edges,
  // with a byte that has a rule at every place among kanji, kana and ASCII:
  // two spaces (the second dropped), a comma after a quote, a full-width
  // space, a katakana with a one-byte result (its filler dropped), a tab (the
  // block goes to the portable loop) and a lead byte at the line's end.
  const std::string filler = "a\x88\x9f\x82\xa0" "b";
  const std::string rules[] = {"  ", "\",", "\x81\x40", "\x83\x41", "\t", "\x81\x68,"};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 2; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n = 44; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n = 124; n <= 132; ++n) lengths.push_back(n);
  const RunOptions modes[] = {RunOptions{}, allModes()[5]};
  for (const RunOptions& o : modes) {
    for (const std::string& rule : rules) {
      for (const std::size_t length : lengths) {
        for (std::size_t at = 0; at + rule.size() <= length; ++at) {
          std::string raw;
          while (raw.size() < length) raw += filler;
          raw.replace(at, rule.size(), rule);
          raw.resize(length);
          SCOPED_TRACE(testing::Message() << testing::PrintToString(rule) << " at " << at << " of "
                                          << length);
          expectSameAsWalk(o, raw, '"');
          if (at % 7 == 0) expectSameAsWalk(o, raw + "\n", -1, 1);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(NormalizeLineFastPath, PairsAcrossBlockEdges) {
  // Runs of lead-range bytes decide which bytes begin characters: an odd
  // run before the block edge puts a character across it.
  for (std::size_t before = 58; before <= 66; ++before) {
    for (const char* pair : {"\x82\xa0", "\x83\x41", "\x88\x9f", "\x82\x9f", "\x81\x81", "\x82\x58"}) {
      std::string raw = std::string(before % 2 == 0 ? before : before - 1, 'x');
      if (before % 2 != 0) raw += "y";
      // Lead-range second bytes make one long run of lead-range bytes.
      for (int k = 0; k < 40; ++k) raw += "\x88\x88";
      raw.resize(before);
      raw += pair;
      raw += "\x9f\x9f\x82\x81,\n";
      SCOPED_TRACE(testing::Message() << before << " bytes, then " << testing::PrintToString(std::string(pair)));
      expectSameAsWalk(RunOptions{}, raw);
    }
  }
}

TEST(NormalizeLineFastPath, EveryPairUnderAChangingLeadAtBlockEdges) {
  // Each pair under the lead bytes that change (hiragana are converted a
  // whole block at a time, the others one by one), and a kanji lead for
  // contrast, first and last in a block and across the block edge; a
  // hiragana run on either side makes the pair one of many.
  const std::string hiragana = "\x82\xa0\x82\xf1";
  const RunOptions modes[] = {RunOptions{}, allModes()[6]};
  for (const RunOptions& o : modes) {
    for (unsigned lead : {0x81u, 0x82u, 0x83u, 0xFAu, 0x88u}) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        for (std::size_t at : {0u, 1u, 60u, 62u, 63u, 64u}) {
          std::string raw;
          while (raw.size() < at) raw += hiragana;
          raw = raw.substr(0, at) + pair + hiragana + pair + "\n";
          SCOPED_TRACE(testing::Message() << "pair " << testing::PrintToString(pair) << " at "
                                          << at);
          expectSameAsWalk(o, raw);
        }
      }
    }
  }
}

TEST(NormalizeLineFastPath, EveryOneByteLine) {
  for (const RunOptions& o : allModes()) {
    for (int b = 0; b < 256; ++b) {
      for (int run : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "byte " << b << " after " << run << " line feeds");
        expectSameAsWalk(o, std::string(1, static_cast<char>(b)), '"', run);
      }
    }
  }
}

TEST(NormalizeLineFastPath, SeededRandomLinesMatchTheWalk) {
  // Bytes drawn with a weight on what the fast path distinguishes: lead
  // bytes that change or not, lead-range second bytes, bytes that are no
  // second byte, and every special byte.
  const unsigned char alphabet[] = {
      0x81, 0x82, 0x83, 0xFA, 0x88, 0x9F, 0xE0, 0xEA, 0xFC, 0x40, 0x41, 0x4F, 0x60, 0x7E, 0x7F, 0x80,
      0x9F, 0xA0, 0xB1, 0xDD, 0xF1, 0xFD, 0xFF, ' ',  '\t', ',',  '"',  '\n', '\f', '\r', 0x00, 0x01,
      'a',  'Z',  '0',  0x1F, 0x43, 0x68, 0x49, 0x57};
  std::uint64_t state = 20261220;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  const std::vector<RunOptions> modes = allModes();
  for (int k = 0; k < 4000; ++k) {
    const std::size_t length = k % 10 == 0 ? next() % 1999 : next() % 200;
    std::string raw;
    for (std::size_t i = 0; i < length; ++i) {
      raw += static_cast<char>(alphabet[next() % sizeof alphabet]);
    }
    const RunOptions& o = modes[static_cast<std::size_t>(k) % modes.size()];
    const int lastWritten = k % 3 == 0 ? '"' : -1;
    SCOPED_TRACE(testing::Message() << "line " << k << ": " << testing::PrintToString(raw));
    expectSameAsWalk(o, raw, lastWritten, k % 4 == 0 ? 1 : 0);
    if (HasFailure()) return;
  }
}

}  // namespace
