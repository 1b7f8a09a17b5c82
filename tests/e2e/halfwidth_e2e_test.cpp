// Full-width characters on their way from the log into a record: half-width
// forms and device codes by default, unchanged with /n, and the full-width
// space going through the space rule with and without /s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// The report file of one ZAU record.
std::string zau(const std::string& mem1) { return zauHeader() + zauRecord(mem1) + "\x1a"; }

// The report of a log converted with two file arguments and the options.
std::string convert(const std::string& log, const std::vector<std::string>& options) {
  const Conversion c = convertInScratch(log, options);
  EXPECT_EQ(c.run.status, 0);
  EXPECT_EQ(c.run.output, sjis("1件のレポートを作成しました\n"));
  return c.report;
}

TEST(HalfWidth, MixedLineInEachOptionSet) {
  // Kanji, hiragana from both hiragana ranges, katakana with and without a
  // one-byte form, full-width letters, a digit and 。, with full-width spaces
  // in the middle, at the start of a line and after an ASCII space.
  const std::string log = sjis("漢字とカナ　Ａｂ１ガん。\r\n"
                               "　先頭\r\n"
                               "a 　b\r\n");
  const std::string kanji = sjis("漢字");
  const std::string converted = kanji +
                                "\xec\x67"    // と 0x82C6 + 0x69A1
                                "\xb6\xc5"    // カ ナ
                                " Ab1"        // 　 Ａ ｂ １
                                "\xec\xaa"    // ガ
                                "\xec\x93"    // ん 0x82F1 + 0x69A2
                                "\xa1";       // 。
  const std::string kept = sjis("漢字とカナ");
  const std::string keptTail = sjis("Ａｂ１ガん。");
  const struct {
    const char* why;
    std::vector<std::string> options;
    std::string mem1;
  } cases[] = {
      {"converted; a full-width space is one space, none at the start of a line or after a space",
       {}, converted + "\x1f" + sjis("先頭") + "\x1f" "a b"},
      {"/s keeps one space for each full-width space", {"/s"},
       converted + "\x1f " + sjis("先頭") + "\x1f" "a  b"},
      {"/n keeps the characters; its two spaces are still collapsed", {"/n"},
       kept + " " + keptTail + "\x1f" + sjis("先頭") + "\x1f" "a b"},
      {"/n /s gives two spaces for each full-width space", {"/n", "/s"},
       kept + "  " + keptTail + "\x1f  " + sjis("先頭") + "\x1f" "a   b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(convert(log, c.options), zau(c.mem1));
  }
}

TEST(HalfWidth, ConvertedQuoteAndCommaFollowTheCommaRule) {
  // ” becomes a double quote and ， a comma: the pair must not end the MEM1
  // field early, so the comma is written as ､ like a typed one.
  const std::string log = sjis("a”，b\r\n");
  EXPECT_EQ(convert(log, {}), zau("a\"\xa4" "b"));
  EXPECT_EQ(convert(log, {"/n"}), zau(log.substr(0, log.size() - 2)));
}

}  // namespace
