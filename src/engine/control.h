// Control files: the cut list (lines to drop) and the split patterns (lines
// that begin a new report).
#pragma once

#include <cstddef>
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
};

struct SplitPatternList {
  unsigned char patterns[kSplitPatterns][kSplitPatternSize];
  unsigned char lengths[kSplitPatterns];
  int count;
};

// Reads up to 100 entries of at most 80 bytes each (line feed included) from
// cutStream into list.
void loadCutList(StreamHandle cutStream, CutList& list);

// Reads up to 50 patterns from splitStream into list, skipping comment lines
// (first byte ";") and empty lines.
void loadSplitPatternList(StreamHandle splitStream, SplitPatternList& list);

// True when line (as read, line feed included) equals an entry: same length,
// same bytes.
bool isCutLine(const CutList& list, std::string_view line);

// 1 when pattern matches the start of line, else 0.
int matchSplitPattern(std::string_view line, std::string_view pattern);

// 1 when any pattern of list matches line (tried in list order), else 0.
int matchAnySplitPattern(const SplitPatternList& list, std::string_view line);
