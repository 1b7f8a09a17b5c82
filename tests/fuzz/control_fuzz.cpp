// Fuzz target: the cut test and the split-pattern matcher against their
// rules, with both lists loaded from control files through the stream layer.
//
// Input: up to three sections separated by "|~|": cut file, split-control
// file, log text (missing ones are empty). The log text is cut into lines as
// the engine reads them: at each line feed, and into pieces of 1999 bytes.
//
// Rules, written out plainly here:
// - cut file: pieces of at most 80 bytes (line feed included), at most 100
//   entries; a line is cut when it equals an entry, same length and bytes;
// - split-control file: pieces of at most 255 bytes; a piece whose first byte
//   is ";" or a line feed is skipped; at most 50 patterns, kept whole;
// - a pattern matches a line when it is no longer than the line and each
//   pattern byte before its first line feed accepts the line byte at the
//   same place: "%" a digit, "?" any byte, "@" an ASCII letter, any other
//   byte itself; a lead byte with a valid second byte is a literal pair.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"

namespace {

// The rule walks below look at the bytes of lines, entries and patterns,
// which the checks hand them as plain runs of bytes whose bounds they keep;
// they are not the code under test, so AddressSanitizer is not asked to
// check each byte they read (which would cost more than the walks). Every
// byte the program reads is still checked.
// The walks run once for every pair of a line and an entry or a pattern:
// the small ones are inlined into the loops over the pairs.
#if defined(__clang__)
#define FUZZ_BYTE_WALK FUZZ_REFERENCE __attribute__((no_sanitize("address")))
#define FUZZ_BYTE_STEP FUZZ_BYTE_WALK __attribute__((always_inline)) inline
#else
#define FUZZ_BYTE_WALK FUZZ_REFERENCE
#define FUZZ_BYTE_STEP FUZZ_BYTE_WALK inline
#endif

// A run of bytes as the rule walks see it.
struct Bytes {
  const unsigned char* data;
  std::size_t size;
};

Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

FUZZ_BYTE_WALK bool isLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
FUZZ_BYTE_WALK bool isSecond(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
FUZZ_BYTE_WALK bool isDigit(unsigned char b) {
  return b >= '0' && b <= '9';
}
FUZZ_BYTE_WALK bool isLetter(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The pieces that streamGetLine of this size delivers for data (memory
// form), as views of data into out.
FUZZ_REFERENCE void pieces(std::string_view data, std::size_t size,
                           std::vector<std::string_view>& out) {
  out.clear();
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t lineFeed = data.find('\n', at);
    const std::size_t lineEnd = lineFeed == std::string_view::npos ? data.size() : lineFeed + 1;
    const std::size_t length = std::min(lineEnd - at, size - 1);
    out.push_back(data.substr(at, length));
    at += length;
  }
}

// Byte equality walked here rather than by memcmp: a memcmp call is
// reported to the fuzzer as a comparison to steer by, and the reference's
// comparisons are not the program's.
FUZZ_BYTE_STEP bool sameBytes(Bytes a, Bytes b) {
  if (a.size != b.size) return false;
  for (std::size_t i = 0; i < a.size; ++i) {
    if (a.data[i] != b.data[i]) return false;
  }
  return true;
}

FUZZ_BYTE_STEP std::uint64_t hashOf(Bytes a) {
  std::uint64_t hash = 14695981039346656037u;
  for (std::size_t i = 0; i < a.size; ++i) hash = (hash ^ a.data[i]) * 1099511628211u;
  return hash;
}

// A split pattern as the rule reads it: the test of the line byte at each
// place of its text (the bytes before its first line feed), and its whole
// length, which the line must reach. A test below 256 accepts that byte
// alone.
enum : unsigned short { kTestDigit = 256, kTestAny, kTestLetter };
struct PatternRule {
  std::size_t size;
  std::size_t textLength;
  unsigned short tests[kSplitPatternSize];
};

FUZZ_BYTE_WALK void readPatternRule(Bytes pattern, PatternRule& rule) {
  const unsigned char* p = pattern.data;
  std::size_t i = 0;
  while (i < pattern.size && p[i] != '\n') {
    if (isLead(p[i]) && i + 1 < pattern.size && isSecond(p[i + 1])) {
      rule.tests[i] = p[i];
      rule.tests[i + 1] = p[i + 1];
      i += 2;
      continue;
    }
    switch (p[i]) {
      case '%': rule.tests[i] = kTestDigit; break;
      case '?': rule.tests[i] = kTestAny; break;
      case '@': rule.tests[i] = kTestLetter; break;
      default: rule.tests[i] = p[i]; break;
    }
    ++i;
  }
  rule.size = pattern.size;
  rule.textLength = i;
}

FUZZ_BYTE_STEP bool ruleMatches(Bytes line, const PatternRule& rule) {
  if (rule.size > line.size) return false;
  for (std::size_t i = 0; i < rule.textLength; ++i) {
    const unsigned test = rule.tests[i];
    const unsigned char b = line.data[i];
    const bool accepted = test < 256 ? b == test
                          : test == kTestAny ? true
                          : test == kTestDigit ? isDigit(b)
                                               : isLetter(b);
    if (!accepted) return false;
  }
  return true;
}

// What the rules say of each line: whether an entry lists it, and the set
// of patterns that match it (bit k for pattern k).
static_assert(kSplitPatterns <= 64, "one bit per pattern");
FUZZ_BYTE_WALK void ruleAnswers(const Bytes* lines, std::size_t lineCount, const Bytes* entries,
                                std::size_t entryCount, const Bytes* patterns,
                                std::size_t patternCount, unsigned char* listed,
                                std::uint64_t* matching) {
  static PatternRule rules[kSplitPatterns];
  for (std::size_t k = 0; k < patternCount; ++k) readPatternRule(patterns[k], rules[k]);
  for (std::size_t n = 0; n < lineCount; ++n) {
    const Bytes line = lines[n];
    bool isListed = false;
    for (std::size_t e = 0; e < entryCount && !isListed; ++e) {
      isListed = entries[e].size == line.size && sameBytes(entries[e], line);
    }
    listed[n] = isListed ? 1 : 0;
    std::uint64_t matches = 0;
    for (std::size_t k = 0; k < patternCount; ++k) {
      if (ruleMatches(line, rules[k])) matches |= std::uint64_t{1} << k;
    }
    matching[n] = matches;
  }
}

// The lines of an input, each distinct one once: a line already checked
// against the same lists gets the same answers, and fuzzed inputs repeat
// many of theirs. The lines kept are found again by a hash of their bytes
// in a table of their own; past half the table every line is kept.
class DistinctLines {
 public:
  FUZZ_BYTE_WALK void clear() {
    for (const std::size_t slot : taken_) used_[slot] = false;
    taken_.clear();
    lines_.clear();
  }

  FUZZ_BYTE_WALK void add(std::string_view text) {
    const Bytes line = bytesOf(text);
    if (taken_.size() < kSlots / 2) {
      std::size_t slot = static_cast<std::size_t>(hashOf(line)) & (kSlots - 1);
      for (; used_[slot]; slot = (slot + 1) & (kSlots - 1)) {
        if (sameBytes(slots_[slot], line)) return;
      }
      used_[slot] = true;
      slots_[slot] = line;
      taken_.push_back(slot);
    }
    lines_.push_back(line);
  }

  const std::vector<Bytes>& lines() const { return lines_; }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 15;
  Bytes slots_[kSlots];
  bool used_[kSlots] = {};
  std::vector<std::size_t> taken_;
  std::vector<Bytes> lines_;
};

// Checks the cut test and both matchers for every line against the rules.
FUZZ_REFERENCE void checkLines(const std::vector<Bytes>& lines, const std::vector<Bytes>& entries,
                               const std::vector<Bytes>& patterns, const CutList& cutList,
                               const SplitPatternList& patternList) {
  static std::vector<unsigned char> listed;
  static std::vector<std::uint64_t> matching;
  listed.resize(lines.size());
  matching.resize(lines.size());
  ruleAnswers(lines.data(), lines.size(), entries.data(), entries.size(), patterns.data(),
              patterns.size(), listed.data(), matching.data());

  // The pattern asked in turn: the next one for each line.
  std::size_t turn = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line(reinterpret_cast<const char*>(lines[n].data), lines[n].size);
    FUZZ_CHECK(isCutLine(cutList, line) == (listed[n] != 0),
               "a line is cut exactly when it is listed");

    // matchSplitPattern is asked for every pattern that matches by the rule
    // and for one more in turn: asking it for every pair would cost most of
    // an input's time, and matchAnySplitPattern is checked against every
    // pattern all the same.
    const std::uint64_t matches = matching[n];
    std::uint64_t asked = matches;
    if (!patterns.empty()) {
      asked |= std::uint64_t{1} << turn;
      if (++turn == patterns.size()) turn = 0;
    }
    for (; asked != 0; asked &= asked - 1) {
      const int k = std::countr_zero(asked);
      const std::string_view pattern(reinterpret_cast<const char*>(patterns[k].data),
                                     patterns[k].size);
      FUZZ_CHECK(matchSplitPattern(line, pattern) == static_cast<int>((matches >> k) & 1),
                 "matchSplitPattern follows the rule");
    }
    FUZZ_CHECK(matchAnySplitPattern(patternList, line) == (matches != 0 ? 1 : 0),
               "matchAnySplitPattern follows the rule");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile cutFile("cut");
  static MemoryFile splitFile("split");
  static std::string console;
  static CutList cutList;
  static SplitPatternList patternList;

  // Kept from input to input, so that their memory is reused.
  static std::string cutText, splitText;
  static std::vector<std::string_view> entries, patterns, logLines, splitPieces;
  static std::vector<Bytes> entryBytes, patternBytes;
  static DistinctLines lines;

  std::string_view parts[3];
  const std::size_t count =
      splitSections(std::string_view(reinterpret_cast<const char*>(data), size), "|~|", parts, 3);
  const std::string_view cutDisk = count == 3 ? parts[0] : std::string_view();
  const std::string_view splitDisk = count == 3 ? parts[1] : (count == 2 ? parts[0] : std::string_view());
  const std::string_view logText = parts[count - 1];

  decodeTextFile(cutDisk, cutText);
  pieces(cutText, kCutEntrySize, entries);
  if (entries.size() > kCutListEntries) entries.resize(kCutListEntries);
  decodeTextFile(splitDisk, splitText);
  pieces(splitText, kSplitPatternSize, splitPieces);
  patterns.clear();
  for (const std::string_view piece : splitPieces) {
    if (patterns.size() == kSplitPatterns) break;
    if (piece[0] != ';' && piece[0] != '\n') patterns.push_back(piece);
  }

  cutFile.assign(cutDisk);
  splitFile.assign(splitDisk);
  setConsoleSink(&console);
  console.clear();
  streamResetForTest();
  // Both files open in the same slots for every input: their blocks are
  // kept from one input to the next rather than allocated again.
  streamKeepMemoryForTest(true);
  MemoryFile::openInPlace();
  // The rules are on bytes: a file that looks like UTF-8 is still taken as
  // it is (the stream target fuzzes the decoding).
  streamSetInputEncoding(StreamInputEncoding::shiftJis);
  const StreamHandle cutStream = streamOpen(cutFile.path(), "rt");
  const StreamHandle splitStream = streamOpen(splitFile.path(), "rt");
  FUZZ_CHECK(cutStream >= 0 && splitStream >= 0, "the files in memory open");
  loadCutList(cutStream, cutList);
  loadSplitPatternList(splitStream, patternList);
  streamCloseAll();
  FUZZ_CHECK(!streamFailed() && console.empty(), "loading never fails");
  FUZZ_CHECK(cutList.count == static_cast<int>(entries.size()), "the cut file's entries");
  FUZZ_CHECK(patternList.count == static_cast<int>(patterns.size()), "the split file's patterns");

  pieces(logText, 2000, logLines);
  lines.clear();
  for (const std::string_view line : logLines) lines.add(line);
  // A few lines that the lists themselves suggest: each entry and pattern,
  // and the pattern's text alone when a line feed ends it.
  for (const std::string_view entry : entries) lines.add(entry);
  for (const std::string_view pattern : patterns) {
    lines.add(pattern);
    const std::size_t lineFeed = pattern.find('\n');
    if (lineFeed != std::string_view::npos) lines.add(pattern.substr(0, lineFeed));
  }
  lines.add(std::string_view());

  entryBytes.clear();
  for (const std::string_view entry : entries) entryBytes.push_back(bytesOf(entry));
  patternBytes.clear();
  for (const std::string_view pattern : patterns) patternBytes.push_back(bytesOf(pattern));
  checkLines(lines.lines(), entryBytes, patternBytes, cutList, patternList);
  setConsoleSink(nullptr);
  return 0;
}
