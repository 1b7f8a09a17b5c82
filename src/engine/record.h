// The record writer: the leading fields of a record with its title line, and
// the record itself in the four output modes.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/normalize.h"
#include "engine/run_options.h"
#include "streams/stream.h"

// Longest report text: the largest size limit. A line that opens a report on
// its own is at most 2000 bytes, which is less.
inline constexpr std::size_t kReportTextCapacity = kReportSizeLimit;
static_assert(kMemoSizeLimit <= kReportSizeLimit && kConvertedLineSize <= kReportTextCapacity);

// Room for the longest prefix: kind and SCRT fields, a two-byte class code, a
// 255-byte file-name field, a 255-byte title, a space, any running number and
// the line-break byte.
inline constexpr std::size_t kRecordPrefixCapacity = 600;

struct RecordPrefix {
  char bytes[kRecordPrefixCapacity];
  std::size_t length;
};

// bytes holds the text and, past it, room for one normalised line: a line is
// normalised there before it is known whether it joins this report.
struct ReportText {
  unsigned char bytes[kReportTextCapacity + kConvertedLineSize];
  std::size_t length;
};

// Fills prefix for the report with this running number (0: no number).
// Returns the title share that starts the report's size: the title line's
// length plus one, or 0 without a title or in text and transfer modes, where
// the prefix is empty. fileNameField and title are at most 255 bytes,
// classCode 2.
int buildRecordPrefix(const RunOptions& options, std::string_view fileNameField,
                      std::string_view title, int runningNumber,
                      std::string_view classCode, RecordPrefix& prefix);

// Strips trailing 0x1F bytes from text; when text is left, writes prefix, text
// and the mode's record end to reportStream, empties text, resets the count
// of consecutive line feeds and returns 1. Returns 0 when there was no text.
int writeRecord(const RunOptions& options, const RecordPrefix& prefix,
                ReportText& text, StreamHandle reportStream);
