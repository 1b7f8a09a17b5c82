// Fuzz target: one raw line through the line normaliser on every path of its
// byte loops that this processor has; the portable path must give the plain
// walk's answer (tests/engine/normalize_reference.h), and every other path
// the portable path's, byte for byte.
//
// Input: two bytes of options, then the line (at most kLineBufferSize - 1
// bytes; the rest is ignored).
//   byte 0: bit 0 /n, 1 /s, 2 text mode, bits 3-5 the /r mode (modulo 5),
//           bit 6 the report the line joins ends in a double quote
//   byte 1: bits 0-1 the line feeds met just before the line (0-3)
//
// Checked: the walk's bytes (a leading comma decided after the report's last
// byte), form-feed answer, leading-comma answer and run of line feeds; the
// same on every path; a terminating zero; the line not written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "engine/engine_testing.h"
#include "engine/normalize.h"
#include "engine/normalize_reference.h"
#include "engine/run_options.h"
#include "fuzz/fuzz_support.h"
#include "platform/cpu.h"
#include "platform/platform_testing.h"

namespace {

struct Answer {
  unsigned char bytes[kConvertedLineSize];
  NormalizedLine line;
  int runAfter;
};

void normalizeOn(VectorPath path, const RunOptions& options, std::span<const unsigned char> line,
                 int runBefore, Answer& answer) {
  useVectorPath(path);
  resetNewlineRun();
  const unsigned char lineFeed = '\n';
  for (int k = 0; k < runBefore; ++k) {
    unsigned char scratch[kConvertedLineSize];
    normalizeLine(RunOptions{}, std::span(&lineFeed, 1), scratch);
  }
  answer.line = normalizeLine(options, line, answer.bytes);
  answer.runAfter = newlineRun();
  useBestVectorPath();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  RunOptions options;
  options.noHalfWidth = (data[0] & 0x01) != 0;
  options.keepSpaces = (data[0] & 0x02) != 0;
  options.textMode = (data[0] & 0x04) != 0;
  options.lineBreakMode = ((data[0] >> 3) & 0x07) % 5;
  deriveRunOptions(options);
  const int lastWritten = (data[0] & 0x40) != 0 ? '"' : -1;
  const int runBefore = data[1] & 0x03;
  const std::size_t length = std::min<std::size_t>(size - 2, kLineBufferSize - 1);
  // The line in a buffer of its own size, so that a sanitizer sees any read past it.
  const auto line = std::make_unique<unsigned char[]>(length + 1);
  std::memcpy(line.get(), data + 2, length);
  const std::span<const unsigned char> bytes(line.get(), length);

  static Answer portable, other;
  normalizeOn(VectorPath::portable, options, bytes, runBefore, portable);
  FUZZ_CHECK(portable.line.length < kConvertedLineSize && portable.bytes[portable.line.length] == 0,
             "the result fits and ends in a zero");
  FUZZ_CHECK(std::memcmp(line.get(), data + 2, length) == 0, "the line is not written");
  const Walked walked =
      walk(options, std::string(reinterpret_cast<const char*>(data + 2), length), lastWritten,
           runBefore);
  std::string written(reinterpret_cast<const char*>(portable.bytes), portable.line.length);
  if (portable.line.leadingComma) written[0] = static_cast<char>(commaAfter(options, lastWritten));
  FUZZ_CHECK(written == walked.bytes, "the portable path writes the walk's bytes");
  FUZZ_CHECK(portable.line.formFeedSplit == walked.formFeedSplit &&
                 portable.line.leadingComma == walked.leadingComma &&
                 portable.runAfter == (length == 0 ? runBefore : walked.runAfter),
             "the portable path gives the walk's answers");
  for (int k = 0; k < kVectorPaths; ++k) {
    const auto path = static_cast<VectorPath>(k);
    if (path == VectorPath::portable || !vectorPathSupported(path)) continue;
    normalizeOn(path, options, bytes, runBefore, other);
    FUZZ_CHECK(other.line.length == portable.line.length &&
                   std::memcmp(other.bytes, portable.bytes, portable.line.length + 1) == 0,
               "every path writes the portable path's bytes");
    FUZZ_CHECK(other.line.formFeedSplit == portable.line.formFeedSplit &&
                   other.line.leadingComma == portable.line.leadingComma &&
                   other.runAfter == portable.runAfter,
               "every path gives the portable path's answers");
    FUZZ_CHECK(std::memcmp(line.get(), data + 2, length) == 0, "the line is not written");
  }
  return 0;
}
