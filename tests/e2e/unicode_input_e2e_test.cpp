// Logs and control files written in UTF-8 or UTF-16: read as the Shift-JIS
// text they hold, so that they give the report of the same text in
// Shift-JIS, with --sjis and --utf8 to say what every input is.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace std::string_literals;

// UTF-16 bytes of UTF-8 text, with its byte-order mark first.
std::string utf16(const std::string& utf8, bool littleEndian) {
  std::u16string units;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[at + i]); };
    char32_t c;
    std::size_t length;
    if (byte(0) < 0x80) {
      c = byte(0), length = 1;
    } else if (byte(0) < 0xE0) {
      c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F), length = 2;
    } else if (byte(0) < 0xF0) {
      c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), length = 3;
    } else {
      c = (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
          (byte(3) & 0x3F);
      length = 4;
    }
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    at += length;
  }
  std::string bytes = littleEndian ? "\xff\xfe" : "\xfe\xff";
  for (const char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

const std::string kBom = "\xef\xbb\xbf";

// A log with full-width letters and katakana that the conversion turns
// half-width, hiragana that become device codes, a two-way character in
// the form other tools write, and an end mark with text behind it.
const std::string kLogText =
    "12:00 アリス\r\n"
    "こんにちは、ＡＢＣ\u301C\r\n"
    "-- 広告 --\r\n"
    "12:05 ボブ\r\n"
    "さようなら\r\n"
    "\x1a" "behind the end\r\n";

// The same text in Shift-JIS, where the wave dash is 0x81 0x60.
std::string shiftJisLog() { return sjis(kLogText); }

std::string created(int count) { return std::to_string(count) + sjis("件のレポートを作成しました\n"); }

std::string replaced(int count) {
  return sjis("Shift-JISで表せない") + std::to_string(count) + sjis("文字を〓に置き換えました\n");
}

// The run of one log in a fresh directory: its output, status and report.
struct Outcome {
  std::string output;
  int status;
  std::optional<std::string> report;
};

Outcome runWith(const std::map<std::string, std::string>& files, std::vector<std::string> options,
                const std::optional<std::string>& input = std::nullopt) {
  ScratchDir dir;
  for (const auto& [name, bytes] : files) writeFile(dir.file(name), bytes);
  std::vector<std::string> args = {input ? "-" : "log.txt", "out.ZAU"};
  args.insert(args.end(), options.begin(), options.end());
  RunSetup setup = in(dir.path());
  setup.input = input;
  const RunResult r = runBinary(args, setup);
  return {r.output, r.status, readFile(dir.file("out.ZAU"))};
}

TEST(UnicodeInput, LogsInEveryFormGiveTheShiftJisReport) {
  const Outcome reference = runWith({{"log.txt", shiftJisLog()}}, {});
  ASSERT_EQ(reference.status, 0);
  ASSERT_EQ(reference.output, created(1));
  const struct {
    const char* why;
    std::string log;
  } cases[] = {
      {"UTF-8", kLogText},
      {"UTF-8 with a byte-order mark", kBom + kLogText},
      {"UTF-16LE", utf16(kLogText, true)},
      {"UTF-16BE", utf16(kLogText, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome run = runWith({{"log.txt", c.log}}, {});
    EXPECT_EQ(run.output, reference.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.report, reference.report);
    // The same through a pipe, which is read in the converting thread.
    const Outcome piped = runWith({}, {}, c.log);
    EXPECT_EQ(piped.report, reference.report);
  }
  // Both forms of the two-way characters reach their one Shift-JIS code.
  const Outcome folded =
      runWith({{"log.txt", "\u301C\uFF5E\u2212\uFF0D\u2016\u2225\u00A2\uFFE0\u00A3\uFFE1\u00AC\uFFE2"
                           "\u2014\u2015\r\n"}},
              {"/x", "/n"});
  EXPECT_EQ(folded.output, sjis("レポート1件分のデータを処理しました\n"));
  EXPECT_EQ(folded.report, "\x81\x60\x81\x60\x81\x7c\x81\x7c\x81\x61\x81\x61\x81\x91\x81\x91"
                           "\x81\x92\x81\x92\x81\xca\x81\xca\x81\x5c\x81\x5c\r\n\x1a");
}

// 30 kanji: 60 bytes in Shift-JIS, 90 in UTF-8, more than a cut-file or
// pattern slot holds.
const std::string kLongLine = [] {
  std::string line;
  for (int i = 0; i < 30; ++i) line += "広";
  return line;
}();

TEST(UnicodeInput, ControlFilesAreMatchedAsShiftJis) {
  const std::string log = "12:00 アリス\r\n" + kLongLine + "\r\nまた\r\n12:05 ボブ\r\n";
  const std::string cut = kLongLine + "\r\n";
  const std::string art = "; 時刻で始まる発言\r\n%%:%%\r\n";
  const Outcome reference =
      runWith({{"log.txt", sjis(log)}, {"c.cut", sjis(cut)}, {"c.art", sjis(art)}},
              {"/cc.cut", "/ac.art"});
  ASSERT_EQ(reference.output, created(2));
  const Outcome unicode =
      runWith({{"log.txt", log}, {"c.cut", kBom + cut}, {"c.art", utf16(art, true)}},
              {"/cc.cut", "/ac.art"});
  EXPECT_EQ(unicode.output, reference.output);
  EXPECT_EQ(unicode.report, reference.report);
  // A Japanese pattern in a UTF-8 file splits a Shift-JIS log.
  const Outcome pattern =
      runWith({{"log.txt", sjis("前\r\nまた\r\n後\r\n")}, {"c.art", "また\n"}}, {"/ac.art"});
  EXPECT_EQ(pattern.output, created(2));
}

TEST(UnicodeInput, ReplacementsAreCountedAfterTheCount) {
  const std::string log = "a\U0001F600b\r\n" "c\xff" "d\r\n" "한\r\n";
  const Outcome run = runWith({{"log.txt", kBom + log}, {"c.cut", "x\U0001F600\r\n"}},
                              {"/x", "/n", "/cc.cut"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, sjis("レポート1件分のデータを処理しました\n") + replaced(4));
  EXPECT_EQ(run.report, sjis("a〓b\r\nc〓d\r\n〓\r\n") + "\x1a");
  // A log with nothing to replace prints no such line.
  EXPECT_EQ(runWith({{"log.txt", kLogText}}, {}).output, created(1));
}

TEST(UnicodeInput, BlockEdgesCutNoCharacter) {
  // あ across the end of the first 60000 bytes read, CR LF across the end of
  // a converted block, a surrogate pair across the end of a UTF-16 block, and
  // invalid bytes that give twice as many bytes as they take.
  std::string ascii;
  while (ascii.size() < 60000) ascii += "0123456789abcdefghi\r\n";
  const std::string utf8 = "日\r\n" + ascii.substr(0, 59991) + "\r\nxあい\r\n";
  ASSERT_EQ(utf8.substr(59999, 3), "あ");
  const std::string crLf = kBom + ascii.substr(0, 59996) + "\r\n日\r\n";
  ASSERT_EQ(crLf.substr(59999, 2), "\r\n");
  const std::string utf16Text = std::string(29996, 'q') + "\r\n\U0001F600z\r\n";
  ASSERT_EQ(utf16(utf16Text, true).substr(59998, 2), "\x3d\xd8");  // the high surrogate
  std::string invalid = kBom;
  for (int i = 0; i < 20000; ++i) invalid += "\xff\xfe\r\n";
  std::string invalidExpected;
  for (int i = 0; i < 20000; ++i) invalidExpected += "〓〓\r\n";

  const struct {
    const char* why;
    std::string log;
    std::string text;  // the same as UTF-8, 〓 where a replacement stands
    int replacements;
  } cases[] = {
      {"UTF-8 sequence across the first block", utf8, utf8, 0},
      {"CR LF across a converted block", crLf, crLf.substr(3), 0},
      {"UTF-16 surrogate pair across a block", utf16(utf16Text, true),
       std::string(29996, 'q') + "\r\n〓z\r\n", 1},
      {"invalid UTF-8 that doubles", invalid, invalidExpected, 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome reference = runWith({{"log.txt", sjis(c.text)}}, {"/x", "/n", "/s"});
    const Outcome run = runWith({{"log.txt", c.log}}, {"/x", "/n", "/s"});
    EXPECT_EQ(run.output.substr(0, reference.output.size()), reference.output);
    if (c.replacements > 0) {
      EXPECT_EQ(run.output.substr(reference.output.size()), replaced(c.replacements));
    }
    EXPECT_TRUE(run.report == reference.report) << "the reports differ";
  }
}

TEST(UnicodeInput, SjisAndUtf8OptionsDecideForEveryInput) {
  // A Shift-JIS log and a UTF-8 split-control file: with --sjis the pattern
  // stays UTF-8 bytes and matches nothing.
  const std::map<std::string, std::string> files = {{"log.txt", sjis("前\r\nまた\r\n後\r\n")},
                                                    {"c.art", "また\n"}};
  EXPECT_EQ(runWith(files, {"/ac.art"}).output, created(2));
  EXPECT_EQ(runWith(files, {"/ac.art", "--sjis"}).output, created(1));

  // UTF-8 that begins with a whole block of ASCII is no UTF-8 to the first
  // block; --utf8 reads it as UTF-8 all the same.
  const std::string late = std::string(59998, 'a') + "\r\n" + "こんにちは\r\n";
  const Outcome asUtf8 = runWith({{"log.txt", late}}, {"--utf8"});
  EXPECT_EQ(asUtf8.report, runWith({{"log.txt", sjis(late)}}, {}).report);
  EXPECT_NE(runWith({{"log.txt", late}}, {}).report, asUtf8.report);
  // --utf8 takes a Shift-JIS log as UTF-8 too: its two-byte characters are invalid.
  EXPECT_EQ(runWith({{"log.txt", sjis("あ\r\n")}}, {"--utf8", "/x", "/n"}).output,
            sjis("レポート1件分のデータを処理しました\n") + replaced(2));
  // The last of the two options counts.
  EXPECT_EQ(runWith(files, {"--utf8", "--sjis", "/ac.art"}).output, created(1));
}

TEST(UnicodeInput, ShiftJisLogsAreReadByteForByte) {
  // Half-width katakana whose bytes pair up as UTF-8 for a while, and the
  // example log: detection leaves them Shift-JIS, as --sjis takes them.
  const std::string katakana = "\xc3\xbd\xc4\xb1 \xc3\x9e\xb0\xc0\r\n\x82\xa0\r\n";
  const std::string example = *readFile(KANVEX_SOURCE_DIR "/examples/sample.log");
  for (const std::string& log : {katakana, example, shiftJisLog()}) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"/n", "/x"}, {"/1"}}) {
      const Outcome detected = runWith({{"log.txt", log}}, options);
      std::vector<std::string> withSjis = options;
      withSjis.push_back("--sjis");
      const Outcome bytes = runWith({{"log.txt", log}}, withSjis);
      EXPECT_EQ(detected.output, bytes.output);
      EXPECT_TRUE(detected.report == bytes.report);
    }
  }
}

}  // namespace
