// Control files: the cut list (lines to drop) and the split patterns (lines
// that begin a new report).
//
// Every log line is tested against both lists, so each list carries an index
// built when an entry is added: the cut list chains its entries by length, the
// pattern list keeps each pattern's byte classes and, for the first two line
// positions, which patterns accept each byte value. A zero-initialised list
// ({}) is a valid empty list; entries are added only through the loaders (and,
// in tests, the add functions of engine_testing.h), which keep the index in
// step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "streams/stream.h"

inline constexpr int kCutListEntries = 100;
inline constexpr std::size_t kCutEntrySize = 81;      // 80 bytes and a terminator
inline constexpr int kSplitPatterns = 50;
inline constexpr std::size_t kSplitPatternSize = 256; // 255 bytes and a terminator

struct CutList {
  unsigned char entries[kCutListEntries][kCutEntrySize];
  unsigned char lengths[kCutListEntries];
  int count;
  // Index: entry number + 1 of the first entry of each length, 0 for none,
  // and of the next entry of the same length, 0 at the end (file order).
  unsigned char firstOfLength[kCutEntrySize];
  unsigned char nextOfLength[kCutListEntries];
};

struct SplitPatternList {
  unsigned char patterns[kSplitPatterns][kSplitPatternSize];
  unsigned char lengths[kSplitPatterns];
  int count;
  // Index: the bytes of each pattern before its first line feed, the class
  // of each of those bytes (literal, digit, letter, any), and for line
  // positions 0 and 1 a bit set per byte value: bit k when pattern k accepts
  // that byte there.
  unsigned char textLengths[kSplitPatterns];
  unsigned char classes[kSplitPatterns][kSplitPatternSize - 1];
  std::uint64_t acceptsFirst[256];
  std::uint64_t acceptsSecond[256];
};

// Empties list and reads up to 100 entries from cutStream, each one
// streamGetLine of size 81: at most 80 bytes, the line feed kept when it
// fits, the rest of a longer line read as the next entry. The rest of the
// file is left unread. Stops early at the end of the data (a read error
// shows in streamFailed, not here). cutStream -1 leaves the list empty.
void loadCutList(StreamHandle cutStream, CutList& list);

// Empties list and reads lines of up to 255 bytes (streamGetLine, size 256)
// from splitStream, skipping those whose first byte is ";" (comments) or a
// line feed (empty lines), and stores the others whole as patterns until 50
// are stored; the rest of the file is left unread. splitStream -1 leaves the
// list empty.
void loadSplitPatternList(StreamHandle splitStream, SplitPatternList& list);

// The whole tests of isCutLine and matchAnySplitPattern below, which answer
// most lines from the index alone and call these for the rest.
bool cutEntryMatches(const CutList& list, std::string_view line);
int splitPatternMatches(const SplitPatternList& list, std::string_view line);

// True when line (as read, line feed included) equals an entry: same length,
// same bytes. False for an empty list. Most lines have no entry of their
// length, which is known here without a call.
inline bool isCutLine(const CutList& list, std::string_view line) {
  if (line.size() >= kCutEntrySize || list.firstOfLength[line.size()] == 0) return false;
  return cutEntryMatches(list, line);
}

// 1 when pattern matches the start of line, else 0. Both are taken by their
// length as read, line feeds and zero bytes included; a pattern longer than
// the line never matches. The pattern's text ends at its first line feed:
// "%" matches a digit, "?" any byte, "@" an ASCII letter, a two-byte
// character (lead byte and valid second byte) the same two bytes, and every
// other byte itself.
int matchSplitPattern(std::string_view line, std::string_view pattern);

// 1 when any pattern of list matches line, as matchSplitPattern says, else 0
// (also for an empty list). Most lines begin with two bytes that no pattern
// accepts there, which is known here without a call.
inline int matchAnySplitPattern(const SplitPatternList& list, std::string_view line) {
  if (!line.empty()) {
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    const std::uint64_t candidates =
        list.acceptsFirst[s[0]] & (line.size() >= 2 ? list.acceptsSecond[s[1]] : ~std::uint64_t{0});
    if (candidates == 0) return 0;
  }
  return splitPatternMatches(list, line);
}
