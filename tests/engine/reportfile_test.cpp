/*
 * Checks how a report file held in memory is told apart by its first line and then read record by
 * record. The walk helper detects the kind, runs readReportFile and lets the visitor's callbacks
 * copy names, values and issues into one Walked, which the tests compare with what they expect. A
 * show reading ends at the first issue, while a check reading carries on and gathers several. The
 * last test names the kind itself instead of detecting it, so that each kind is also tried on data
 * that does not fit it.
 */
#include "engine/reportfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// What a show walk hands out: the field values and text of each record, or
// the first issue.
struct Walked {
  // Each record holds its field values in layout order and then record.text once more as an extra
  // last element. Transfer and text files have no fields, so their record is that one element.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> names;
  std::vector<ReportProblem> issues;
};

// The callbacks capture nothing and reach w through the context pointer. They copy names and
// values into strings of their own, so the result does not depend on the file's bytes after the
// call.
Walked walk(const std::string& file, ReportReading reading = ReportReading::show) {
  Walked w;
  ReportVisitor visitor{
      [](const ReportLayout& layout, void* context) {
        auto& names = static_cast<Walked*>(context)->names;
        for (std::size_t i = 0; i < layout.fieldCount; ++i) names.emplace_back(layout.names[i]);
      },
      [](const ReportLayout& layout, const ReportRecord& record, void* context) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < layout.fieldCount; ++i) values.emplace_back(record.values[i]);
        values.emplace_back(record.text);
        static_cast<Walked*>(context)->records.push_back(values);
      },
      [](const ReportIssue& issue, void* context) {
        static_cast<Walked*>(context)->issues.push_back(issue.problem);
      },
      &w};
  readReportFile(file, detectReportKind(file), reading, visitor);
  return w;
}

TEST(ReportFile, KindFromTheFirstLine) {
  const struct {
    std::string file;
    ReportKind kind;
  } cases[] = {
      {std::string(reportHeader(ReportKind::zau)), ReportKind::zau},
      {std::string(reportHeader(ReportKind::memo)), ReportKind::memo},
      {"\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\",\"X\"\r\n", ReportKind::zau},  // not the memo layout
      {"\"I\"\x1a", ReportKind::zau},
      // The memo layout's line running on without its line end is another line.
      {"\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"\"\r\n", ReportKind::zau},
      {"\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"", ReportKind::memo},
      {"\"I\"x" + std::string(70000, 'x'), ReportKind::text},
      {"##### dummy header #####\rtext", ReportKind::transfer},
      {"\"Iz\",\"A\"\r\n", ReportKind::text},
      {"", ReportKind::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(detectReportKind(c.file), c.kind);
  }
}

TEST(ReportFile, QuotedFieldsEndOnlyAtAQuoteBeforeACommaOrTheLineEnd) {
  // The text column stands between two others, so its end has to be found from the bytes. In
  // "a""b"c","y" the quotes after a and b are not followed by a comma, so the field runs on to the
  // quote after c.
  const std::string head = "\"I\",\"A\",\"MEM1\",\"B\"\r\n";
  const struct {
    const char* why;
    std::string record;
    std::vector<std::string> values;  // kind, A, MEM1, B, then the text again
  } cases[] = {
      {"plain", "\"D\",\"x\",\"text\",\"y\"", {"D", "x", "text", "y", "text"}},
      {"quotes inside the text stay, doubled or not",
       "\"D\",\"x\",\"a\"\"b\"c\",\"y\"", {"D", "x", "a\"\"b\"c", "y", "a\"\"b\"c"}},
      {"empty and unquoted fields", "\"D\",,\"\",y", {"D", "", "", "y", ""}},
      {"a comma at the end leaves an empty last field", "\"D\",x,\"t\",", {"D", "x", "t", "", "t"}},
      {"a quote that opens the text and a comma after it", "\"D\",x,\",t\",\"\"",
       {"D", "x", ",t", "", ",t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The line end and the 0x1A end mark complete the file, so any issue reported would come from
    // the record itself.
    const Walked w = walk(head + c.record + "\r\n\x1a");
    EXPECT_TRUE(w.issues.empty());
    EXPECT_EQ(w.names, (std::vector<std::string>{"I", "A", "MEM1", "B"}));
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_EQ(w.records[0], c.values);
  }
}

TEST(ReportFile, ShowStopsAtTheFirstIssueCheckGoesOn) {
  const std::string file = "\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\r\n"
                           "x\n\"D\",\" \",,\"a\",,\"\x81\x40\"";
  const Walked shown = walk(file);
  // Show passes over the header's column order and stops at the x line, before the D record is
  // reached. Check reports the header, names the x line for its bare line feed instead, and goes
  // on to the unended last line and the missing end mark.
  EXPECT_EQ(shown.issues, (std::vector<ReportProblem>{ReportProblem::notRecord}));
  EXPECT_TRUE(shown.records.empty());
  const Walked checked = walk(file, ReportReading::check);
  EXPECT_EQ(checked.issues,
            (std::vector<ReportProblem>{ReportProblem::headerLine, ReportProblem::bareLineFeed,
                                        ReportProblem::unendedLine, ReportProblem::noEndMark}));
  // The D record is still handed out, although its line has no end.
  EXPECT_EQ(checked.records.size(), 1u);
}

TEST(ReportFile, TransferAndTextAreOneText) {
  // The mark line goes together with its CR; the CRs after it belong to the text, which ends
  // before 0x1A.
  const Walked transfer = walk("##### dummy header #####\rab\rcd\r\x1a");
  ASSERT_EQ(transfer.records.size(), 1u);
  EXPECT_EQ(transfer.records[0], (std::vector<std::string>{"ab\rcd\r"}));
  const Walked text = walk("ab\r\ncd\x1a");  // a last line without its line end is text too
  EXPECT_TRUE(text.issues.empty());
  ASSERT_EQ(text.records.size(), 1u);
  EXPECT_EQ(text.records[0], (std::vector<std::string>{"ab\r\ncd"}));
  EXPECT_TRUE(walk("\x1a").records.empty());
}

TEST(ReportFile, EveryIssueLiesInTheFileWhateverKindItIsReadAs) {
  // Files shorter than the transfer mark, or cut short by an end mark inside
  // it: read as a transfer file, the missing header is reported at the end
  // of the data, not past the end of the file. An empty file ends on line 1
  // whatever its kind.
  const std::string files[] = {"", "ab", "\"I\"\0\"I,"s, "##### dummy\x1a header #####\r"};
  // The s suffix keeps all seven bytes of the third file; a plain literal would stop at the zero
  // byte, after three.
  for (const std::string& file : files) {
    for (const ReportKind kind :
         {ReportKind::zau, ReportKind::memo, ReportKind::transfer, ReportKind::text}) {
      for (const ReportReading reading : {ReportReading::show, ReportReading::check}) {
        SCOPED_TRACE(testing::Message() << "file of " << file.size() << " bytes read as kind "
                                        << static_cast<int>(kind) << ", reading "
                                        << static_cast<int>(reading));
        std::vector<ReportIssue> issues;
        // The kind is passed in, not detected, and the layout and record callbacks are null
        // because only issues matter here.
        readReportFile(file, kind, reading,
                       {nullptr, nullptr,
                        [](const ReportIssue& issue, void* context) {
                          static_cast<std::vector<ReportIssue>*>(context)->push_back(issue);
                        },
                        &issues});
        // Without this, a reading that reported nothing would pass the loop below unchecked.
        EXPECT_FALSE(issues.empty());
        for (const ReportIssue& issue : issues) {
          // An offset equal to the size is allowed: it is the end of the data, where something
          // missing is reported. For the empty file that leaves only 0.
          EXPECT_LE(issue.offset, file.size());
          EXPECT_GE(issue.line, 1);
        }
      }
    }
  }
}

}  // namespace
