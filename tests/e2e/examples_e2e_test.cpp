// The example files shipped beside the program: control files that cut the
// banner of the sample log and split it at every message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// Runs the program on the shipped sample log with both shipped control files, named by full path
// in the source tree while the report goes to a scratch directory. The control files are checked
// for CR LF line ends first, so a checkout that converted them shows up apart from any fault of
// the run. The report is then split into lines, and the records are compared by position.
const std::string kSource = KANVEX_SOURCE_DIR;

// Keeps what follows the last CR LF, even when that is empty, so a report that ends in 0x1A yields
// that byte as an element of its own.
std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(bytes.substr(start));
  return lines;
}

TEST(Examples, ControlFilesCutTheBannerAndSplitAtEveryMessage) {
  const std::string examples = kSource + "/examples/";
  for (const char* name : {"Kanvex.CUT", "Kanvex.ART"}) {
    SCOPED_TRACE(name);
    const auto bytes = readFile(examples + name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(bytes->size() - 2), "\r\n");
    for (std::size_t at = bytes->find('\n'); at != std::string::npos; at = bytes->find('\n', at + 1)) {
      EXPECT_TRUE(at > 0 && (*bytes)[at - 1] == '\r') << "a line feed without CR at " << at;
    }
  }

  ScratchDir dir;
  const RunResult r = runBinary({examples + "sample.log", "out.ZAU", "/n", "/c" + examples + "Kanvex.CUT",
                                 "/a" + examples + "Kanvex.ART"},
                                in(dir.path()));
  EXPECT_EQ(r.output, sjis("4件のレポートを作成しました\n"));
  EXPECT_EQ(r.status, 0);
  const auto report = readFile(dir.file("out.ZAU"));
  ASSERT_TRUE(report.has_value());
  const std::vector<std::string> lines = splitLines(*report);
  ASSERT_EQ(lines.size(), 7u);  // two header lines, four records, the 0x1A
  // Searching with rfind from position 0 is a prefix test, so the text after each compared start
  // is left open.
  const std::string record = "\"D\",\" \",,\"";
  EXPECT_EQ(lines[2].rfind(record + sjis("ログ取得日時"), 0), 0u) << "the banner line is cut";
  EXPECT_EQ(lines[3].rfind(record + "01234/01234 ABC01234", 0), 0u);
  EXPECT_EQ(lines[4].rfind(record + "01235/01235 DEF05678", 0), 0u);
  EXPECT_EQ(lines[5].rfind(record + "01236/01236 GHI09012", 0), 0u);
  EXPECT_EQ(lines[6], "\x1a");
}

}  // namespace
