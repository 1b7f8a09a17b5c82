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

// Reads the whole file name (size bytes) once per iteration with
// readLine(scratch, stream), which returns the line's length or -1 at the
// end.
template <typename ReadLine>
void readAllLines(benchmark::State& state, ReadLine readLine, const std::string& name = logFile(),
                  std::uint64_t size = kLogSize) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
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

// Reading a 4 MB UTF-8 log, which the stream converts to Shift-JIS as it
// reads it: Japanese text (argument 0), and the same with every other
// character one that Shift-JIS has no code for (an emoji, argument 1), at
// each of which the system's converter stops.
void BM_GetLineUtf8(benchmark::State& state) {
  const bool emoji = state.range(0) != 0;
  const std::string name = logFile() + (emoji ? ".emoji" : ".utf8");
  std::string line;
  for (int k = 0; k < 20; ++k) line += emoji ? "\u3042\U0001F600" : "\u3042\u3044";
  line += "\r\n";
  constexpr std::size_t kUtf8Size = 4'000'000;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) {
    state.SkipWithError("the log cannot be written");
    return;
  }
  for (std::size_t put = 0; put < kUtf8Size; put += line.size()) {
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
  readAllLines(
      state,
      [](unsigned char* scratch, StreamHandle stream) { return streamGetLine(scratch, 2000, stream); },
      name, kUtf8Size);
  std::remove(name.c_str());
}

BENCHMARK(BM_GetLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLineInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLineUtf8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
