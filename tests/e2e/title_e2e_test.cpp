// The /t title in a whole run: templates expanded with the real system date,
// the running number from the second report on, and a title whose expansion
// does not fit its field.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

struct Today {
  std::string ymd;  // year modulo 100, month, day: 93/12/1
  std::string md;   // month, day: 12/1
};

Today today() {
  const std::time_t now = std::time(nullptr);
  // One thread reads the local time here: std::localtime's shared result is safe.
  const std::tm local = *std::localtime(&now);
  const std::string md = std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday);
  return {std::to_string(local.tm_year % 100) + "/" + md, md};
}

// Three reports, split by form feeds, each headed by its title line.
std::string titledReport(const std::string& title) {
  return zauHeader() + zauRecord(title + "\x1f" "a") + zauRecord(title + " 1\x1f" "b") +
         zauRecord(title + " 2\x1f" "c") + "\x1a";
}

TEST(Titles, TemplatesExpandedWithTheSystemDate) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n\x0c" "b\r\n\x0c" "c\r\n");
  // The date is taken on both sides of the run, so a run across midnight
  // matches one of them.
  const Today before = today();
  const RunResult r =
      runBinary({"log.txt", "out.ZAU", "/tLog$S$$YMD$$s$($Md$)"}, in(dir.path()));
  const Today after = today();
  EXPECT_EQ(r.output, sjis("3件のレポートを作成しました\n"));
  EXPECT_EQ(r.status, 0);
  const std::string report = readFile(dir.file("out.ZAU")).value_or("<no report>");
  const std::string late = titledReport("Log " + after.ymd + " (" + after.md + ")");
  if (report != late) {
    EXPECT_EQ(report, titledReport("Log " + before.ymd + " (" + before.md + ")"));
  }
}

TEST(Titles, ExpansionMustFitTheField) {
  // A value longer than the field is fine when its expansion fits: three $S$
  // templates shrink 261 bytes to 255.
  {
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "a\r\n");
    const std::string title = std::string(252, 'x') + "   ";
    const RunResult r =
        runBinary({"log.txt", "out.ZAU", "/t" + std::string(252, 'x') + "$S$$S$$S$"},
                  in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")),
              zauHeader() + zauRecord(title + "\x1f" "a") + "\x1a");
  }

  const Today now = today();
  // Every date from 2010 to 2099 has at least six bytes for $YMD$.
  ASSERT_GE(now.ymd.size(), 6u) << "this clock's dates may be too short for the fixture";
  const struct {
    const char* why;
    std::string value;
  } cases[] = {
      {"one byte over once $S$ is a space", std::string(253, 'x') + "$S$$S$$S$"},
      {"date templates grow a 255-byte value past the field",
       std::string(240, 'x') + "$YMD$$YMD$$YMD$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "a\r\n");
    const RunResult r = runBinary({"log.txt", "out.ZAU", "/t" + c.value}, in(dir.path()));
    EXPECT_EQ(r.output, sjis("パラメータが長すぎます\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(dir.file("out.ZAU")));
  }
}

}  // namespace
