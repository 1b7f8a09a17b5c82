// The line normaliser's entry: the run-wide count of consecutive line feeds,
// and the one place where a line goes to its path. The byte rules are in
// normalize_rules.h, the paths in normalize_portable.cpp, normalize_avx512.cpp
// and normalize_avx2.cpp.
#include "engine/normalize.h"

#include "engine/engine_testing.h"
#include "engine/normalize_rules.h"
#include "platform/cpu.h"

namespace {

// Consecutive line feeds met with no other byte between; crosses lines and
// reports, and goes back to 0 when a record is written. The converting
// thread writes it at every line: it has a cache line of its own, so that
// another thread that normalises lines beside it reads nothing there.
struct alignas(64) LineFeedRun {
  int count = 0;
};
LineFeedRun lineFeedRunLine;
int& lineFeedRun = lineFeedRunLine.count;

// The line on the path that vectorPath() names, carrying the count of
// consecutive line feeds in run.
NormalizedLine normalizeOnPath(const RunOptions& options, std::span<const unsigned char> line,
                               int& run, unsigned char* out) {
  switch (vectorPath()) {
    case VectorPath::avx512:
#if KANVEX_WIDE
      // A line of one byte has no block to work on.
      if (line.size() > 1) return normalize_detail::normalizeAvx512(options, line, run, out);
#endif
      break;
    case VectorPath::avx2:
#if KANVEX_WIDE
      if (line.size() > 1) return normalize_detail::normalizeAvx2(options, line, run, out);
#endif
      break;
    case VectorPath::portable:
      break;
  }
  return normalize_detail::normalizePortable(options, line, normalize_detail::Handover{}, run,
                                             out);
}

}  // namespace

NormalizedLine normalizeLine(const RunOptions& options, std::span<const unsigned char> line,
                             unsigned char* out) {
  if (line.size() == 1 && line[0] == '\n') {
    // A blank line, its line feed alone, as common in a log as a paragraph:
    // the line-break rule alone, for a line feed that continues the run of
    // those before it. No path is needed.
    return normalize_detail::endOfLine(options, true, lineFeedRun + 1, 0, false, lineFeedRun, out);
  }
  return normalizeOnPath(options, line, lineFeedRun, out);
}

NormalizedLine normalizeLineAlone(const RunOptions& options, std::span<const unsigned char> line,
                                  unsigned char* out) {
  // The line ends the run whatever it was: a count of its own serves.
  int run = 0;
  return normalizeOnPath(options, line, run, out);
}

void followLineAlone(bool endsInLineFeed) { lineFeedRun = endsInLineFeed ? 1 : 0; }

void resetNewlineRun() { lineFeedRun = 0; }

int newlineRun() { return lineFeedRun; }
