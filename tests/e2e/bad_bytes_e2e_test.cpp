// Bad bytes in the log: kept or dropped but never ending the data early, also
// where lines, 1999-byte pieces and 60000-byte blocks meet, and in a title.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

TEST(BadBytes, KeptOrDroppedButNeverEndTheData) {
  const struct {
    const char* why;
    std::string log;
    std::string text;  // of the one record
  } cases[] = {
      {"0xFF is data", "a\xff" "b\r\n\xff\r\nc\r\n", "a\xff" "b\x1f\xff\x1f" "c"},
      {"a zero byte is dropped, the rest of its line kept", std::string("a\0b\r\nc\r\n", 7),
       "ab\x1f" "c"},
      {"0x1A ends the data", "a\r\n\x1a" "b\r\n", "a"},
      {"a lone CR is dropped", "a\rb\r\n", "ab"},
      {"no line feed at all", "abc", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), c.log);
    const RunResult r = runBinary({"log.txt", "out.ZAU"}, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport({c.text}));
  }
}

// Record texts of a line of `length` bytes of c (with or without its line
// feed) as the log delivers it, in pieces of 1999 bytes, joined into reports
// while the size limit of 2533 allows.
std::vector<std::string> pieceRecords(std::size_t length, char c, bool lineFeed) {
  std::vector<std::string> records;
  std::size_t size = 0;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < length; at += 1999) {
    const std::size_t n = std::min<std::size_t>(1999, length - at);
    const std::size_t converted = n + (lineFeed && at + n == length ? 1 : 0);
    if (size > 0 && size + converted > 2533) {
      records.emplace_back(bytes, c);
      size = bytes = 0;
    }
    size += converted;
    bytes += n;
  }
  if (bytes > 0) records.emplace_back(bytes, c);
  return records;
}

// The number of reports of a text-mode run over lines of these converted
// lengths, when nothing but the size limit of 2533 splits them.
long textReports(const std::vector<std::size_t>& lengths) {
  long reports = 0;
  std::size_t size = 0;
  for (const std::size_t length : lengths) {
    if (size > 0 && size + length > 2533) {
      ++reports;
      size = 0;
    }
    size += length;
  }
  return reports + (size > 0 ? 1 : 0);
}

TEST(BadBytes, AtTheEdgesOfLinesPiecesAndBlocks) {
  const std::string tenMegabytes(10'000'000, 'x');
  const std::string noLineFeed(150'000, 'y');
  const std::vector<std::string> tenMegabyteRecords = pieceRecords(tenMegabytes.size(), 'x', true);
  const std::vector<std::string> noLineFeedRecords = pieceRecords(noLineFeed.size(), 'y', false);
  // CR as the last byte of the first 60000-byte block, its LF the first of the
  // next: still one line break.
  std::string acrossBlocks;
  std::vector<std::size_t> acrossLengths;
  while (acrossBlocks.size() + 99 <= 59999 - 600) {
    acrossBlocks += std::string(97, 'q') + "\r\n";
    acrossLengths.push_back(98);
  }
  const std::size_t pad = 59999 - acrossBlocks.size();
  acrossBlocks += std::string(pad, 'r') + "\r\n" + "after\r\n";
  acrossLengths.push_back(pad + 1);
  acrossLengths.push_back(6);

  const struct {
    const char* why;
    std::string log;
    std::vector<std::string> options;
    std::string report;
    std::string message;
  } cases[] = {
      {"stray lead bytes before a line end, a CR, a zero byte, 0xFF and the end of the log",
       bytes("ab\x82\r\n\x82\x00\x00\r\ne\x82\rf\r\ng\x82\xffh\r\ncd\x82"),
       {}, zauReport({"ab\x1f" "ef\x1fg\xffh\x1f" "cd"}), createdMessage(1)},
      {"a line of zero bytes only is blank", bytes("\0\0\0\r\nx\r\n"), {},
       zauReport({"x"}), createdMessage(1)},
      {"a two-byte character cut at a 1999-byte piece end is not rejoined",
       std::string(1998, 'a') + "\x82\xa0\r\n", {}, zauReport({std::string(1998, 'a') + "\xa0"}),
       createdMessage(1)},
      {"a stray lead byte as the last byte of a piece",
       std::string(1998, 'b') + "\x82\r\nc\r\n", {}, zauReport({std::string(1998, 'b') + "c"}),
       createdMessage(1)},
      {"0x1A as the first byte: an empty log", "\x1a" "abc\r\n", {}, zauReport({}), createdMessage(0)},
      {"one line of 10 MB", tenMegabytes + "\r\n", {}, zauReport(tenMegabyteRecords),
       createdMessage(static_cast<long>(tenMegabyteRecords.size()))},
      {"150000 bytes and no line feed", noLineFeed, {}, zauReport(noLineFeedRecords),
       createdMessage(static_cast<long>(noLineFeedRecords.size()))},
      {"CR LF across the block edge", acrossBlocks, {"/x"}, acrossBlocks + "\x1a",
       sjis("レポート") + std::to_string(textReports(acrossLengths)) + sjis("件分のデータを処理しました\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), c.log);
    std::vector<std::string> args = {"log.txt", "out.ZAU"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runBinary(args, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, c.message);
    const std::string report = readFile(dir.file("out.ZAU")).value_or("<none>");
    EXPECT_EQ(report.size(), c.report.size());
    EXPECT_TRUE(report == c.report) << "the report differs";
    EXPECT_EQ(readFile(dir.file("log.txt")), c.log);
  }
}

TEST(BadBytes, TitleWithAQuoteAndACommaKeepsTheRecordWhole) {
  // Regression (fuzzing): the title stands inside MEM1, where `",` would end
  // the field early.
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "text\r\n");
  const RunResult r = runBinary({"log.txt", "out.ZAU", "/t\"News\",daily"}, in(dir.path()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(dir.file("out.ZAU")), zauReport({"\"News\"\xa4" "daily\x1ftext"}));
}

}  // namespace
