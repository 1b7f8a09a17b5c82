// Cost of the half-width converter per two-byte character, for a line of
// kanji (passed by the inline test) and for lines of characters that are
// looked up (katakana and symbols of the tables, hiragana of the ranges).
#include "charconv/halfwidth.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Characters per line: 999 two-byte characters fill the longest line piece.
constexpr std::size_t kCharacters = 999;

std::vector<unsigned char> lineOf(const std::vector<std::uint16_t>& codes) {
  std::vector<unsigned char> line;
  for (std::size_t i = 0; i < kCharacters; ++i) {
    const std::uint16_t code = codes[i % codes.size()];
    line.push_back(static_cast<unsigned char>(code >> 8));
    line.push_back(static_cast<unsigned char>(code & 0xFF));
  }
  line.push_back(0);
  return line;
}

// Each round copies the pristine line into a work buffer (the conversion is
// in place) and converts every character of it; CopyOnly measures the copy.
void convertLine(benchmark::State& state, const std::vector<unsigned char>& line, bool convert) {
  std::vector<unsigned char> work(line.size());
  for (auto _ : state) {
    std::memcpy(work.data(), line.data(), line.size());
    if (convert) {
      for (std::size_t pos = 0; pos + 1 < line.size(); pos += 2) {
        toHalfWidth(work.data(), pos, false);
      }
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCharacters));
  // Seconds per character, shown with an SI prefix (1.2n is 1.2 ns).
  state.counters["per_char"] = benchmark::Counter(
      static_cast<double>(kCharacters),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<unsigned char> kanjiLine() {
  // 亜 唖 娃 阿 哀 愛 挨 姶 漢 字 変 換 凜 熙: JIS level 1 and 2 and beyond.
  return lineOf({0x889F, 0x88A0, 0x88A1, 0x88A2, 0x88A3, 0x88A4, 0x88A5, 0x88A6,
                 0x8ABF, 0x8E9A, 0x95CF, 0x8AB7, 0xEAA3, 0xEAA4});
}

std::vector<unsigned char> tableLine() {
  // Every katakana and every symbol of the tables, in turn.
  std::vector<std::uint16_t> codes(FullWidthTable.begin(), FullWidthTable.end());
  codes.insert(codes.end(), VoicedKatakanaTable.begin(), VoicedKatakanaTable.end());
  codes.insert(codes.end(), OtherKatakanaTable.begin(), OtherKatakanaTable.end());
  codes.insert(codes.end(), SymbolTable.begin(), SymbolTable.end());
  return lineOf(codes);
}

std::vector<unsigned char> hiraganaLine() {
  std::vector<std::uint16_t> codes;
  for (std::uint16_t code = 0x829F; code <= 0x82F1; ++code) codes.push_back(code);
  return lineOf(codes);
}

void BM_CopyOnly(benchmark::State& state) { convertLine(state, kanjiLine(), false); }
void BM_Kanji(benchmark::State& state) { convertLine(state, kanjiLine(), true); }
void BM_TableCharacters(benchmark::State& state) { convertLine(state, tableLine(), true); }
void BM_Hiragana(benchmark::State& state) { convertLine(state, hiraganaLine(), true); }

BENCHMARK(BM_CopyOnly);
BENCHMARK(BM_Kanji);
BENCHMARK(BM_TableCharacters);
BENCHMARK(BM_Hiragana);

}  // namespace
