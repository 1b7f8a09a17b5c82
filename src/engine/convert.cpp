#include "engine/convert.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/control.h"
#include "engine/engine_testing.h"
#include "engine/normalize.h"
#include "engine/record.h"
#include "engine/reportfile.h"
#include "platform/doorbell.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"

// A log read ahead from a regular file may be converted by two threads,
// where that pays (see lineThreadPays): the line thread lends each line from
// the log stream, drops the cut lines, matches the split patterns and puts
// the line into a batch, normalised when the converting thread (the
// caller's) has work enough before it, else raw (a batch may hold both);
// the converting thread takes
// the batches in order, normalises the raw ones, decides the reports and
// writes them. A line's normalised bytes stand alone, except for a lone line
// feed's, which depend on the line feeds before it and on where the last
// record was written: the converting thread normalises those itself. Every
// other log (a pipe, a terminal, a file of one block) is converted on the
// caller's thread alone, line by line.

namespace {

constexpr int kEscape = 27;

// Lines converted between two looks at the keyboard, from the first line on:
// a few microseconds of work, well under what a person notices, while a look
// per line (on a terminal a clock read) would cost more than the line's own
// lending. A read that waits looks at the keyboard all along.
constexpr int kLinesPerKeyCheck = 64;

// The log line just read when the stream cannot lend it from its block: at
// most 1999 bytes and a terminating zero. The line thread has its own.
unsigned char lineBuffer[kLineBufferSize];

// The report in progress, its prefix and title line.
ReportText reportText;
RecordPrefix recordPrefix;

// The control lists of the current call; read-only while lines are converted.
CutList cutList;
SplitPatternList splitPatternList;

// The header of the report file in the run's output mode.
std::string_view headerFor(const RunOptions& options) {
  if (options.transferMode) return reportHeader(ReportKind::transfer);
  if (options.textMode) return reportHeader(ReportKind::text);
  return reportHeader(options.memoMode ? ReportKind::memo : ReportKind::zau);
}

// ---------------------------------------------------------------------------
// The reports: what the converting thread decides line by line, the same
// however the lines were normalised.

struct Conversion {
  const RunOptions* options;
  StreamHandle reportStream;
  std::string_view fileNameField;
  std::string_view title;
  std::string_view classCode;
  int reportsWritten;
  // A form feed late in the last line taken (+1): its report ends before
  // the next line.
  int formFeedSplit;
  // The size of the report in progress: title share and text.
  int reportSize;
};

Conversion conversion;

void writeReport(Conversion& c) {
  c.reportsWritten += writeRecord(*c.options, recordPrefix, reportText, c.reportStream);
}

int prefixForNextReport(Conversion& c) {
  return buildRecordPrefix(*c.options, c.fileNameField, c.title, c.reportsWritten, c.classCode,
                           recordPrefix);
}

// Before a line is normalised: a form feed late in the previous line ends
// its report here. Returns the size of the report the line would join.
int beginLine(Conversion& c) {
  if (c.formFeedSplit != +1) return c.reportSize;
  writeReport(c);
  return prefixForNextReport(c);
}

// Ends the report in progress and starts the next one with a line (its
// line.length bytes at bytes); returns where the line now lies.
[[gnu::noinline]] unsigned char* startReportWith(Conversion& c, const NormalizedLine& line,
                                                 const unsigned char* bytes) {
  writeReport(c);
  c.reportSize = prefixForNextReport(c) + static_cast<int>(line.length);
  c.formFeedSplit = 0;
  // The line starts a report of its own, at the start of the emptied text.
  std::memmove(reportText.bytes, bytes, line.length);
  return reportText.bytes;
}

// Takes a normalised line into the reports: bytes holds its line.length
// bytes, at the end of the report text when normalised there, or anywhere
// else; size is what beginLine returned, splitAnswer the split patterns'
// answer for the raw line. Most lines join the report in progress, in a few
// steps here; the rest start a report (startReportWith).
inline void takeLine(Conversion& c, const NormalizedLine& line, const unsigned char* bytes,
                     int size, int splitAnswer) {
  c.formFeedSplit = line.formFeedSplit;
  size += static_cast<int>(line.length);
  unsigned char* lineOut = reportText.bytes + reportText.length;
  if (size > c.options->reportSizeLimit || splitAnswer == 1 || c.formFeedSplit == -1) {
    lineOut = startReportWith(c, line, bytes);
  } else {
    c.reportSize = size;
    if (bytes != lineOut) std::memcpy(lineOut, bytes, line.length);
  }
  // Now that the report the line joins is known, so is the byte before a
  // comma at the line's start.
  if (line.leadingComma) {
    lineOut[0] = commaAfter(*c.options, reportText.length > 0
                                            ? reportText.bytes[reportText.length - 1]
                                            : -1);
  }
  assert(reportText.length + line.length <= kReportTextCapacity);
  reportText.length += line.length;
}

// ---------------------------------------------------------------------------
// The caller's thread alone.

// Lines the converting thread takes from the log stream in one call, where
// they lie in its block.
constexpr std::size_t kLinesPerLend = 64;

void convertLineByLine(Conversion& c, StreamHandle logStream, bool useCutList,
                       bool useSplitPatterns) {
  // A log on a pipe may pause: Escape is looked for while the read waits too.
  streamSetWaitHook(checkEscapeKey);
  int linesToKeyCheck = 0;
  LentLine lentLines[kLinesPerLend];
  while (!streamFailed()) {
    std::size_t count = streamLendLines(logStream, kLineBufferSize, lentLines, kLinesPerLend);
    if (count == 0) {
      // A line across the block's end, a long one, the end of the data.
      const unsigned char* lineBytes;
      const long length =
          streamGetLineInPlace(lineBuffer, kLineBufferSize, logStream, &lineBytes);
      if (length < 0) break;
      lentLines[0] = LentLine{lineBytes, static_cast<std::size_t>(length)};
      count = 1;
    }
    for (std::size_t i = 0; i < count && !streamFailed(); ++i) {
      if (linesToKeyCheck-- == 0) {
        checkEscapeKey();
        linesToKeyCheck = kLinesPerKeyCheck - 1;
      }

      const std::span<const unsigned char> lent(lentLines[i].bytes, lentLines[i].length);
      const std::string_view raw(reinterpret_cast<const char*>(lent.data()), lent.size());
      if (useCutList && isCutLine(cutList, raw)) continue;
      const int splitAnswer = useSplitPatterns ? matchAnySplitPattern(splitPatternList, raw) : 0;

      const int size = beginLine(c);
      // The line is normalised right behind the report text, where it stays
      // when it joins the report.
      unsigned char* lineOut = reportText.bytes + reportText.length;
      const NormalizedLine line = normalizeLine(*c.options, lent, lineOut);
      takeLine(c, line, lineOut, size, splitAnswer);
    }
  }
  streamSetWaitHook(nullptr);
}

// ---------------------------------------------------------------------------
// Two threads: the batches between them.

// One line of a batch. Its bytes follow those of the lines before it in the
// batch's text: normalised, or as the log has them (raw). A normalised line
// that continues the run of line feeds (a lone line feed) has none there:
// the converting thread normalises it itself.
struct BatchLine {
  std::uint16_t length;
  std::int8_t formFeedSplit;
  std::int8_t splitAnswer;
  bool raw;
  bool leadingComma;
  bool endsInLineFeed;
  bool continuesRun;
};

// A batch ends when the next line might not fit its text.
constexpr std::size_t kBatchText = 16384;
constexpr std::size_t kBatchLines = 384;
// Batches in flight: the one the converting thread works on, and the ones
// the line thread fills meanwhile.
constexpr std::uint32_t kBatches = 4;
// The line thread normalises a line only while the converting thread has
// at least this many batches before it; else it hands the line over raw,
// which takes it a fraction of the time, and the converting thread
// normalises it itself. So the two share the normalising by their pace.
// The line thread looks at the converting thread's progress every few
// lines, so that it turns to raw lines as soon as that one runs short, not
// only at the next batch.
constexpr std::uint32_t kBatchesAheadToNormalise = 2;
constexpr int kLinesPerProgressLook = 8;
// When the converting thread waits for the batch being filled, the batch is
// handed over as it stands once it holds this many lines: the wait ends
// then, not when the batch is full.
constexpr std::size_t kLinesToHandOverEarly = 32;

struct Batch {
  unsigned char text[kBatchText];
  BatchLine lines[kBatchLines];
  std::size_t count;
  bool last;  // no line follows these: the log ended or failed
};

alignas(64) Batch batches[kBatches];

// A value that one thread writes and the other watches, alone in its cache
// line, so that the writes and the watching touch nothing else.
template <class T>
struct alignas(64) OwnLine {
  std::atomic<T> value;
};

// Batches filled by the line thread and batches given back by the
// converting thread; batch number n lies in batches[n % kBatches].
OwnLine<std::uint32_t> filledLine{0};
OwnLine<std::uint32_t> takenLine{0};
std::atomic<std::uint32_t>& batchesFilled = filledLine.value;
std::atomic<std::uint32_t>& batchesTaken = takenLine.value;
// Set by the converting thread: the line thread ends at once.
OwnLine<bool> stopLine{false};
std::atomic<bool>& stopLines = stopLine.value;

// What the line thread works on; written before it starts.
struct LineJob {
  const RunOptions* options;
  StreamHandle logStream;
  bool useCutList;
  bool useSplitPatterns;
};
alignas(64) LineJob lineJob;
std::thread lineThread;

LineThreadUse lineThreadUse = LineThreadUse::wherePaying;

// Processors a run needs for a line thread to pay: the converting, line,
// reading and writing threads each on one. With fewer they take turns, and
// handing the lines over costs more than it saves (20-40 % more time on 2
// processors, measured on the benchmark's log).
constexpr int kProcessorsForLineThread = 4;

// Whether a line thread pays for this run. Handing a line over costs it a
// copy into the batch and the converting thread one out of it; what it
// saves is the normalising of the lines the line thread takes. On 4
// processors it saves 10 to 30 % of the run's time on the AVX2 and
// portable paths and about 15-20 % on the AVX-512 path (measured on the
// benchmark's log in ZAU mode, /x and /c /a).
bool lineThreadPays(StreamHandle logStream) {
  if (!streamReadsAhead(logStream)) return false;
  switch (lineThreadUse) {
    case LineThreadUse::always:
    case LineThreadUse::mixed:
      return true;
    case LineThreadUse::never:
      return false;
    case LineThreadUse::wherePaying:
      break;
  }
  return usableProcessors() >= kProcessorsForLineThread;
}

// The line thread's own buffer for a line the stream cannot lend.
alignas(64) unsigned char lineThreadBuffer[kLineBufferSize];
// Where the line thread gathers a batch's text, which goes into the batch
// in one copy when it is complete: a batch's memory was last read by the
// converting thread, and writing it a line at a time would fetch each of
// its cache lines back from there first.
alignas(64) unsigned char lineThreadText[kBatchText];

// Copies size bytes from the line thread's text to a batch (64-byte
// aligned, with room for size rounded up to 64). On x86-64 the copy
// bypasses the caches: the cache lines go to memory without being fetched
// first, and the converting thread, which reads them once, has the
// processor's prefetching bring them.
void copyToBatch(unsigned char* to, const unsigned char* from, std::size_t size) {
#if defined(__x86_64__)
  for (std::size_t at = 0; at < size; at += 64) {
    for (std::size_t part = 0; part < 64; part += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at + part));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + at + part), bytes);
    }
  }
  // The batch is handed over by a store that must not pass these.
  _mm_sfence();
#else
  std::memcpy(to, from, size);
#endif
}

// Where the converting thread waits for a filled batch, and the line thread
// for one given back; each rung after its counter moves.
Doorbell filledBell;
Doorbell takenBell;

// Waits at bell until counter differs from seen, spinning first: the other
// thread usually moves on within microseconds, and a sleep and its wake-up
// take longer.
std::uint32_t waitForChange(std::atomic<std::uint32_t>& counter, std::uint32_t seen,
                            Doorbell& bell) {
  bell.waitUntil([&counter, seen] { return counter.load() != seen; }, kLongSpinRounds);
  return counter.load();
}

// Fills batch number `number` with the next lines of the log, each
// normalised or raw. False when the log has ended.
bool fillBatch(Batch& batch, std::uint32_t number) {
  const LineJob& job = lineJob;
  batch.count = 0;
  batch.last = false;
  std::size_t used = 0;
  std::uint32_t taken = 0;
  int linesToLook = 0;
  const bool mixed = lineThreadUse == LineThreadUse::mixed;
  while (batch.count < kBatchLines && used + kConvertedLineSize <= kBatchText) {
    if (linesToLook-- == 0) {
      linesToLook = kLinesPerProgressLook - 1;
      taken = batchesTaken.load();
      if (taken == number && batch.count >= kLinesToHandOverEarly) break;
    }
    const bool normalise =
        mixed ? batch.count % 2 == 0 : number - taken >= kBatchesAheadToNormalise;
    const unsigned char* lineBytes;
    const long length =
        streamGetLineInPlace(lineThreadBuffer, kLineBufferSize, job.logStream, &lineBytes);
    if (length < 0) {
      batch.last = true;
      break;
    }
    const std::span<const unsigned char> lent(lineBytes, static_cast<std::size_t>(length));
    const std::string_view raw(reinterpret_cast<const char*>(lineBytes), lent.size());
    if (job.useCutList && isCutLine(cutList, raw)) continue;
    BatchLine& entry = batch.lines[batch.count++];
    entry.splitAnswer = static_cast<std::int8_t>(
        job.useSplitPatterns ? matchAnySplitPattern(splitPatternList, raw) : 0);
    entry.raw = !normalise;
    if (!normalise) {
      entry.length = static_cast<std::uint16_t>(lent.size());
      std::memcpy(lineThreadText + used, lent.data(), lent.size());
      used += lent.size();
      continue;
    }
    entry.continuesRun = continuesNewlineRun(lent);
    if (entry.continuesRun) {
      entry.length = 0;
      continue;
    }
    const NormalizedLine line = normalizeLineAlone(*job.options, lent, lineThreadText + used);
    entry.length = static_cast<std::uint16_t>(line.length);
    entry.formFeedSplit = static_cast<std::int8_t>(line.formFeedSplit);
    entry.leadingComma = line.leadingComma;
    entry.endsInLineFeed = lent.back() == '\n';
    used += line.length;
  }
  copyToBatch(batch.text, lineThreadText, used);
  return !batch.last;
}

void runLineThread() {
  std::uint32_t filled = batchesFilled.load();
  bool more = true;
  while (more) {
    std::uint32_t taken = batchesTaken.load();
    while (filled - taken == kBatches) {
      if (stopLines.load()) return;
      taken = waitForChange(batchesTaken, taken, takenBell);
    }
    if (stopLines.load()) return;
    more = fillBatch(batches[filled % kBatches], filled);
    batchesFilled.store(++filled);
    filledBell.ring();
  }
}

// Starts the line thread, with every signal blocked there so that signals
// and their handlers stay with the program's own thread. False when no
// thread can be had.
bool startLineThread() {
  batchesFilled.store(0);
  batchesTaken.store(0);
  stopLines.store(false);
  const SignalMask previous = blockSignalsInThisThread();
  bool started = true;
  try {
    lineThread = std::thread(runLineThread);
  } catch (const std::system_error&) {
    started = false;
  }
  restoreSignals(previous);
  return started;
}

// Ends the line thread, at once when it is still reading.
void stopLineThread() {
  if (!lineThread.joinable()) return;
  stopLines.store(true);
  // It may wait for a batch to be given back: the count moves, which wakes
  // it, and it sees the stop before it looks at any batch.
  batchesTaken.fetch_add(1);
  takenBell.ring();
  lineThread.join();
}

// Takes the lines of a batch into the reports.
void takeBatch(Conversion& c, const Batch& batch, int& linesToKeyCheck) {
  const RunOptions& options = *c.options;
  const unsigned char* bytes = batch.text;
  for (std::size_t i = 0; i < batch.count && !streamWriteFailed(c.reportStream); ++i) {
    if (linesToKeyCheck-- == 0) {
      checkEscapeKey();
      linesToKeyCheck = kLinesPerKeyCheck - 1;
    }
    const BatchLine& entry = batch.lines[i];
    const int size = beginLine(c);
    unsigned char* const lineOut = reportText.bytes + reportText.length;
    if (entry.raw) {
      const std::span<const unsigned char> lent(bytes, entry.length);
      const NormalizedLine line = normalizeLine(options, lent, lineOut);
      takeLine(c, line, lineOut, size, entry.splitAnswer);
      bytes += entry.length;
      continue;
    }
    if (entry.continuesRun) {
      // Normalised here, after the record that beginLine may have written,
      // which ends the run of line feeds.
      static constexpr unsigned char kBlankLine[] = {'\n'};
      const NormalizedLine line = normalizeLine(options, kBlankLine, lineOut);
      takeLine(c, line, lineOut, size, entry.splitAnswer);
      continue;
    }
    followLineAlone(entry.endsInLineFeed);
    const NormalizedLine line{entry.length, entry.formFeedSplit, entry.leadingComma};
    takeLine(c, line, bytes, size, entry.splitAnswer);
    bytes += entry.length;
  }
}

void convertInBatches(Conversion& c) {
  int linesToKeyCheck = 0;
  std::uint32_t taken = 0;
  std::uint32_t filled = batchesFilled.load();
  bool more = true;
  while (more && !streamWriteFailed(c.reportStream)) {
    if (taken == filled) filled = waitForChange(batchesFilled, filled, filledBell);
    const Batch& batch = batches[taken % kBatches];
    takeBatch(c, batch, linesToKeyCheck);
    more = !batch.last;
    batchesTaken.store(++taken);
    takenBell.ring();
  }
  stopLineThread();
}

}  // namespace

void checkEscapeKey() {
  while (keyboardHit()) {
    if (keyboardRead() != kEscape) continue;
    // The line thread reads the log: it ends before the streams close.
    stopLineThread();
    consoleWrite(Message::aborted);
    streamCloseAll();
    keyboardEnd();
    std::exit(1);
  }
}

void setLineThreadUse(LineThreadUse use) { lineThreadUse = use; }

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
  Conversion& c = conversion;
  c = Conversion{&options, reportStream, fileNameField, title, classCode, 0, 0, 0};
  c.reportSize = prefixForNextReport(c);

  keyboardBegin();
  lineJob = LineJob{&options, logStream, useCutList, useSplitPatterns};
  if (lineThreadPays(logStream) && startLineThread()) {
    convertInBatches(c);
  } else {
    convertLineByLine(c, logStream, useCutList, useSplitPatterns);
  }
  keyboardEnd();

  if (!streamFailed()) writeReport(c);
  return c.reportsWritten;
}
