// A run that may use one processor only reads the log and writes the report
// in its own thread, without the reader and writer threads beside it: its
// report and messages are byte for byte those of a run on every processor.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// A log of some blocks: kanji, kana and full-width letters, runs of spaces,
// commas after quotes, blank lines and form feeds, CR LF throughout.
std::string severalBlocks() {
  const std::string lines[] = {
      sjis("本日の会議は　１０時から　第２会議室で行います。") + "\r\n",
      sjis("ｶﾀｶﾅ と カタカナ、ＡＢＣ　ａｂｃ") + "   spaces   and\ttabs\r\n",
      "\"quoted\",comma, , ,end\r\n",
      "\r\n",
      "\r\n",
      "\x0c" + sjis("新しいレポート") + "\r\n",
      std::string(150, 'w') + "\r\n",
  };
  std::string log;
  for (std::size_t k = 0; log.size() < 260'000; ++k) log += lines[k % std::size(lines)];
  return log;
}

TEST(Processors, OneProcessorGivesTheSameReport) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this machine lets the tests use one processor only";
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);

  const std::string log = severalBlocks();
  const std::vector<std::vector<std::string>> modes = {{}, {"/x"}, {"/1"}, {"/r3"}};
  for (const auto& options : modes) {
    SCOPED_TRACE(options.empty() ? "ZAU" : options[0]);
    const Conversion everywhere = convertInScratch(log, options);
    // The binary started from this thread inherits its affinity.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const Conversion alone = convertInScratch(log, options);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(everywhere.run.status, 0);
    EXPECT_EQ(alone.run.status, everywhere.run.status);
    EXPECT_EQ(alone.run.output, everywhere.run.output);
    EXPECT_GT(everywhere.report.size(), 100'000u);
    EXPECT_TRUE(alone.report == everywhere.report) << "the reports differ";
  }
}

}  // namespace
