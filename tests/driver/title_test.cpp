/*
 * Checks expandTitle, which copies a title into a caller's field and replaces the templates $YMD$,
 * $MD$ and $S$, in either letter case, with the date or a space. Each test first fixes the system
 * date through setSystemDateForTest, since the expansion takes its date from there, and then
 * compares the text that comes back. The fixture's expand helper turns a negative length into
 * "<refused>", so that accepted and refused titles can stand in one table. The last test calls
 * expandTitle directly, because it needs fields of other sizes.
 */
#include "driver/title.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/date.h"
#include "platform/platform_testing.h"

namespace {

// The three dates vary the width of the result: $YMD$ gives 93/12/1 (7 bytes), 5/1/10 (6) and
// 99/12/31 (8, the widest form).
constexpr SystemDate december1993{1993, 12, 1};
constexpr SystemDate january2005{2005, 1, 10};
constexpr SystemDate december2099{2099, 12, 31};

// Fixes the system date for one test and releases it afterwards.
class TitleTest : public ::testing::Test {
 protected:
  void TearDown() override { setSystemDateForTest(nullptr); }

  // Expands value into a 256-byte field; "<refused>" when it does not fit.
  static std::string expand(std::string_view value) {
    char field[256];
    long length = expandTitle(value, field, sizeof field);
    if (length < 0) return "<refused>";
    // The length leaves out the closing zero, so a 256-byte field takes at most 255 bytes of text.
    EXPECT_EQ(field[length], '\0');
    return std::string(field, static_cast<std::size_t>(length));
  }
};

std::string repeat(std::string_view part, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += part;
  return s;
}

struct TitleCase {
  const char* why;
  SystemDate date;
  std::string_view value;
  std::string_view expected;
};

// The walk goes left to right and uses up a whole template at once. In "$YMD$MD$" the second
// dollar closes $YMD$, so "MD$" stays plain text; in "$$S$" the first dollar matches nothing and
// is copied, and the walk then finds $S$ at the second.
TEST_F(TitleTest, ExpandsTemplatesByTheWalk) {
  const TitleCase cases[] = {
      {"usage example /tSun$S$$YMD$", december1993, "Sun$S$$YMD$", "Sun 93/12/1"},
      {"usage example /t$MD$(Nif)", january2005, "$MD$(Nif)", "1/10(Nif)"},
      {"single-digit year, no leading zeros", january2005, "$YMD$", "5/1/10"},
      {"last day of the century", december2099, "$YMD$ $MD$", "99/12/31 12/31"},
      {"empty value, no title", december1993, "", ""},
      {"text without templates", december1993, "Nifty log", "Nifty log"},
      {"lone dollar sign", december1993, "$", "$"},
      {"two dollar signs", december1993, "$$", "$$"},
      {"dollar sign at the end", december1993, "log$", "log$"},
      {"dollar sign before no template", december1993, "$X$Y$", "$X$Y$"},
      {"$S without its closing dollar", december1993, "a$S", "a$S"},
      {"$YM without the rest", december1993, "$YM", "$YM"},
      {"$$S$: the first dollar is plain", december1993, "$$S$", "$ "},
      {"closing dollar does not open a template", december1993, "$YMD$MD$", "93/12/1MD$"},
      {"closing dollar of $S$ not reused", december1993, "$S$S$", " S$"},
      {"lower case", january2005, "$s$$ymd$$md$", " 5/1/101/10"},
      {"mixed case", december2099, "$Ymd$-$mD$-$Md$", "99/12/31-12/31-12/31"},
      {"only $S$ templates", december1993, "$S$$S$$s$", "   "},
      // ｶﾝ $S$ 通信 $md$ ﾟ; 0x83 0x53 (ゴ) has 'S' as its second byte.
      {"two-byte and half-width katakana around templates", december1993,
       "\xB6\xDD$S$\x92\xCA\x90\x4D$md$\xDF$\x83\x53$",
       "\xB6\xDD \x92\xCA\x90\x4D" "12/1\xDF$\x83\x53$"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.why);
    setSystemDateForTest(&c.date);
    EXPECT_EQ(expand(c.value), c.expected);
  }
}

TEST_F(TitleTest, ReadsTheDateForEachTemplate) {
  // The date is not kept from one expansion to the next.
  setSystemDateForTest(&december1993);
  EXPECT_EQ(expand("$MD$"), "12/1");
  setSystemDateForTest(&january2005);
  // The same value is expanded again under another date, so a date held over from the first call
  // would show as 12/1.
  EXPECT_EQ(expand("$MD$"), "1/10");
}

TEST_F(TitleTest, RefusesAnExpansionOverTheField) {
  setSystemDateForTest(&december2099);  // "$MD$" grows to 5 bytes, "$YMD$" to 8
  const struct {
    const char* why;
    // An owning string, since the values are built at run time and a view would outlive them.
    std::string value;
    std::string_view result;  // "" for accepted with 255 bytes, else a prefix
  } cases[] = {
      {"255 plain bytes fit", std::string(255, 'a'), ""},
      {"256 plain bytes do not", std::string(256, 'a'), "<refused>"},
      {"$MD$ growing to exactly 255", std::string(250, 'a') + "$MD$", ""},
      {"$MD$ growing to 256", std::string(251, 'a') + "$MD$", "<refused>"},
      {"$YMD$ growing to 256", std::string(248, 'a') + "$YMD$", "<refused>"},
      {"159 bytes of templates always fit", repeat("$YMD$", 31) + "$MD$", "99/12/31"},
      {"160 bytes of $YMD$ grow to 256", repeat("$YMD$", 32), "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string got = expand(c.value);
    if (c.result.empty()) {
      EXPECT_EQ(got.size(), 255u);
    } else if (c.result == "<refused>") {
      EXPECT_EQ(got, c.result);
    } else {
      EXPECT_EQ(got.substr(0, c.result.size()), c.result);
      // 31 templates of 8 bytes and one of 5 make 253 bytes; a 32nd $YMD$ in place of the $MD$
      // would make 256 and leave no room for the zero.
      EXPECT_EQ(got.size(), 31u * 8 + 5);
    }
  }
}

TEST_F(TitleTest, NeverWritesPastTheField) {
  setSystemDateForTest(&december2099);
  const std::size_t fieldSizes[] = {1, 2, 8, 9};
  for (std::size_t size : fieldSizes) {
    SCOPED_TRACE(size);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    long length = expandTitle("$YMD$$YMD$", buffer, size);
    // "99/12/31" needs 9 bytes with its zero; two of them never fit here.
    EXPECT_EQ(length, -1);
    // Bytes from size onward must still hold the '#' fill, even though the call was refused.
    for (std::size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
  }
  char one[1];
  EXPECT_EQ(expandTitle("", one, sizeof one), 0);
  EXPECT_EQ(one[0], '\0');
  // Exact fit: 8 bytes of date and the closing zero.
  char nine[9];
  EXPECT_EQ(expandTitle("$ymd$", nine, sizeof nine), 8);
  EXPECT_EQ(std::string_view(nine), "99/12/31");
}

}  // namespace
