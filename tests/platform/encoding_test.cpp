/*
 * Exercises the two conversions between UTF-8 and Shift-JIS. utf8ToSjis refuses a text as a whole,
 * telling characters without a Shift-JIS code from malformed UTF-8, while sjisToUtf8 returns its
 * text directly and puts U+FFFD where bytes form no character. The last test chains the two to
 * show which characters come back changed.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// Several UTF-8 characters fold onto one Shift-JIS code, so both spellings stand side by side in
// one row and must give the same pair of bytes. The refused rows that begin with a good character,
// such as "a" before the emoji, still expect an empty result: no converted prefix may be handed
// out.
TEST(Utf8ToSjis, ConvertsFoldsAndRefuses) {
  const struct {
    const char* why;
    std::string utf8;
    TextConversion result;
    std::string sjis;
  } cases[] = {
      {"empty", "", TextConversion::ok, ""},
      {"ASCII with a zero byte", "a\0~\\"s, TextConversion::ok, "a\0~\\"s},
      {"hiragana, katakana, kanji", "ログあ日記", TextConversion::ok,
       "\x83\x8d\x83\x4f\x82\xa0\x93\xfa\x8b\x4c"},
      {"half-width katakana", "ｱﾟ", TextConversion::ok, "\xb1\xdf"},
      {"full-width letter", "Ａ", TextConversion::ok, "\x82\x60"},
      {"wave dash and full-width tilde", "\u301C\uFF5E", TextConversion::ok, "\x81\x60\x81\x60"},
      {"minus sign and full-width hyphen-minus", "\u2212\uFF0D", TextConversion::ok,
       "\x81\x7c\x81\x7c"},
      {"double vertical line and parallel to", "\u2016\u2225", TextConversion::ok,
       "\x81\x61\x81\x61"},
      {"cent, pound, not and their full-width forms", "\u00A2\uFFE0\u00A3\uFFE1\u00AC\uFFE2",
       TextConversion::ok, "\x81\x91\x81\x91\x81\x92\x81\x92\x81\xca\x81\xca"},
      {"em dash and horizontal bar", "\u2014\u2015", TextConversion::ok, "\x81\x5c\x81\x5c"},
      {"NEC special character", "①", TextConversion::ok, "\x87\x40"},
      {"emoji has no Shift-JIS form", "a\U0001F600", TextConversion::unmappable, ""},
      {"hangul has no Shift-JIS form", "한", TextConversion::unmappable, ""},
      {"Shift-JIS bytes are not UTF-8", "\x83\x8d\x83\x4f", TextConversion::invalid, ""},
      {"cut sequence at the end", "あ\xe3\x81", TextConversion::invalid, ""},
      {"overlong slash", "\xc0\xaf", TextConversion::invalid, ""},
      {"overlong three-byte form", "\xe0\x80\xaf", TextConversion::invalid, ""},
      {"surrogate", "\xed\xa0\x80", TextConversion::invalid, ""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", TextConversion::invalid, ""},
      {"lone continuation byte", "\x80", TextConversion::invalid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Filled beforehand so that a conversion which leaves its output alone, on refusal or on empty
    // input, fails the comparison below.
    std::string sjis = "left over";
    EXPECT_EQ(utf8ToSjis(c.utf8, sjis), c.result);
    EXPECT_EQ(sjis, c.sjis);
  }
}

TEST(Utf8ToSjis, ConvertsTextLongerThanOneConverterBuffer) {
  std::string utf8;
  std::string expected;
  // Each round adds 4 bytes of UTF-8 and 3 of Shift-JIS, 20000 in and 15000 out. The mix of
  // lengths keeps characters from lining up with a buffer's end.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "あa";
    // The literal is split because a is a hex digit: written together, it would be read as part of
    // the \xa0 escape.
    expected += "\x82\xa0" "a";
  }
  std::string sjis;
  ASSERT_EQ(utf8ToSjis(utf8, sjis), TextConversion::ok);
  EXPECT_EQ(sjis, expected);
}

TEST(SjisToUtf8, ConvertsAndReplacesBytesWithoutCharacter) {
  const struct {
    const char* why;
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII with a zero byte", "a\0b"s, "a\0b"s},
      {"kanji and half-width katakana", "\x93\xfa\x8b\x4c\xb1", "日記ｱ"},
      {"one code of the two-way characters", "\x81\x60", "\uFF5E"},
      {"undefined single bytes", "a\x80" "b\xa0" "c\xfd", "a\uFFFD" "b\uFFFD" "c\uFFFD"},
      {"undefined pair is one replacement", "\x85\x40" "x", "\uFFFDx"},
      {"lead byte before a byte that cannot follow it", "\x81 x", "\uFFFD x"},
      {"lead byte at the end", "a\x81", "a\uFFFD"},
      // The converter is kept from one text to the next: nothing of a text
      // that ended inside a character reaches the next one.
      {"kanji after a text that ended in a lead byte", "\x93\xfa", "日"},
  };
  // The order of the rows matters: the last one tests what the row before it, ending in a lead
  // byte, leaves behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sjisToUtf8(c.sjis), c.utf8);
  }
}

TEST(SjisToUtf8, RoundTripsWhatUtf8ToSjisMade) {
  const std::string text = "レポート〜ABC①ｶﾅ";
  std::string sjis;
  ASSERT_EQ(utf8ToSjis(text, sjis), TextConversion::ok);
  // The wave dash comes back in the one form the converter gives its code.
  EXPECT_EQ(sjisToUtf8(sjis), "レポート\uFF5EABC①ｶﾅ");
}

}  // namespace
