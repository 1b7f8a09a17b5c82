#include "platform/messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The UTF-8 text of Shift-JIS bytes as CP932 reads them, or nullopt when a
// byte sequence has no CP932 meaning.
std::optional<std::string> decodeCp932(std::string_view sjis) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(sjis.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(sjis.data());
  std::size_t inLeft = sjis.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(MessageCatalogue, EveryShiftJisTextDecodesToItsUtf8Twin) {
  ASSERT_TRUE(decodeCp932("a").has_value()) << "this C library has no CP932 converter";
  const auto catalogue = messageCatalogue();
  ASSERT_EQ(catalogue.size(), static_cast<std::size_t>(Message::count));
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const MessageText& text = catalogue[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + std::string(text.utf8));
    EXPECT_FALSE(text.sjis.empty());
    EXPECT_EQ(decodeCp932(text.sjis), std::optional<std::string>(text.utf8));
    // The value goes into the same conversion in both forms, and only one.
    EXPECT_EQ(occurrences(text.sjis, "%s"), occurrences(text.utf8, "%s"));
    EXPECT_EQ(occurrences(text.sjis, "%d"), occurrences(text.utf8, "%d"));
    EXPECT_LE(occurrences(text.sjis, "%s") + occurrences(text.sjis, "%d"), 1u);
    // A line of --show or --check is put together from pieces; every other
    // message is whole lines.
    if (i < static_cast<std::size_t>(Message::showKindZau)) {
      EXPECT_EQ(text.sjis.back(), '\n');
    }
  }
}

TEST(MessageCatalogue, NamesReachTheirTexts) {
  EXPECT_EQ(kUsageLineCount, 23u);
  EXPECT_EQ(messageText(usageLine(0)).utf8.substr(0, 26), "Kanvex    : Kanvex Utility");
  EXPECT_EQ(messageText(usageLine(22)).utf8, "            /h      Help\n");
  EXPECT_EQ(messageText(Message::badClassCode).utf8, "分類コード:[%s]が不当です\n");
  EXPECT_EQ(messageText(Message::createdReports).utf8, "%d件のレポートを作成しました\n");
  EXPECT_EQ(messageText(Message::aborted).utf8, "中止しました\n");
  EXPECT_EQ(messageText(Message::mallocError).sjis, "kelbra:malloc error\n");
}

}  // namespace
