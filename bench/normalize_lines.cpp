// The line normaliser alone over the lines of a log, on a path chosen by the
// first word, a given number of times: for counting what the normaliser costs
// per line with the processor's counters, apart from the rest of the program.
// Built only by name for the benchmark, never installed.
//
//   kanvex_normalize_lines PATH LOG TIMES
//
// The lines are those the read stream lends (CR LF joined into a line feed,
// nothing from the end mark 0x1A on), normalised in ZAU mode where they lie.
// It prints the number of lines and of bytes written per time. The cost of
// a line is the difference of two counts, TIMES and 0, divided by TIMES
// times the lines:
//
//   perf stat -e instructions:u,branch-misses:u kanvex_normalize_lines avx2 log.txt 20
//   perf stat -e instructions:u,branch-misses:u kanvex_normalize_lines avx2 log.txt 0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/normalize.h"
#include "engine/run_options.h"
#include "platform/cpu.h"
#include "platform/platform_testing.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kanvex_normalize_lines PATH LOG TIMES\n", stderr);
    return 2;
  }
  int path = -1;
  for (int k = 0; k < kVectorPaths; ++k) {
    if (std::strcmp(argv[1], vectorPathName(static_cast<VectorPath>(k))) == 0) path = k;
  }
  if (path < 0 || !useVectorPath(static_cast<VectorPath>(path))) {
    std::fprintf(stderr, "kanvex_normalize_lines: this processor has no path %s\n", argv[1]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[2], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "kanvex_normalize_lines: cannot open %s\n", argv[2]);
    return 2;
  }
  std::string log;
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) log.append(chunk, got);
  std::fclose(file);

  // The lines one after another, and where each begins (one more at the end).
  std::string lines;
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < log.size() && log[i] != '\x1a'; ++i) {
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    lines.push_back(log[i]);
    // A line longer than the stream lends is lent in pieces.
    if (log[i] == '\n' || lines.size() - starts.back() == kLineBufferSize - 1) {
      starts.push_back(lines.size());
    }
  }
  if (starts.back() != lines.size()) starts.push_back(lines.size());

  const long times = std::strtol(argv[3], nullptr, 10);
  const auto* bytes = reinterpret_cast<const unsigned char*>(lines.data());
  const RunOptions options{};
  unsigned char out[kConvertedLineSize];
  std::size_t written = 0;
  for (long t = 0; t < times; ++t) {
    resetNewlineRun();
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      written += normalizeLine(options, std::span(bytes + starts[k], starts[k + 1] - starts[k]),
                               out).length;
    }
  }
  std::printf("%zu lines, %zu bytes written per time\n", starts.size() - 1,
              times > 0 ? written / static_cast<std::size_t>(times) : 0);
  return 0;
}
