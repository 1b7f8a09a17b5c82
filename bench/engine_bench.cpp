// Cost of the engine's per-line work on the lines of a generated log: the
// line normaliser (with the two-byte conversion) in several modes, and the
// cut and split tests with 100 cut lines and 50 patterns. Throughput is in
// bytes of raw line per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/engine_testing.h"
#include "engine/normalize.h"
#include "engine/run_options.h"
#include "platform/platform_testing.h"
#include "log_generator.h"

namespace {

// The lines of a 4 MB log as the stream layer delivers them: CR LF turned
// into a line feed, the end mark gone.
struct Lines {
  std::string bytes;                 // the lines, one after another
  std::vector<std::size_t> starts;   // where each line begins; one more at the end
};

const Lines& logLines() {
  static const Lines lines = [] {
    const std::string log = loggen::generateLog(4'000'000, 7);
    Lines l;
    l.starts.push_back(0);
    for (std::size_t i = 0; i < log.size(); ++i) {
      const char c = log[i];
      if (c == '\x1a') break;
      if (c == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
      l.bytes.push_back(c);
      if (c == '\n') l.starts.push_back(l.bytes.size());
    }
    if (l.starts.back() != l.bytes.size()) l.starts.push_back(l.bytes.size());
    return l;
  }();
  return lines;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(logLines().bytes.size()));
}

// The lines are normalised where they lie, as the engine does with the lines
// the stream lends from its block, on the path given (state.range(0), a
// VectorPath); a path this processor cannot run is skipped.
void normalizeAll(benchmark::State& state, RunOptions options) {
  const auto path = static_cast<VectorPath>(state.range(0));
  state.SetLabel(vectorPathName(path));
  if (!useVectorPath(path)) {
    state.SkipWithError("the processor cannot run this path");
    return;
  }
  const Lines& lines = logLines();
  const auto* bytes = reinterpret_cast<const unsigned char*>(lines.bytes.data());
  unsigned char out[kConvertedLineSize];
  for (auto _ : state) {
    std::size_t total = 0;
    for (std::size_t k = 0; k + 1 < lines.starts.size(); ++k) {
      const std::size_t length = lines.starts[k + 1] - lines.starts[k];
      total += normalizeLine(options, std::span(bytes + lines.starts[k], length), out).length;
    }
    benchmark::DoNotOptimize(total);
  }
  useBestVectorPath();
  setBytes(state);
}

RunOptions mode(int lineBreakMode, bool textMode, bool noHalfWidth) {
  RunOptions o;
  o.lineBreakMode = lineBreakMode;
  o.textMode = textMode;
  o.noHalfWidth = noHalfWidth;
  deriveRunOptions(o);
  return o;
}

void BM_NormalizeZau(benchmark::State& state) { normalizeAll(state, RunOptions{}); }
void BM_NormalizeText(benchmark::State& state) { normalizeAll(state, mode(0, true, false)); }
void BM_NormalizeParagraphs(benchmark::State& state) {
  normalizeAll(state, mode(3, false, false));
}
void BM_NormalizeKeepFullWidth(benchmark::State& state) {
  normalizeAll(state, mode(0, false, true));
}

// isCutLine and matchAnySplitPattern for every line.
void BM_CutAndSplitTests(benchmark::State& state) {
  static CutList cut{};
  static SplitPatternList split{};
  static const bool loaded = [] {
    for (std::string_view entry : loggen::cutLines()) addCutEntry(cut, std::string(entry) + "\n");
    for (std::string_view pattern : loggen::splitPatterns()) {
      addSplitPattern(split, std::string(pattern) + "\n");
    }
    return true;
  }();
  benchmark::DoNotOptimize(loaded);
  const Lines& lines = logLines();
  for (auto _ : state) {
    int hits = 0;
    for (std::size_t k = 0; k + 1 < lines.starts.size(); ++k) {
      const std::string_view line(lines.bytes.data() + lines.starts[k],
                                  lines.starts[k + 1] - lines.starts[k]);
      hits += isCutLine(cut, line) ? 1 : 0;
      hits += matchAnySplitPattern(split, line);
    }
    benchmark::DoNotOptimize(hits);
  }
  setBytes(state);
}

// Every normaliser benchmark runs once per path.
BENCHMARK(BM_NormalizeZau)->DenseRange(0, kVectorPaths - 1);
BENCHMARK(BM_NormalizeText)->DenseRange(0, kVectorPaths - 1);
BENCHMARK(BM_NormalizeParagraphs)->DenseRange(0, kVectorPaths - 1);
BENCHMARK(BM_NormalizeKeepFullWidth)->DenseRange(0, kVectorPaths - 1);
BENCHMARK(BM_CutAndSplitTests);

}  // namespace
