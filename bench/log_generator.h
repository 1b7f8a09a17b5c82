// A generator of large Shift-JIS communication logs of our own making, for
// the benchmarks: the whole-process run (kanvex_loggen writes the log to a
// file) and the micro-benchmarks (which make their lines in memory).
//
// The log is a sequence of sessions with a PC-communication service: menu
// prompts and notices (the lines a cut file lists), then messages, each a
// header line, a date line and body paragraphs of 40-76 bytes per line that
// mix kanji, hiragana, katakana, full-width letters and symbols, ASCII and
// half-width katakana; blank lines between messages and paragraphs; CR LF
// line ends; a form feed line after each session; a final 0x1A. About three
// quarters of the bytes belong to two-byte characters. The same seed gives
// the same bytes on every machine: the generator has its own random numbers.
//
// The cut file lists 100 lines, the prompts and notices of the log among
// them; the split-control file lists 50 patterns, one of which matches every
// message header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loggen {

// Where the log's bytes go, in pieces: false stops the log (a failed write).
using Emit = bool (*)(void* context, const char* data, std::size_t size);

// Writes a log of at most size bytes (it ends within one line of size, with
// its 0x1A) to emit. Returns false when emit refused a piece.
bool generateLog(std::uint64_t size, std::uint64_t seed, Emit emit, void* context);

// The same log in memory.
std::string generateLog(std::uint64_t size, std::uint64_t seed);

// The 100 lines of the cut file, without line ends.
std::vector<std::string_view> cutLines();

// The 50 patterns of the split-control file, without line ends.
std::vector<std::string_view> splitPatterns();

}  // namespace loggen
