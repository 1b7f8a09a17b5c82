// Cost of the buffered stream layer on a generated 16 MB log in the page
// cache: reading it line by line (text-file form decoded, lines of at most
// 1999 bytes), copied out or lent from the block as the engine reads them,
// and writing report-sized strings whose line feeds go to disk as CR LF.
// Throughput is in bytes of the file per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_generator.h"
#include "streams/stream.h"

namespace {

constexpr std::uint64_t kLogSize = 16'000'000;

// The generated log, written once to a scratch file.
const std::string& logFile() {
  static const std::string name = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/kanvex-bench-streams.log";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    const std::string log = loggen::generateLog(kLogSize, 3);
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
    return path;
  }();
  return name;
}

// Reads the whole log once per iteration with readLine(scratch, stream),
// which returns the line's length or -1 at the end.
template <typename ReadLine>
void readAllLines(benchmark::State& state, ReadLine readLine) {
  const std::string& name = logFile();
  unsigned char scratch[2000];
  for (auto _ : state) {
    const StreamHandle stream = streamOpen(name.c_str(), "rt");
    if (stream < 0) {
      state.SkipWithError("the log cannot be opened");
      return;
    }
    long lines = 0;
    while (readLine(scratch, stream) >= 0) ++lines;
    streamClose(stream);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLogSize));
}

void BM_GetLine(benchmark::State& state) {
  readAllLines(state, [](unsigned char* scratch, StreamHandle stream) {
    return streamGetLine(scratch, 2000, stream);
  });
}

// The same lines lent from the stream's block where they lie whole in it,
// as the conversion loop reads them.
void BM_GetLineInPlace(benchmark::State& state) {
  readAllLines(state, [](unsigned char* scratch, StreamHandle stream) {
    const unsigned char* line;
    return streamGetLineInPlace(scratch, 2000, stream, &line);
  });
}

void BM_PutString(benchmark::State& state) {
  const std::string name = logFile() + ".out";
  // A ZAU record's worth of text: 60 lines of 40 bytes, each with a line feed
  // as text mode writes them.
  std::string record;
  for (int k = 0; k < 60; ++k) record += std::string(39, 'a') + "\n";
  for (auto _ : state) {
    const StreamHandle stream = streamOpen(name.c_str(), "wt");
    if (stream < 0) {
      state.SkipWithError("the output cannot be opened");
      return;
    }
    for (std::uint64_t put = 0; put < kLogSize; put += record.size()) {
      streamPutString(record, stream);
    }
    streamClose(stream);
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLogSize));
}

BENCHMARK(BM_GetLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLineInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutString)->Unit(benchmark::kMillisecond);

}  // namespace
