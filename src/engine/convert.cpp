#include "engine/convert.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <span>

#include "engine/control.h"
#include "engine/normalize.h"
#include "engine/record.h"
#include "engine/reportfile.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

constexpr int kEscape = 27;

// Lines converted between two looks at the keyboard, from the first line on:
// a few microseconds of work, well under what a person notices, while a look
// per line (on a terminal a clock read) would cost more than the line's own
// lending. A read that waits looks at the keyboard all along.
constexpr int kLinesPerKeyCheck = 64;

// The log line just read when the stream cannot lend it from its block: at
// most 1999 bytes and a terminating zero.
unsigned char lineBuffer[kLineBufferSize];

// The report in progress, its prefix and title line.
ReportText reportText;
RecordPrefix recordPrefix;

// The control lists of the current call.
CutList cutList;
SplitPatternList splitPatternList;

// The header of the report file in the run's output mode.
std::string_view headerFor(const RunOptions& options) {
  if (options.transferMode) return reportHeader(ReportKind::transfer);
  if (options.textMode) return reportHeader(ReportKind::text);
  return reportHeader(options.memoMode ? ReportKind::memo : ReportKind::zau);
}

}  // namespace

void checkEscapeKey() {
  while (keyboardHit()) {
    if (keyboardRead() != kEscape) continue;
    consoleWrite(Message::aborted);
    streamCloseAll();
    keyboardEnd();
    std::exit(1);
  }
}

int convertLog(const RunOptions& options, StreamHandle logStream, StreamHandle reportStream,
               StreamHandle cutStream, StreamHandle splitStream,
               std::string_view fileNameField, std::string_view title,
               std::string_view classCode) {
  const bool useCutList = cutStream != -1;
  const bool useSplitPatterns = splitStream != -1;
  if (useCutList) loadCutList(cutStream, cutList);
  if (useSplitPatterns) loadSplitPatternList(splitStream, splitPatternList);
  if (streamFailed()) return 0;

  streamPutString(headerFor(options), reportStream);

  reportText.length = 0;
  int reportsWritten = 0;
  int formFeedSplit = 0;
  int reportSize = buildRecordPrefix(options, fileNameField, title, 0, classCode, recordPrefix);

  keyboardBegin();
  // A log on a pipe may pause: Escape is looked for while the read waits too.
  streamSetWaitHook(checkEscapeKey);
  int linesToKeyCheck = 0;
  while (!streamFailed()) {
    const unsigned char* lineBytes;
    const long length = streamGetLineInPlace(lineBuffer, kLineBufferSize, logStream, &lineBytes);
    if (length < 0) break;
    if (linesToKeyCheck-- == 0) {
      checkEscapeKey();
      linesToKeyCheck = kLinesPerKeyCheck - 1;
    }

    const std::span<const unsigned char> lent(lineBytes, static_cast<std::size_t>(length));
    const std::string_view raw(reinterpret_cast<const char*>(lineBytes), lent.size());
    if (useCutList && isCutLine(cutList, raw)) continue;
    const int splitAnswer = useSplitPatterns ? matchAnySplitPattern(splitPatternList, raw) : 0;

    // A form feed late in the previous line ends its report here.
    int size = reportSize;
    if (formFeedSplit == +1) {
      reportsWritten += writeRecord(options, recordPrefix, reportText, reportStream);
      size = buildRecordPrefix(options, fileNameField, title, reportsWritten, classCode,
                               recordPrefix);
    }

    // The line is normalised right behind the report text, where it stays
    // when it joins the report.
    unsigned char* lineOut = reportText.bytes + reportText.length;
    const NormalizedLine line = normalizeLine(options, lent, lineOut);
    formFeedSplit = line.formFeedSplit;
    size += static_cast<int>(line.length);

    if (size > options.reportSizeLimit || splitAnswer == 1 || formFeedSplit == -1) {
      reportsWritten += writeRecord(options, recordPrefix, reportText, reportStream);
      reportSize = buildRecordPrefix(options, fileNameField, title, reportsWritten, classCode,
                                     recordPrefix) +
                   static_cast<int>(line.length);
      formFeedSplit = 0;
      // The line starts a report of its own, at the start of the emptied text.
      std::memmove(reportText.bytes, lineOut, line.length);
      lineOut = reportText.bytes;
    } else {
      reportSize = size;
    }
    // Now that the report the line joins is known, so is the byte before a
    // comma at the line's start.
    if (line.leadingComma) {
      lineOut[0] = commaAfter(options, reportText.length > 0
                                           ? reportText.bytes[reportText.length - 1]
                                           : -1);
    }

    assert(reportText.length + line.length <= kReportTextCapacity);
    reportText.length += line.length;
  }
  streamSetWaitHook(nullptr);
  keyboardEnd();

  if (!streamFailed()) {
    reportsWritten += writeRecord(options, recordPrefix, reportText, reportStream);
  }
  return reportsWritten;
}
