// The line normaliser: turns one raw log line into the bytes that go into a
// report (spaces collapsed, line feeds by the /r mode, form feeds noted, the
// comma rule, control bytes dropped, two-byte characters converted).
#pragma once

#include <cstddef>
#include <span>

#include "engine/run_options.h"

// Longest raw line (a piece of a log line) and longest normalised line: one
// line feed can become two line-break bytes.
inline constexpr std::size_t kLineBufferSize = 2000;
inline constexpr std::size_t kConvertedLineSize = 2001;

struct NormalizedLine {
  std::size_t length;  // bytes written to the output
  int formFeedSplit;   // 0 no form feed; -1 split before the line; +1 after it
  // out[0] is a comma that the comma rule may turn: it stands first in the
  // line, and the byte before it is the last one of the report the line joins.
  // The normaliser writes it as a comma; the caller, who knows that report,
  // decides it with commaAfter.
  bool leadingComma;
};

// Normalises line into out (kConvertedLineSize bytes; a zero is stored after
// the result). line is at most kLineBufferSize - 1 bytes; nothing past its
// end is read and nothing of it is written. Updates the run-wide count of
// consecutive line feeds. The path that vectorPath() (platform/cpu.h) names
// does the work; every path gives the same result.
NormalizedLine normalizeLine(const RunOptions& options, std::span<const unsigned char> line,
                             unsigned char* out);

// Sets the count of consecutive line feeds back to 0 (a record was written).
void resetNewlineRun();

// Whether a line's result depends on the lines before it: only an empty line's
// and a lone line feed's do, through the run-wide count of consecutive line
// feeds. Every other line ends that run, and its bytes are the same whatever
// the count was.
constexpr bool continuesNewlineRun(std::span<const unsigned char> line) {
  return line.size() == 0 || (line.size() == 1 && line[0] == '\n');
}

// normalizeLine for a line that does not continue the run of line feeds
// (continuesNewlineRun is false), on any thread: the run-wide count is
// neither read nor changed. Whoever keeps the count calls followLineAlone in
// the line's place among the lines.
NormalizedLine normalizeLineAlone(const RunOptions& options, std::span<const unsigned char> line,
                                  unsigned char* out);

// Brings the run-wide count past a line that normalizeLineAlone normalised,
// as normalizeLine would have: 1 after the line's own line feed, else 0.
void followLineAlone(bool endsInLineFeed);

// The comma rule: in every mode but text mode, a comma written right after a
// double quote would end the MEM1 field early, so it is written as 0xA4.
// Returns the byte a comma is written as after the byte before (-1: none).
inline constexpr unsigned char kCommaQuote = '"';
inline constexpr unsigned char kCommaAfterQuote = 0xA4;
constexpr unsigned char commaAfter(const RunOptions& options, int before) {
  return !options.textMode && before == kCommaQuote ? kCommaAfterQuote
                                                    : static_cast<unsigned char>(',');
}
