// The line normaliser: turns one raw log line into the bytes that go into a
// report (spaces collapsed, line feeds by the /r mode, form feeds noted, the
// comma rule, control bytes dropped, two-byte characters converted).
#pragma once

#include <cstddef>

#include "engine/run_options.h"

// Longest raw line (a piece of a log line) and longest normalised line: one
// line feed can become two line-break bytes.
inline constexpr std::size_t kLineBufferSize = 2000;
inline constexpr std::size_t kConvertedLineSize = 2001;

struct NormalizedLine {
  std::size_t length;     // bytes written to the output
  int formFeedSplit;      // 0 no form feed; -1 split before the line; +1 after it
  bool commaFromContext;  // out[0] is 0xA4 only because of the byte before the line
};

// Normalises line[0, length) into out (kConvertedLineSize bytes; a zero is
// stored after the result). Nothing past line[length - 1] is read; the bytes
// of line may be rewritten (the portable path converts characters in place),
// so the caller must not use them afterwards. lastWritten is the last byte
// of the report text the line is appended to, or -1 when that text is empty:
// it decides a comma at the start of the line. Updates the run-wide count of
// consecutive line feeds.
NormalizedLine normalizeLine(const RunOptions& options, unsigned char* line,
                             std::size_t length, int lastWritten, unsigned char* out);

// Sets the count of consecutive line feeds back to 0 (a record was written).
void resetNewlineRun();

// The count of consecutive line feeds met so far with no other byte between.
int newlineRun();

// Test seam: false keeps normalizeLine on its portable path even where the
// processor has the wide vector instructions; true (the default) lets it use
// them. Returns whether this processor has them.
bool allowWideNormaliser(bool allowed);
