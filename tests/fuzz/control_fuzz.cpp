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

FUZZ_REFERENCE bool isLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
FUZZ_REFERENCE bool isSecond(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
FUZZ_REFERENCE bool isDigit(unsigned char b) {
  return b >= '0' && b <= '9';
}
FUZZ_REFERENCE bool isLetter(unsigned char b) {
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
FUZZ_REFERENCE bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

FUZZ_REFERENCE bool ruleMatches(std::string_view line, std::string_view pattern) {
  if (pattern.size() > line.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
  const auto* s = reinterpret_cast<const unsigned char*>(line.data());
  for (std::size_t i = 0; i < pattern.size() && p[i] != '\n';) {
    if (isLead(p[i]) && i + 1 < pattern.size() && isSecond(p[i + 1])) {
      if (s[i] != p[i] || s[i + 1] != p[i + 1]) return false;
      i += 2;
      continue;
    }
    bool accepted;
    switch (p[i]) {
      case '%': accepted = isDigit(s[i]); break;
      case '?': accepted = true; break;
      case '@': accepted = isLetter(s[i]); break;
      default: accepted = s[i] == p[i]; break;
    }
    if (!accepted) return false;
    ++i;
  }
  return true;
}

// The lines of an input, each distinct one once: a line already checked
// against the same lists gets the same answers, and fuzzed inputs repeat
// many of theirs. The lines kept are found again by a hash of their bytes
// in a table of their own; past half the table every line is kept.
class DistinctLines {
 public:
  FUZZ_REFERENCE void clear() {
    for (const std::size_t slot : taken_) used_[slot] = false;
    taken_.clear();
    lines_.clear();
  }

  FUZZ_REFERENCE void add(std::string_view line) {
    if (taken_.size() < kSlots / 2) {
      std::uint64_t hash = 14695981039346656037u;
      for (const char byte : line) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
      std::size_t slot = static_cast<std::size_t>(hash) & (kSlots - 1);
      for (; used_[slot]; slot = (slot + 1) & (kSlots - 1)) {
        if (sameBytes(slots_[slot], line)) return;
      }
      used_[slot] = true;
      slots_[slot] = line;
      taken_.push_back(slot);
    }
    lines_.push_back(line);
  }

  const std::vector<std::string_view>& lines() const { return lines_; }

 private:
  static constexpr std::size_t kSlots = std::size_t{1} << 15;
  std::string_view slots_[kSlots];
  bool used_[kSlots] = {};
  std::vector<std::size_t> taken_;
  std::vector<std::string_view> lines_;
};

// Checks the cut test and both matchers for every line against the rules.
FUZZ_REFERENCE void checkLines(const std::vector<std::string_view>& lines,
                               const std::vector<std::string_view> (&entriesOfLength)[kCutEntrySize],
                               const std::vector<std::string_view>& patterns,
                               const CutList& cutList, const SplitPatternList& patternList) {
  // The pattern asked in turn: the next one for each line.
  std::size_t turn = 0;
  for (const std::string_view line : lines) {
    bool listed = false;
    if (line.size() < kCutEntrySize) {
      for (const std::string_view entry : entriesOfLength[line.size()]) {
        listed = listed || sameBytes(entry, line);
      }
    }
    FUZZ_CHECK(isCutLine(cutList, line) == listed, "a line is cut exactly when it is listed");

    // matchSplitPattern is asked for every pattern that matches by the rule
    // and for one more in turn: asking it for every pair would cost most of
    // an input's time, and matchAnySplitPattern is checked against every
    // pattern all the same.
    bool anyMatch = false;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      const bool match = patterns[k].size() <= line.size() && ruleMatches(line, patterns[k]);
      if (match || k == turn) {
        FUZZ_CHECK(matchSplitPattern(line, patterns[k]) == (match ? 1 : 0),
                   "matchSplitPattern follows the rule");
      }
      anyMatch = anyMatch || match;
    }
    if (++turn >= patterns.size()) turn = 0;
    FUZZ_CHECK(matchAnySplitPattern(patternList, line) == (anyMatch ? 1 : 0),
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
  static DistinctLines lines;
  // The entries by their length, for the reference's cut test.
  static std::vector<std::string_view> entriesOfLength[kCutEntrySize];

  std::string_view parts[3];
  const std::size_t count =
      splitSections(std::string_view(reinterpret_cast<const char*>(data), size), "|~|", parts, 3);
  const std::string_view cutDisk = count == 3 ? parts[0] : std::string_view();
  const std::string_view splitDisk = count == 3 ? parts[1] : (count == 2 ? parts[0] : std::string_view());
  const std::string_view logText = parts[count - 1];

  decodeTextFile(cutDisk, cutText);
  pieces(cutText, kCutEntrySize, entries);
  if (entries.size() > kCutListEntries) entries.resize(kCutListEntries);
  for (std::vector<std::string_view>& sameLength : entriesOfLength) sameLength.clear();
  for (const std::string_view entry : entries) entriesOfLength[entry.size()].push_back(entry);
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

  checkLines(lines.lines(), entriesOfLength, patterns, cutList, patternList);
  setConsoleSink(nullptr);
  return 0;
}
