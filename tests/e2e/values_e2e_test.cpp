// The values of /t, /f and /1 as a user types them: Japanese typed in a
// UTF-8 locale reaches the report as Shift-JIS, and a value that would break
// the record layout is refused before any file is opened.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::map<std::string, std::string> kUtf8Locale = {{"LANG", "C.UTF-8"}};
const std::map<std::string, std::string> kCLocale = {{"LC_ALL", "C"}};

// Japanese typed by a user reaches the program as UTF-8 bytes in a UTF-8
// locale on POSIX hosts; on Windows as UTF-16 from the command line, whatever
// the code page. True when this host can run the typed cases.
bool canType() {
#ifdef _WIN32
  return true;
#else
  return haveUtf8Locale();
#endif
}

// Runs the binary with arguments in UTF-8 as a user types them.
RunResult runTyped(const std::vector<std::string>& args, RunSetup setup) {
#ifdef _WIN32
  return runBinaryUtf8(args, setup);
#else
  setup.environment = kUtf8Locale;
  return runBinary(args, setup);
#endif
}

// A message as a typed run shows it: in UTF-8 in the UTF-8 locale; on Windows
// in Shift-JIS, as the program writes to a pipe.
std::string typedShown(const std::string& utf8) {
#ifdef _WIN32
  return sjis(utf8);
#else
  return utf8;
#endif
}

struct Outcome {
  RunResult run;
  std::optional<std::string> report;
};

// Converts a small log of three reports with the options, in a locale, or
// with the options typed (the locale is then the typing one).
Outcome convert(const std::vector<std::string>& options,
                const std::map<std::string, std::string>& locale, bool typed = false) {
  ScratchDir dir;
  writeFile(dir.file("log.txt"), "a\r\n\x0c" "b\r\n\x0c" "c\r\n");
  std::vector<std::string> args = {"log.txt", "out.ZAU"};
  args.insert(args.end(), options.begin(), options.end());
  RunSetup setup = in(dir.path());
  setup.environment = locale;
  Outcome outcome;
  outcome.run = typed ? runTyped(args, in(dir.path())) : runBinary(args, setup);
  outcome.report = readFile(dir.file("out.ZAU"));
  return outcome;
}

// The same run gets the same report in a UTF-8 locale with the value in
// UTF-8 as in the C locale with the value in Shift-JIS: the typed Japanese is
// converted, not taken as bytes.
TEST(TypedValues, Utf8InAUtf8LocaleIsShiftJisInTheReport) {
  if (!canType()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  const std::string hundredKanji = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "日";
    return text;
  }();
  const struct {
    const char* why;
    std::string option;  // the option letter with "/"
    std::string value;   // as typed, UTF-8
  } cases[] = {
      {"title", "/t", "ログ$S$〜"},
      {"file-name field", "/f", "日記"},
      {"class code, one kanji", "/1", "あ"},
      {"class code, a full-width letter", "/1", "Ａ"},
      {"300 bytes of UTF-8 are 200 of Shift-JIS and fit", "/t", hundredKanji},
      {"two-way forms reach their one code", "/f", "\u2212\u301C\u2016"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome typed = convert({c.option + c.value}, kUtf8Locale, true);
    const Outcome bytes = convert({c.option + sjis(c.value)}, kCLocale);
    EXPECT_EQ(bytes.run.status, 0);
    EXPECT_EQ(typed.run.status, 0);
    EXPECT_EQ(typed.run.output, typedShown("3件のレポートを作成しました\n"));
    ASSERT_TRUE(bytes.report.has_value());
    EXPECT_EQ(typed.report, bytes.report);
  }
}

TEST(TypedValues, BytesThatAreNotUtf8AndOtherLocalesStayBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows command line is UTF-16: no argument arrives as bytes of its own";
#endif
  if (!haveUtf8Locale()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  const struct {
    const char* why;
    std::string value;
    std::map<std::string, std::string> locale;
  } cases[] = {
      {"Shift-JIS from a script in a UTF-8 locale", sjis("ログ"), kUtf8Locale},
      {"UTF-8 in the C locale", "ログ", kCLocale},
      {"UTF-8 in the POSIX locale", "ログ", {{"LANG", "POSIX"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome run = convert({"/t" + c.value}, c.locale);
    EXPECT_EQ(run.run.status, 0);
    const std::string report = run.report.value_or("");
    EXPECT_NE(report.find(c.value + "\x1f" "a"), std::string::npos) << "the title as typed";
  }
  // A UTF-8 class code in the C locale is three bytes, as before.
  const Outcome code = convert({"/1あ"}, kCLocale);
  EXPECT_EQ(code.run.output, sjis("分類コード:[") + "あ" + sjis("]が不当です\n"));
  EXPECT_EQ(code.run.status, 1);
}

TEST(TypedValues, CharacterWithoutShiftJisFormEndsTheRunBeforeAnyFile) {
  if (!canType()) GTEST_SKIP() << "no C.UTF-8 locale on this system";
  const std::string message = "パラメータにShift-JISで表せない文字があります\n";
  for (const char* arg : {"/tログ😀", "/f한국", "/1€"}) {
    SCOPED_TRACE(arg);
    ScratchDir dir;
    // No log exists: the value is refused before the log is looked for.
    const RunResult r = runTyped({"missing.log", "out.ZAU", arg}, in(dir.path()));
    EXPECT_EQ(r.output, typedShown(message));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(dir.file("out.ZAU")));
  }
}

TEST(OptionValues, BytesThatBreakTheRecordLayoutAreRefused) {
  const std::string message = "パラメータに使えない文字があります\n";
  const struct {
    std::string arg;
    bool refused;
  } cases[] = {
      {"/tA\nB", true},    {"/tA\rB", true},   {"/t\x1a", true},   {"/fa\"b,c", true},
      {"/1\",", true},     {"/f\x1a", true},   {"/fA\nB", true},   {"/1\r\n", true},
      {"/1a\x1a", true},  // refused for its byte before its length is looked at
      {"/tA\",B", false},  // a quote in a title is mended in the record
      {"/fa,b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "a\r\n");
    RunSetup setup = in(dir.path());
    const RunResult r = runBinary({"log.txt", "out.ZAU", c.arg}, setup);
    if (c.refused) {
      EXPECT_EQ(r.output, sjis(message));
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(exists(dir.file("out.ZAU")));
      // Refused before the log is looked for.
      EXPECT_EQ(runBinary({"missing.log", "out.ZAU", c.arg}, setup).output, sjis(message));
    } else {
      EXPECT_NE(r.output, sjis(message));
    }
  }
}

}  // namespace
