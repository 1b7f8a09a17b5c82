// Record prefixes and title lines, and what writeRecord puts out.
#include "engine/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/normalize.h"
#include "engine/engine_testing.h"
#include "support/scratch.h"

namespace {

// Always passes "ab" as the value that shows up in the memo prefix alone. The result takes exactly
// prefix.length bytes, and share, when not null, receives what buildRecordPrefix returned.
std::string prefixOf(const RunOptions& o, const std::string& field, const std::string& title,
                     int number, int* share = nullptr) {
  RecordPrefix prefix;
  const int s = buildRecordPrefix(o, field, title, number, "ab", prefix);
  if (share) *share = s;
  return std::string(prefix.bytes, prefix.length);
}

TEST(RecordPrefix, FieldsAndTitleShare) {
  RunOptions zau;
  RunOptions memo;
  memo.memoMode = true;
  deriveRunOptions(memo);
  RunOptions text;
  text.textMode = true;
  deriveRunOptions(text);
  int share = -1;
  EXPECT_EQ(prefixOf(zau, "", "", 0, &share), "\"D\",\" \",,\"");
  EXPECT_EQ(share, 0);
  // The share is one more than the title line with its break byte: Log and 0x1F are 4 bytes,
  // giving 5, and "Log 12" with 0x1F is 7, giving 8. A number of 0 is not written, and an empty
  // title has a share of 0.
  EXPECT_EQ(prefixOf(zau, "\"f\"", "Log", 0, &share), "\"D\",\" \",\"f\",\"Log\x1f");
  EXPECT_EQ(share, 5);
  EXPECT_EQ(prefixOf(zau, "", "Log", 12, &share), "\"D\",\" \",,\"Log 12\x1f");
  EXPECT_EQ(share, 8);
  EXPECT_EQ(prefixOf(memo, "", "T", 1), "\"D\",\" \",\"ab\",,\"T 1\x1f");
  // Text mode gives no prefix at all, even with a field, a title and a number set.
  EXPECT_EQ(prefixOf(text, "\"f\"", "Log", 3, &share), "");
  EXPECT_EQ(share, 0);
}

// A comma of the title right after a double quote becomes 0xA4, as in the
// report text; the title's first byte is left as it is, and a comma after
// one already turned stays.
TEST(RecordPrefix, TitleCommasFollowTheCommaRule) {
  RunOptions memo;
  memo.memoMode = true;
  deriveRunOptions(memo);
  const struct {
    const char* title;
    const char* line;
  } cases[] = {
      {"a,b", "a,b"},
      {"a\",b", "a\"\xa4" "b"},
      {"\",x", "\"\xa4x"},
      {",\",", ",\"\xa4"},
      {"\"\",,", "\"\"\xa4,"},
      {"x\",\",", "x\"\xa4\"\xa4"},
      {",", ","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // The byte before the title is the quote that opens the field, so the title "," shows that
    // this quote does not count for the comma rule.
    EXPECT_EQ(prefixOf(RunOptions{}, "", c.title, 0), std::string("\"D\",\" \",,\"") + c.line + "\x1f");
    EXPECT_EQ(prefixOf(memo, "", c.title, 7),
              std::string("\"D\",\" \",\"ab\",,\"") + c.line + " 7\x1f");
  }
}

TEST(RecordPrefix, LongestValuesFitWhole) {
  RunOptions memo;
  memo.memoMode = true;
  deriveRunOptions(memo);
  // 253 letters and the two quotes make 255 bytes, as long as the title below.
  const std::string field = "\"" + std::string(253, 'f') + "\"";
  const std::string title(255, 't');
  int share = 0;
  const std::string prefix = prefixOf(memo, field, title, 2147483647, &share);
  EXPECT_EQ(prefix, "\"D\",\" \",\"ab\"," + field + ",\"" + title + " 2147483647\x1f");
  // 255 for the title, 11 for the space and ten digits, 1 for the break byte, and the one more
  // that short titles have too.
  EXPECT_EQ(share, 255 + 11 + 1 + 1);
}

// Writes one record to a scratch file and returns the bytes on disk.
std::string written(const RunOptions& o, const std::string& text, int* result) {
  const std::filesystem::path dir = makeScratchDirectory("kanvex-record");
  EXPECT_FALSE(dir.empty());
  const std::string name = (dir / "record.txt").string();
  const StreamHandle stream = streamOpen(name.c_str(), "wt");
  EXPECT_NE(stream, -1);
  RecordPrefix prefix;
  buildRecordPrefix(o, "", "", 0, "ab", prefix);
  ReportText report;
  report.length = text.size();
  std::copy(text.begin(), text.end(), report.bytes);
  *result = writeRecord(o, prefix, report, stream);
  // The report is left empty whether or not a record was written; the case of nothing but breaks
  // passes here too.
  EXPECT_EQ(report.length, 0u);
  // Closed before the file is read back, so that no byte is still waiting in a buffer.
  streamClose(stream);
  std::string bytes;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    // An int, so that a 0xFF byte is not taken for EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return bytes;
}

TEST(WriteRecord, StripsTrailingBreaksAndFramesByMode) {
  RunOptions zau;
  RunOptions memo;
  memo.memoMode = true;
  deriveRunOptions(memo);
  RunOptions text;
  text.textMode = true;
  deriveRunOptions(text);
  int result = -1;
  EXPECT_EQ(written(zau, "a\x1f\x1f", &result), "\"D\",\" \",,\"a\",,\"\x81\x40\"\r\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(written(memo, "a", &result), "\"D\",\" \",\"ab\",,\"a\"\r\n");
  EXPECT_EQ(written(text, "a\n", &result), "a\r\n");
  // Once the breaks are stripped no text is left, so not even the prefix reaches the file and the
  // result is 0.
  EXPECT_EQ(written(zau, "\x1f\x1f", &result), "");
  EXPECT_EQ(result, 0);
}

// The run of line feeds outlives a single call, so the test resets it, raises it to 1 with a bare
// line feed, and then sees an empty report leave it and a written one clear it.
TEST(WriteRecord, ResetsTheLineFeedRunOnlyWhenWriting) {
  RunOptions zau;
  int result = 0;
  resetNewlineRun();
  const unsigned char line[] = "\n";
  unsigned char out[kConvertedLineSize];
  normalizeLine(zau, std::span(line, 1), out);
  ASSERT_EQ(newlineRun(), 1);
  written(zau, "", &result);
  EXPECT_EQ(newlineRun(), 1);
  written(zau, "a", &result);
  EXPECT_EQ(newlineRun(), 0);
}

}  // namespace
