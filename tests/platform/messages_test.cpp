#include "platform/messages.h"
#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(MessageCatalogue, EveryShiftJisTextDecodesToItsUtf8Twin) {
  // The system's converter reads the Shift-JIS form: a byte pair without a
  // character would come back as U+FFFD and differ from the UTF-8 twin.
  ASSERT_EQ(sjisToUtf8("\x82\xa0"), "\u3042") << "this system has no CP932 converter";
  const auto catalogue = messageCatalogue();
  ASSERT_EQ(catalogue.size(), static_cast<std::size_t>(Message::count));
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const MessageText& text = catalogue[i];
    SCOPED_TRACE("entry " + std::to_string(i) + ": " + std::string(text.utf8));
    EXPECT_FALSE(text.sjis.empty());
    EXPECT_EQ(sjisToUtf8(text.sjis), text.utf8);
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
