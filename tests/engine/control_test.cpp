/*
 * Checks how log lines are matched against split patterns and cut lists, and how both lists are
 * read from control files. The single-pattern matcher is pinned down by a table of cases and then
 * serves as the reference for the search over a whole list, on random data. Lists are filled
 * either directly, through the add functions, or by the loaders from a temporary file that a
 * fixture writes, opens and removes. The loader tests start from lists full of garbage, then check
 * the stored bytes and lengths, what the list matches, and in places how far the stream was read.
 */
#include "engine/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_testing.h"

namespace {

using namespace std::string_literals;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Lists are large; tests keep them on the heap, zero-initialised (an empty list).
template <typename List>
std::unique_ptr<List> emptyList() {
  // The empty parentheses matter: make_unique value-initialises the object, so a plain struct
  // without initialisers starts with a count of 0. A default-initialised one would hold
  // indeterminate values.
  return std::make_unique<List>();
}

// ---------------------------------------------------------------------------
// matchSplitPattern

struct PatternCase {
  // Shown through SCOPED_TRACE when a row fails; it takes no part in the check.
  const char* why;
  // Left empty in the tests that search a list, where the patterns come from the list. A
  // std::string made from a bare literal ends at its first zero byte, so rows with zero bytes
  // inside need the s suffix.
  std::string pattern;
  std::string line;
  // The matchers answer 1 or 0 as an int, not a bool.
  int expected;
};

// Some literals are written in two parts, as in "\x88\x9f" "ab": a hex escape takes in every hex
// digit that follows, so an a, b, A or 5 directly after it would become part of the escape.
TEST(MatchSplitPattern, Syntax) {
  // The prefix rule in numbers: the pattern "abc\n" has length 4, of which the first 3 bytes are
  // compared. The line "abc" has length 3 and is too short, while "abcd" has length 4 and matches
  // although its fourth byte is no line feed. Without the line feed the pattern has length 3, and
  // "abc" is long enough.
  const PatternCase cases[] = {
      {"time stamp", "%%:%%\n", "12:34 hello\n", 1},
      {"time stamp alone", "%%:%%\n", "00:00\n", 1},
      {"digit where the colon is", "%%:%%\n", "1:234\n", 0},
      {"letters are no digits", "%%:%%\n", "ab:cd\n", 0},
      {"% below 0", "%\n", "/\n", 0},
      {"% at 0", "%\n", "0\n", 1},
      {"% at 9", "%\n", "9\n", 1},
      {"% above 9", "%\n", ":\n", 0},
      {"% never a lead byte", "%\n", "\x82\x4f\n", 0},

      {"lower letters", "@@@\n", "abc\n", 1},
      {"upper letters", "@@@\n", "XYZ\n", 1},
      {"digit is no letter", "@@@\n", "ab1\n", 0},
      {"two-byte character first", "@@@\n", "\x88\x9f" "ab\n", 0},
      {"@ at A", "@\n", "A\n", 1},
      {"@ at Z", "@\n", "Z\n", 1},
      {"@ at a", "@\n", "a\n", 1},
      {"@ at z", "@\n", "z\n", 1},
      {"@ below A", "@\n", "@\n", 0},
      {"@ above Z", "@\n", "[\n", 0},
      {"@ below a", "@\n", "`\n", 0},
      {"@ above z", "@\n", "{\n", 0},
      {"@ on a letter second byte", "?@\n", "\x83" "A\n", 1},

      {"?? two bytes", "??\n", "ab\n", 1},
      {"?? one two-byte character", "??\n", "\x88\x9f\n", 1},
      {"?? wildcards themselves", "??\n", "%@\n", 1},
      {"?? one byte", "??\n", "a\n", 0},
      {"no escape: ? for a literal %", "?1\n", "%1\n", 1},
      {"% is no literal", "%1\n", "%1\n", 0},
      {"case-sensitive literal", "From\n", "from\n", 0},

      // Two-byte characters in the pattern are literal pairs.
      {"full-width space itself", "\x81\x40\n", "\x81\x40" "abc\n", 1},
      {"full-width space is not 、", "\x81\x40\n", "\x81\x41\n", 0},
      {"full-width space is not 。", "\x81\x40\n", "\x81\x42\n", 0},
      {"full-width space is not two blanks", "\x81\x40\n", "  \n", 0},
      {"small a (second byte 0x40)", "\x83\x40\n", "\x83\x40\n", 1},
      {"small a is not a", "\x83\x40\n", "\x83\x41\n", 0},
      {"pair with second byte 0x80", "\x81\x80\n", "\x81\x80\n", 1},
      {"lead byte 0x9F pairs", "\x9f\x40\n", "\x9f" "a\n", 0},
      {"lead byte 0xE0 pairs", "\xe0\x40\n", "\xe0\x40\n", 1},
      {"lead byte 0xFC pairs", "\xfc\x40\n", "\xfc" "a\n", 0},
      {"0x80 is no lead byte", "\x80@\n", "\x80" "a\n", 1},
      {"0xA0 is no lead byte", "\xa0@\n", "\xa0" "a\n", 1},
      {"0xDF is no lead byte", "\xdf@\n", "\xdf" "a\n", 1},
      {"0xFD is no lead byte", "\xfd@\n", "\xfd" "a\n", 1},
      {"? after a lead byte stays a wildcard", "\x82?\n", "\x82\xa0\n", 1},
      {"% after a lead byte stays a wildcard", "\x82%\n", "\x82" "5\n", 1},
      {"lead byte before an invalid byte is literal", "\x82?\n", "\x83\xa0\n", 0},
      {"lead byte as a pair's second byte", "\x81\x81@\n", "\x81\x81" "a\n", 1},
      {"lead byte as a pair's second byte, @ stays letter", "\x81\x81@\n",
       "\x81\x81\x40\n", 0},
      {"lead byte at the end of the text", "a\x81\n", "a\x81\n", 1},

      // Prefix rule: both lengths count the line feed.
      {"prefix with line feed", "abc\n", "abc\n", 1},
      {"prefix of a longer line", "abc\n", "abcdef\n", 1},
      {"last log line without line feed", "abc\n", "abc", 0},
      {"last log line one byte longer", "abc\n", "abcd", 1},
      {"pattern without line feed", "abc", "abc\n", 1},
      {"pattern without line feed, exact", "abc", "abc", 1},
      {"pattern longer than the line", "abc", "ab", 0},
      {"text ends at the first line feed", "ab\ncd", "abxyz", 1},

      // Lengths as read: zero bytes are data on both sides.
      {"zero byte in the line is data", "a?xy\n", "a\0xyz\n"s, 1},
      {"zero byte in the pattern is literal", "a\0b\n"s, "a\0b\n"s, 1},
      {"zero byte in the pattern is not any byte", "a\0b\n"s, "axb\n", 0},
      {"zero byte in the pattern, then a difference", "a\0b\n"s, "a\0c\n"s, 0},

      {"255-byte pattern", repeat('x', 254) + "\n", repeat('x', 254) + "y\n", 1},
      {"255-byte pattern, last byte differs", repeat('x', 254) + "\n",
       repeat('x', 253) + "y\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The line comes first and the pattern second, the reverse of the order in the table. Both are
    // strings, so swapped arguments would still compile.
    EXPECT_EQ(matchSplitPattern(c.line, c.pattern), c.expected);
  }
}

// ---------------------------------------------------------------------------
// matchAnySplitPattern: the indexed search must answer as matchSplitPattern.

TEST(MatchAnySplitPattern, EmptyListMatchesNothing) {
  auto list = emptyList<SplitPatternList>();
  EXPECT_EQ(matchAnySplitPattern(*list, "abc\n"), 0);
  EXPECT_EQ(matchAnySplitPattern(*list, "\n"), 0);
  // A line of length 0 has no first byte, so a search that starts from the leading bytes has to
  // check the length before it looks at them.
  EXPECT_EQ(matchAnySplitPattern(*list, ""), 0);
}

TEST(MatchAnySplitPattern, AnyPatternOfTheList) {
  auto list = emptyList<SplitPatternList>();
  // ASSERT rather than EXPECT, here and in the other tests that fill a list: if an entry were
  // refused, the checks after it would say nothing.
  ASSERT_TRUE(addSplitPattern(*list, "%%:%%\n"));
  ASSERT_TRUE(addSplitPattern(*list, "\x81\x40\n"));
  // Six bytes without a line feed, so all six are compared: "From A\n" is long enough with 7,
  // "From" with 4 is not.
  ASSERT_TRUE(addSplitPattern(*list, "From @"));
  const PatternCase cases[] = {
      {"first pattern", "", "12:34\n", 1},
      {"second pattern", "", "\x81\x40" "x\n", 1},
      {"third pattern (no line feed)", "", "From A\n", 1},
      {"none", "", "\x81\x41\n", 0},
      {"one-byte line", "", "\n", 0},
      {"third pattern, line too short", "", "From", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(matchAnySplitPattern(*list, c.line), c.expected);
  }
}

TEST(MatchAnySplitPattern, FiftiethPatternCounts) {
  auto list = emptyList<SplitPatternList>();
  // Fills all slots but one with x0, x1 and so on. None of them can match a line that starts with
  // "=", so a match on "== Message" can come only from the last slot.
  for (int k = 0; k < kSplitPatterns - 1; ++k) {
    ASSERT_TRUE(addSplitPattern(*list, "x" + std::to_string(k) + "\n"));
  }
  ASSERT_TRUE(addSplitPattern(*list, "==\n"));
  EXPECT_FALSE(addSplitPattern(*list, "--\n")) << "a 51st pattern";
  // A refused pattern must leave the list as it was: the count stays at the limit, and the search
  // below does not find "--".
  EXPECT_EQ(list->count, kSplitPatterns);
  EXPECT_EQ(matchAnySplitPattern(*list, "== Message\n"), 1);
  EXPECT_EQ(matchAnySplitPattern(*list, "-- Message\n"), 0);
}

TEST(MatchAnySplitPattern, ShortPatternsAndLines) {
  auto list = emptyList<SplitPatternList>();
  ASSERT_TRUE(addSplitPattern(*list, "a"));
  EXPECT_EQ(matchAnySplitPattern(*list, "a"), 1);
  EXPECT_EQ(matchAnySplitPattern(*list, "ab"), 1);
  EXPECT_EQ(matchAnySplitPattern(*list, "b"), 0);
  EXPECT_EQ(matchAnySplitPattern(*list, ""), 0);

  auto empty = emptyList<SplitPatternList>();
  // An empty pattern is accepted and has length 0, so it is a prefix of every line, the empty line
  // and a lone lead byte included.
  ASSERT_TRUE(addSplitPattern(*empty, ""));
  EXPECT_EQ(matchAnySplitPattern(*empty, ""), 1) << "an empty pattern matches every line";
  EXPECT_EQ(matchAnySplitPattern(*empty, "\x81"), 1);

  auto refused = emptyList<SplitPatternList>();
  // 255 bytes is the longest pattern taken. One byte more is refused whole rather than cut, and
  // the count stays at 1.
  EXPECT_TRUE(addSplitPattern(*refused, repeat('x', 255)));
  EXPECT_FALSE(addSplitPattern(*refused, repeat('x', 256)));
  EXPECT_EQ(refused->count, 1);
}

// Random lists over the bytes that matter (wildcards, class boundaries, lead
// and second bytes, line feed, zero) against random lines.
TEST(MatchAnySplitPattern, AgreesWithMatchSplitPattern) {
  // The zero byte is appended as a char, which makes it part of the string's length. The
  // characters @, A and ? occur twice, once as themselves and once as \x40, \x41 and \x3f, so they
  // are drawn twice as often as the others.
  const std::string alphabet = "09/:aAzZ@[`{%?\n\x81\x40\x41\x9f\xa0\xe0\xfc\xfd\x3f\x80\x7f"s + '\0';
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // are not specified to the bit, so another library may draw other data, and no check may depend
  // on particular values.
  std::mt19937 random(20240601);
  // Both ends are included: pick(2) gives 0, 1 or 2. That is why indexes are drawn with size() -
  // 1.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
  auto randomBytes = [&](std::size_t maxLength) {
    // The length may be 0, so empty patterns and empty lines are tried as well.
    std::string s(pick(maxLength), ' ');
    for (char& c : s) c = alphabet[pick(alphabet.size() - 1)];
    return s;
  };

  int matches = 0;
  int misses = 0;
  for (int round = 0; round < 300; ++round) {
    auto list = emptyList<SplitPatternList>();
    // Between one pattern and a full list, never more, so that the add below is not refused for
    // lack of room.
    std::vector<std::string> patterns(1 + pick(kSplitPatterns - 1));
    for (auto& p : patterns) {
      p = randomBytes(6);
      ASSERT_TRUE(addSplitPattern(*list, p));
    }
    for (int n = 0; n < 100; ++n) {
      // Half the lines are a pattern with some bytes changed, so that
      // matches are frequent.
      std::string line = randomBytes(8);
      if (pick(1) == 0) {
        line = patterns[pick(patterns.size() - 1)];
        for (char& c : line) {
          // About one byte in three is redrawn, and the new byte may equal the old one. A changed
          // byte can still match where the pattern has a wildcard.
          if (pick(2) == 0) c = alphabet[pick(alphabet.size() - 1)];
        }
        line += randomBytes(2);
      }
      // The reference answer: each pattern tried in turn with the single matcher, without any
      // index. The bool becomes 1 or 0, the form in which the list search answers.
      const int expected =
          std::any_of(patterns.begin(), patterns.end(),
                      [&](const std::string& p) { return matchSplitPattern(line, p) == 1; });
      (expected ? matches : misses) += 1;
      // Stops at the first disagreement, since one faulty rule could otherwise report thousands of
      // lines. PrintToString makes zero and control bytes visible.
      ASSERT_EQ(matchAnySplitPattern(*list, line), expected)
          << "round " << round << " line " << ::testing::PrintToString(line);
    }
  }
  // 300 rounds of 100 lines give 30000 comparisons. Without these floors a change to the generator
  // could leave nearly all answers equal, and the test would pass while proving little.
  ASSERT_GT(matches, 1000) << "the generator should produce matching lines";
  ASSERT_GT(misses, 1000);
}

// ---------------------------------------------------------------------------
// isCutLine

TEST(IsCutLine, ExactEqualityWithTheLineFeed) {
  auto list = emptyList<CutList>();
  // Several entries are 4 bytes long, so the length alone cannot settle a lookup, and the entry of
  // 80 bytes fills the longest size that a list takes.
  for (const std::string& entry : {"aaa\n"s, "abc\n"s, "\n"s, repeat('x', 80), "bbb\n"s,
                                   "last"s, "\x82\x60\n"s, "a\0b\n"s, "From: abc\n"s,
                                   "From: xyz\n"s}) {
    ASSERT_TRUE(addCutEntry(*list, entry));
  }
  // Unlike split patterns, cut entries have no prefix rule and no wildcards: length and every byte
  // must agree. "From: xyq\n" shares its first 8 bytes with the entry "From: xyz\n" and differs in
  // the ninth, so a comparison that stopped after 8 bytes would wrongly accept it.
  struct {
    const char* why;
    std::string line;
    bool expected;
  } const cases[] = {
      {"listed line", "abc\n", true},
      {"case differs", "ABC\n", false},
      {"blank after it", "abc \n", false},
      {"longer", "abcd\n", false},
      {"shorter", "ab\n", false},
      {"no line feed", "abc", false},
      {"first of three of its length", "aaa\n", true},
      {"last of three of its length", "bbb\n", true},
      {"empty entry drops empty lines", "\n", true},
      {"80 bytes with line feed", repeat('x', 80) + "\n", false},
      {"80 bytes without line feed", repeat('x', 80), true},
      {"79 bytes with line feed", repeat('x', 79) + "\n", false},
      {"longer than any entry", repeat('x', 200), false},
      {"last entry without line feed", "last", true},
      {"last entry with a line feed", "last\n", false},
      {"full-width A listed", "\x82\x60\n", true},
      {"half-width A not listed", "A\n", false},
      {"zero byte, same bytes after it", "a\0b\n"s, true},
      {"zero byte, other bytes after it", "a\0c\n"s, false},
      {"zero byte, shorter", "a\0"s, false},
      {"second of its length, first 8 bytes shared", "From: xyz\n", true},
      {"first 8 bytes shared, the rest not", "From: xyq\n", false},
      {"differs within the first 8 bytes", "Frum: xyz\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isCutLine(*list, c.line), c.expected);
  }
}

TEST(IsCutLine, EmptyListDropsNothing) {
  auto list = emptyList<CutList>();
  EXPECT_FALSE(isCutLine(*list, "\n"));
  EXPECT_FALSE(isCutLine(*list, "abc\n"));
  EXPECT_FALSE(isCutLine(*list, ""));
}

TEST(IsCutLine, AddCutEntryLimits) {
  auto list = emptyList<CutList>();
  // The limit of 80 bytes counts the line feed. A longer entry is refused, not shortened, and does
  // not use a slot.
  EXPECT_FALSE(addCutEntry(*list, repeat('y', 81)));
  EXPECT_EQ(list->count, 0);
  for (int k = 0; k < kCutListEntries; ++k) {
    ASSERT_TRUE(addCutEntry(*list, std::to_string(k) + "\n"));
  }
  EXPECT_FALSE(addCutEntry(*list, "extra\n")) << "a 101st entry";
  EXPECT_EQ(list->count, kCutListEntries);
  // "99\n" sits in the last slot, so this shows that the search covers a full list to its end.
  EXPECT_TRUE(isCutLine(*list, "99\n"));
  EXPECT_FALSE(isCutLine(*list, "extra\n"));
}

// ---------------------------------------------------------------------------
// Loaders, over files in the on-disk text form (CR LF line ends).

class ControlFileTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so the temporary file is removed in any case. The stream state
  // is checked after the close, so that an error that shows only then is caught.
  void TearDown() override {
    closeFile();
    EXPECT_FALSE(streamFailed());
  }

  void closeFile() {
    // May be called with -1: NoSplitStream opens no file, and SplitFileCounts calls closeFile()
    // before its first open. The stream is closed before the file is removed because some
    // platforms refuse to delete an open file.
    streamClose(stream_);
    // Resetting the handle and the path lets closeFile() be called again, as TearDown does after a
    // test that has already closed its file.
    stream_ = -1;
    if (!path_.empty()) std::filesystem::remove(path_);
    path_.clear();
  }

  // Writes bytes to a fresh file and opens it as a read stream.
  StreamHandle openFile(const std::string& bytes) {
    // The test name and a random number keep test processes that run at the same time from using
    // each other's file.
    path_ = std::filesystem::temp_directory_path() /
            ("kanvex-control-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(std::random_device{}()));
    // Binary mode, so that the CR LF pairs reach the disk exactly as the test spells them on every
    // platform.
    std::FILE* file = std::fopen(path_.string().c_str(), "wb");
    EXPECT_NE(file, nullptr) << "cannot create " << path_;
    // Google Test's ASSERT macros work only in functions that return void, so this returns -1 and
    // leaves it to the caller to assert on the handle.
    if (file == nullptr) return -1;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so its result counts as well. It is a
    // statement of its own so that the file is closed even after a short write.
    const bool closed = std::fclose(file) == 0;
    EXPECT_TRUE(written && closed) << "cannot write " << path_;
    // Read in text mode, in which CR LF arrives as a single line feed; the expected entries in the
    // tests rely on this. The fixture keeps the handle and closes it, not the caller.
    stream_ = streamOpen(path_.string().c_str(), "rt");
    EXPECT_NE(stream_, -1) << "cannot open " << path_;
    return stream_;
  }

  // The next line left in the stream after a loader stopped, or "(end)".
  std::string nextLine() {
    unsigned char line[300];
    const long n = streamGetLine(line, sizeof line, stream_);
    // A negative result means that no line is left. The string is built from the length, not up to
    // a terminator, so a zero byte would not shorten it.
    return n < 0 ? "(end)" : std::string(reinterpret_cast<char*>(line), static_cast<std::size_t>(n));
  }

  // A list full of stale bytes: the loaders must not rely on a fresh one.
  template <typename List>
  static std::unique_ptr<List> staleList() {
    auto list = std::make_unique<List>();
    // Overwriting the object like this is allowed only while the list types stay trivially
    // copyable. It leaves a count other than 0, so a loader that failed to reset it would be
    // noticed.
    std::memset(list.get(), 0xA5, sizeof(List));
    return list;
  }

  std::filesystem::path path_;
  StreamHandle stream_ = -1;
};

// Rebuilds the entries from the stored lengths and also checks the zero byte behind each one. For
// an entry of 80 bytes that byte is at index 80, so a slot needs room for 81.
std::vector<std::string> entriesOf(const CutList& list) {
  std::vector<std::string> entries;
  for (int k = 0; k < list.count; ++k) {
    entries.emplace_back(reinterpret_cast<const char*>(list.entries[k]), list.lengths[k]);
    EXPECT_EQ(list.entries[k][list.lengths[k]], 0) << "terminator of entry " << k;
  }
  return entries;
}

// The same for patterns: one of 255 bytes has its zero byte at index 255, so a slot needs 256
// bytes.
std::vector<std::string> patternsOf(const SplitPatternList& list) {
  std::vector<std::string> patterns;
  for (int k = 0; k < list.count; ++k) {
    patterns.emplace_back(reinterpret_cast<const char*>(list.patterns[k]), list.lengths[k]);
    EXPECT_EQ(list.patterns[k][list.lengths[k]], 0) << "terminator of pattern " << k;
  }
  return patterns;
}

TEST_F(ControlFileTest, CutFileEntriesAsRead) {
  // A read delivers at most 80 bytes. 79 x and a line feed make exactly 80 and stay together; 80 y
  // and a line feed make 81, so the line feed is left for the next read and becomes an entry of
  // its own.
  const StreamHandle stream = openFile("abc\r\n\r\nABC\r\n" + repeat('x', 79) + "\r\n" +
                                       repeat('y', 80) + "\r\n" + "last");
  ASSERT_NE(stream, -1);
  auto list = staleList<CutList>();
  loadCutList(stream, *list);
  // The entry "\n" appears twice: the loader keeps duplicates, and each one takes up a slot.
  const std::vector<std::string> expected = {
      "abc\n", "\n", "ABC\n", repeat('x', 79) + "\n",
      repeat('y', 80), "\n",  // an 80-byte line is two entries
      "last",                 // the last line has no line feed
  };
  EXPECT_EQ(entriesOf(*list), expected);

  // Follows from the split above: a log line of 80 y with its line feed equals neither of the two
  // entries and is kept, while the same 80 bytes without a line feed are dropped.
  struct {
    const char* why;
    std::string line;
    bool expected;
  } const cases[] = {
      {"listed line", "abc\n", true},
      {"blank after it", "abc \n", false},
      {"empty line", "\n", true},
      {"79 bytes stored whole", repeat('x', 79) + "\n", true},
      {"80 bytes with line feed", repeat('y', 80) + "\n", false},
      {"80 bytes as the last log line", repeat('y', 80), true},
      {"last entry, last log line", "last", true},
      {"last entry with a line feed", "last\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(isCutLine(*list, c.line), c.expected);
  }
}

TEST_F(ControlFileTest, CutFileStopsAfter100Entries) {
  std::string file;
  for (int k = 0; k <= 100; ++k) file += "line " + std::to_string(k) + "\r\n";
  const StreamHandle stream = openFile(file);
  ASSERT_NE(stream, -1);
  auto list = staleList<CutList>();
  loadCutList(stream, *list);
  EXPECT_EQ(list->count, kCutListEntries);
  EXPECT_TRUE(isCutLine(*list, "line 99\n"));
  EXPECT_FALSE(isCutLine(*list, "line 100\n")) << "the 101st line has no effect";
  EXPECT_EQ(nextLine(), "line 100\n") << "the rest of the file is left unread";
}

TEST_F(ControlFileTest, EmptyCutFileAndNoStream) {
  const StreamHandle stream = openFile("");
  ASSERT_NE(stream, -1);
  auto list = staleList<CutList>();
  // Nothing is read from an empty file, yet the loader must still set the count, as the list holds
  // garbage before the call.
  loadCutList(stream, *list);
  EXPECT_EQ(list->count, 0);
  EXPECT_FALSE(isCutLine(*list, "\n"));

  auto absent = staleList<CutList>();
  // The handle -1 stands for a control file that is not there. The loader has to produce an empty
  // list from it, not return with the list untouched.
  loadCutList(-1, *absent);
  EXPECT_EQ(absent->count, 0);
  EXPECT_FALSE(isCutLine(*absent, "\n"));
}

TEST_F(ControlFileTest, SplitFileSkipsCommentsAndEmptyLines) {
  const StreamHandle stream = openFile(
      ";comment\r\n\r\n ;blank first\r\n%%:%%\r\n\r\n\r\n;x\r\n\x81\x40\r\nlast");
  ASSERT_NE(stream, -1);
  auto list = staleList<SplitPatternList>();
  loadSplitPatternList(stream, *list);
  // Only a semicolon in the first column makes a comment, so " ;blank first" is a pattern. Empty
  // lines are skipped here, whereas in a cut file an empty line is an entry.
  const std::vector<std::string> expected = {" ;blank first\n", "%%:%%\n", "\x81\x40\n", "last"};
  EXPECT_EQ(patternsOf(*list), expected);

  const PatternCase cases[] = {
      {"time stamp", "", "12:34 hello\n", 1},
      {"a comment is no pattern", "", ";comment\n", 0},
      {"blank before ;", "", " ;blank first line\n", 1},
      {"full-width space", "", "\x81\x40" "abc\n", 1},
      {"、 is not a full-width space", "", "\x81\x41\n", 0},
      {"last pattern without line feed", "", "last\n", 1},
      {"nothing", "", "hello\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(matchAnySplitPattern(*list, c.line), c.expected);
  }
}

TEST_F(ControlFileTest, SplitFileCounts) {
  struct {
    const char* why;
    int comments;
    int patterns;
    int expected;
  } const cases[] = {
      {"200 comments, 3 patterns", 200, 3, 3},
      {"60 patterns give the first 50", 0, 60, 50},
      {"only comments", 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string file;
    // Each comment is followed by an empty line, so 200 comments are 400 lines to skip. They must
    // not count towards the 50 patterns.
    for (int k = 0; k < c.comments; ++k) file += ";" + std::to_string(k) + "\r\n\r\n";
    // The dot keeps one pattern from being a prefix of another. Without it "p5\n" would match the
    // line "p50\n", and the check that the pattern after the last one kept is not found would
    // fail.
    for (int k = 0; k < c.patterns; ++k) file += "p" + std::to_string(k) + ".\r\n";
    // Each row writes a file of its own. openFile() overwrites the path and the handle, so without
    // this the previous file would stay open and on the disk.
    closeFile();
    const StreamHandle stream = openFile(file);
    ASSERT_NE(stream, -1);
    auto list = staleList<SplitPatternList>();
    loadSplitPatternList(stream, *list);
    ASSERT_EQ(list->count, c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(matchAnySplitPattern(*list, "p" + std::to_string(c.expected - 1) + ".\n"), 1);
    }
    EXPECT_EQ(matchAnySplitPattern(*list, "p" + std::to_string(c.expected) + ".\n"), 0);
    // With 60 patterns the loader stops after p49, and "p50." is the next line in the stream. In
    // the other rows it has read to the end.
    const std::string next =
        c.patterns > c.expected ? "p" + std::to_string(c.expected) + ".\n" : "(end)";
    EXPECT_EQ(nextLine(), next) << "the rest of the file is left unread";
  }
}

TEST_F(ControlFileTest, SplitFileLongLines) {
  const StreamHandle stream =
      openFile(";" + repeat('a', 199) + "\r\n" +  // comment of 200 bytes: skipped whole
               ";" + repeat('c', 299) + "\r\n" +  // 300 bytes: 255 skipped, 45 a pattern
               repeat('p', 254) + "\r\n" +        // 255 bytes with its line feed: kept whole
               repeat('q', 255) + "\r\n");        // 255 bytes, then an empty line
  ASSERT_NE(stream, -1);
  auto list = staleList<SplitPatternList>();
  loadSplitPatternList(stream, *list);
  // The comment of 300 bytes is read in pieces of 255: the first holds the semicolon and 254 c,
  // which leaves 299 - 254 = 45 c and the line feed. That piece no longer starts with a semicolon
  // and so becomes a pattern. The line feed left over from the 255 q is skipped as an empty line.
  const std::vector<std::string> expected = {repeat('c', 45) + "\n", repeat('p', 254) + "\n",
                                             repeat('q', 255)};
  EXPECT_EQ(patternsOf(*list), expected);

  EXPECT_EQ(matchAnySplitPattern(*list, repeat('c', 45) + "\n"), 1);
  EXPECT_EQ(matchAnySplitPattern(*list, repeat('p', 254) + " more\n"), 1);
  // The line differs from the pattern only in byte 254, the last one compared.
  EXPECT_EQ(matchAnySplitPattern(*list, repeat('p', 253) + "x\n"), 0)
      << "a long pattern is matched whole, not cut";
  EXPECT_EQ(matchAnySplitPattern(*list, ";" + repeat('a', 199) + "\n"), 0);
}

TEST_F(ControlFileTest, NoSplitStream) {
  auto list = staleList<SplitPatternList>();
  // As for the cut list, no stream must give an empty list even where the memory held garbage, and
  // then no line splits the log.
  loadSplitPatternList(-1, *list);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(matchAnySplitPattern(*list, "abc\n"), 0);
  EXPECT_EQ(matchAnySplitPattern(*list, "\x81\x40\n"), 0);
}

}  // namespace
