#include "streams/text_form.h"

#include <bit>
#include <cstring>

#include "platform/cpu.h"

#if KANVEX_WIDE
#include <immintrin.h>
#endif

namespace {

// Notes a line feed at offset of the joined bytes.
inline void noteLineEnd(LineEnds& ends, std::size_t offset) {
  if (ends.count < kLineEndCapacity) {
    ends.offsets[ends.count++] = static_cast<std::uint16_t>(offset);
  } else {
    ends.complete = false;
  }
}

#if KANVEX_WIDE
// joinLineEnds 64 bytes at a time: the CRs of the pairs are found as bit
// masks and packed out by one compress instruction.
KANVEX_WIDE_TARGET std::size_t joinLineEndsWide(unsigned char* bytes, std::size_t length,
                                                LineEnds& ends) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < length; from += 64) {
    const std::size_t size = length - from < 64 ? length - from : 64;
    const std::uint64_t lanes = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
    const __m512i v = _mm512_maskz_loadu_epi8(lanes, bytes + from);
    const std::uint64_t lineFeeds = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\n'));
    const std::uint64_t returns = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\r'));
    // The byte after the chunk is still as read: only bytes before it are
    // written by the time it is looked at.
    const std::uint64_t nextIsLineFeed =
        from + size < length && bytes[from + size] == kLineFeed ? 1 : 0;
    const std::uint64_t dropped = returns & (lineFeeds >> 1 | nextIsLineFeed << (size - 1));
    const std::uint64_t kept = lanes & ~dropped;
    const auto count = static_cast<std::size_t>(_mm_popcnt_u64(kept));
    _mm512_mask_storeu_epi8(bytes + to, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count)),
                            _mm512_maskz_compress_epi8(kept, v));
    for (std::uint64_t rest = lineFeeds; rest != 0; rest &= rest - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(rest));
      noteLineEnd(ends, to + at - static_cast<std::size_t>(_mm_popcnt_u64(_bzhi_u64(dropped, at))));
    }
    to += count;
  }
  return to;
}
#endif

}  // namespace

std::size_t joinLineEnds(unsigned char* bytes, std::size_t length, LineEnds& ends) {
  ends.count = 0;
  ends.complete = true;
#if KANVEX_WIDE
  if (vectorPath() == VectorPath::avx512) return joinLineEndsWide(bytes, length, ends);
#endif
  const unsigned char* const end = bytes + length;
  // Bytes move forward by the CRs dropped so far: from is the next byte to
  // look at, to where it goes.
  unsigned char* to = bytes;
  const unsigned char* from = bytes;
  while (const auto* lf =
             static_cast<const unsigned char*>(std::memchr(from, kLineFeed, end - from))) {
    // The byte before the LF is still as read: only bytes before from have
    // been written.
    const bool pair = lf > from && lf[-1] == kCarriageReturn;
    const std::size_t kept = static_cast<std::size_t>(lf - from) - (pair ? 1 : 0);
    if (to != from) std::memmove(to, from, kept);
    to += kept;
    *to++ = kLineFeed;
    noteLineEnd(ends, static_cast<std::size_t>(to - 1 - bytes));
    from = lf + 1;
  }
  if (to != from) std::memmove(to, from, static_cast<std::size_t>(end - from));
  return static_cast<std::size_t>(to - bytes) + static_cast<std::size_t>(end - from);
}

MemoryFormBlock toMemoryForm(unsigned char* bytes, std::size_t size, bool fileEnded,
                             LineEnds& ends) {
  MemoryFormBlock block;
  block.last = fileEnded;
  // The first 0x1A ends the data; nothing behind it is ever delivered.
  if (const void* mark = std::memchr(bytes, kEndOfFile, size)) {
    size = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - bytes);
    block.last = true;
  }
  // A CR as the last byte may be the first half of a CR LF across the block
  // edge; at the end of the data it stays a CR.
  if (!block.last && size > 0 && bytes[size - 1] == kCarriageReturn) {
    --size;
    block.heldCarriageReturn = true;
  }
  block.length = joinLineEnds(bytes, size, ends);
  return block;
}

std::size_t toDiskForm(const unsigned char* bytes, std::size_t size, unsigned char* out) {
  const unsigned char* in = bytes;
  const unsigned char* const inEnd = bytes + size;
  unsigned char* const start = out;
  while (in < inEnd) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(in, kLineFeed, inEnd - in));
    const unsigned char* runEnd = lf != nullptr ? lf : inEnd;
    const std::size_t length = static_cast<std::size_t>(runEnd - in);
    std::memcpy(out, in, length);
    out += length;
    if (lf == nullptr) break;
    *out++ = kCarriageReturn;
    *out++ = kLineFeed;
    in = lf + 1;
  }
  return static_cast<std::size_t>(out - start);
}
