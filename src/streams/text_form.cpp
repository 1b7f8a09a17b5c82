#include "streams/text_form.h"

#include <bit>
#include <cstring>

#include "platform/cpu.h"

#if KANVEX_WIDE
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// The bytes of v equal to byte, one bit each.
inline std::uint64_t equalBitsSse2(__m128i v, unsigned char byte) {
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)))));
}

// The same for 64 bytes in four chunks, the first chunk's in the low bits.
inline std::uint64_t equalBitsSse2(__m128i v0, __m128i v1, __m128i v2, __m128i v3,
                                   unsigned char byte) {
  return equalBitsSse2(v0, byte) | equalBitsSse2(v1, byte) << 16 |
         equalBitsSse2(v2, byte) << 32 | equalBitsSse2(v3, byte) << 48;
}

// The 16-byte chunk at p.
inline __m128i chunkAt(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// Notes a line feed at offset of the joined bytes.
inline void noteLineEnd(LineEnds& ends, std::size_t offset) {
  if (ends.count < kLineEndCapacity) {
    ends.offsets[ends.count++] = static_cast<std::uint16_t>(offset);
  } else {
    ends.complete = false;
  }
}

// joinLineEnds from bytes[from] on, whose bytes go to bytes[to] (to <= from;
// the bytes before from may have been written, and a CR just before from has
// been dealt with): a line at a time, memchr finding each line feed.
std::size_t joinLineEndsFrom(unsigned char* bytes, std::size_t to, std::size_t from,
                             std::size_t length, LineEnds& ends) {
  while (const auto* lf = static_cast<const unsigned char*>(
             std::memchr(bytes + from, kLineFeed, length - from))) {
    const auto at = static_cast<std::size_t>(lf - bytes);
    const bool pair = at > from && lf[-1] == kCarriageReturn;
    const std::size_t kept = at - from - (pair ? 1 : 0);
    if (to != from) std::memmove(bytes + to, bytes + from, kept);
    to += kept;
    bytes[to++] = kLineFeed;
    noteLineEnd(ends, to - 1);
    from = at + 1;
  }
  if (to != from) std::memmove(bytes + to, bytes + from, length - from);
  return to + (length - from);
}

#if KANVEX_WIDE
// Notes the line feeds of a chunk of joined bytes that starts at offset to:
// the bits of lineFeeds, each moved down by the dropped CRs below it. Each
// of those lies right before its line feed (the chunk's last byte may be a
// CR dropped for the line feed after the chunk, above every line feed here),
// so a line feed moves down by the paired line feeds up to itself.
inline void noteChunkLineEnds(LineEnds& ends, std::size_t to, std::uint64_t lineFeeds,
                              std::uint64_t dropped) {
  const std::uint64_t paired = lineFeeds & dropped << 1;
  std::size_t pairedSoFar = 0;
  for (std::uint64_t rest = lineFeeds; rest != 0; rest &= rest - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(rest));
    pairedSoFar += static_cast<std::size_t>(paired >> at & 1);
    noteLineEnd(ends, to + at - pairedSoFar);
  }
}

// The CRs of a chunk of width bytes at from that are dropped: each one right
// before a line feed, the one after the chunk included. The byte after the
// chunk is still as read: only bytes before it are written by the time it is
// looked at.
inline std::uint64_t droppedReturns(const unsigned char* bytes, std::size_t from,
                                    std::size_t width, std::size_t length,
                                    std::uint64_t lineFeeds, std::uint64_t returns) {
  const std::uint64_t nextIsLineFeed =
      from + width < length && bytes[from + width] == kLineFeed ? 1 : 0;
  return returns & (lineFeeds >> 1 | nextIsLineFeed << (width - 1));
}

// Byte i of the 32 bytes from kRamp + 32 - at is 0xFF when i >= at: the
// lanes above a byte taken out of a chunk, for at from 0 to 31.
alignas(64) constexpr unsigned char kRamp[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Takes the bytes of the dropped bits (at least one) out of the 32 bytes of
// v, moving the bytes above each one down, and returns how many are kept.
// The highest one first, so that each shift leaves the places of the lower
// ones as they are.
KANVEX_AVX2_TARGET inline std::size_t dropBytesAvx2(__m256i& v, std::uint64_t dropped) {
  std::size_t kept = 32;
  do {
    const int at = 63 - std::countl_zero(dropped);
    // Byte i + 1 at byte i, across the two 16-byte halves.
    const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRamp + 32 - at));
    v = _mm256_blendv_epi8(v, next, above);
    --kept;
    dropped &= ~(std::uint64_t{1} << at);
  } while (dropped != 0);
  return kept;
}

// Takes the dropped CRs of one 32-byte half (part: their bits) out of v and
// returns how many bytes are kept. None or one, as in the usual text, with no
// branch on where or whether it is: the bytes above it move down by one
// (with none, its place is 32 and no byte moves). More go one by one.
KANVEX_AVX2_TARGET inline std::size_t dropHalfAvx2(__m256i& v, std::uint32_t part) {
  if ((part & (part - 1)) != 0) return dropBytesAvx2(v, part);
  const auto at = static_cast<int>(_tzcnt_u32(part));
  const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(v, v, 0x81), v, 1);
  const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRamp + 32 - at));
  v = _mm256_blendv_epi8(v, next, above);
  return part != 0 ? 31 : 32;
}

// The bytes of v equal to byte, one bit each.
KANVEX_AVX2_TARGET inline std::uint64_t equalBits(__m256i v, unsigned char byte) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(byte)))));
}

// One step of joinLineEndsAvx2: the 64 bytes at from in two loads, joined to
// bytes[to]; returns how many are kept. The line feeds and CRs of the step
// as bit masks, the dropped CRs taken out of each 32 bytes in the register,
// and each half stored whole where its bytes go. A store ends no later than
// the bytes it came from, so it never overwrites a byte not yet loaded.
KANVEX_AVX2_TARGET inline std::size_t joinStepAvx2(unsigned char* bytes, std::size_t to,
                                                   std::size_t from, std::size_t length,
                                                   LineEnds& ends) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from + 32));
  const std::uint64_t lineFeeds = equalBits(low, kLineFeed) | equalBits(high, kLineFeed) << 32;
  const std::uint64_t returns =
      equalBits(low, kCarriageReturn) | equalBits(high, kCarriageReturn) << 32;
  if ((lineFeeds | returns) == 0) {
    // Inside a long line: the step moves down whole.
    if (to != from) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + to), low);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + to + 32), high);
    }
    return 64;
  }
  const std::uint64_t dropped = droppedReturns(bytes, from, 64, length, lineFeeds, returns);
  if (lineFeeds != 0) noteChunkLineEnds(ends, to, lineFeeds, dropped);
  const std::size_t keptLow = dropHalfAvx2(low, static_cast<std::uint32_t>(dropped));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + to), low);
  const std::size_t keptHigh = dropHalfAvx2(high, static_cast<std::uint32_t>(dropped >> 32));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + to + keptLow), high);
  return keptLow + keptHigh;
}

// The join 64 bytes a step with SSE2 alone, in four chunks of 16 (the
// portable path on x86-64, whose processors all have it), as
// joinStepAvx2 does in two halves.

// Takes the dropped CRs of one 16-byte chunk (part: their bits) out of v and
// returns how many bytes are kept: none or one with no branch on where or
// whether it is (with none, its place is 16 and no byte moves), more one by
// one from the highest.
inline std::size_t dropChunkSse2(__m128i& v, std::uint32_t part) {
  const auto dropAt = [&v](int at) {
    const __m128i next = _mm_srli_si128(v, 1);
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRamp + 32 - at));
    v = _mm_or_si128(_mm_and_si128(above, next), _mm_andnot_si128(above, v));
  };
  if ((part & (part - 1)) == 0) {
    dropAt(std::countr_zero(part | 0x10000u));
    return part != 0 ? 15 : 16;
  }
  std::size_t kept = 16;
  for (; part != 0; --kept) {
    const int at = 31 - std::countl_zero(part);
    dropAt(at);
    part &= ~(1u << at);
  }
  return kept;
}

inline std::size_t joinStepSse2(unsigned char* bytes, std::size_t to, std::size_t from,
                                std::size_t length, LineEnds& ends) {
  const unsigned char* const p = bytes + from;
  __m128i v0 = chunkAt(p), v1 = chunkAt(p + 16), v2 = chunkAt(p + 32), v3 = chunkAt(p + 48);
  const std::uint64_t lineFeeds = equalBitsSse2(v0, v1, v2, v3, kLineFeed);
  const std::uint64_t returns = equalBitsSse2(v0, v1, v2, v3, kCarriageReturn);
  const auto store = [bytes](std::size_t at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + at), v);
  };
  if ((lineFeeds | returns) == 0) {
    // Inside a long line: the step moves down whole.
    if (to != from) {
      store(to, v0);
      store(to + 16, v1);
      store(to + 32, v2);
      store(to + 48, v3);
    }
    return 64;
  }
  const std::uint64_t dropped = droppedReturns(bytes, from, 64, length, lineFeeds, returns);
  if (lineFeeds != 0) noteChunkLineEnds(ends, to, lineFeeds, dropped);
  const std::size_t start = to;
  const auto part = [dropped](int chunk) {
    return static_cast<std::uint32_t>(dropped >> (16 * chunk) & 0xFFFF);
  };
  std::size_t kept = dropChunkSse2(v0, part(0));
  store(to, v0);
  to += kept;
  kept = dropChunkSse2(v1, part(1));
  store(to, v1);
  to += kept;
  kept = dropChunkSse2(v2, part(2));
  store(to, v2);
  to += kept;
  kept = dropChunkSse2(v3, part(3));
  store(to, v3);
  to += kept;
  return to - start;
}

std::size_t joinLineEndsSse2(unsigned char* bytes, std::size_t length, LineEnds& ends) {
  std::size_t to = 0;
  std::size_t from = 0;
  for (; length - from >= 64; from += 64) to += joinStepSse2(bytes, to, from, length, ends);
  return joinLineEndsFrom(bytes, to, from, length, ends);
}

// joinLineEnds with AVX2, 64 bytes a step.
KANVEX_AVX2_TARGET std::size_t joinLineEndsAvx2(unsigned char* bytes, std::size_t length,
                                                LineEnds& ends) {
  std::size_t to = 0;
  std::size_t from = 0;
  for (; length - from >= 64; from += 64) to += joinStepAvx2(bytes, to, from, length, ends);
  return joinLineEndsFrom(bytes, to, from, length, ends);
}

// One step of joinLineEndsWide: the size bytes at from (64, or fewer for
// the last step) joined to bytes[to]; returns how many are kept. A whole
// step is loaded and stored in full: the store ends no later than the bytes
// it came from, as in the AVX2 path, and one plain access is cheaper than a
// masked one, which a checking build (AddressSanitizer) tests lane by lane.
// Only the last, shorter step takes masked ones, so that nothing past length
// is touched.
template <bool whole>
KANVEX_WIDE_TARGET inline std::size_t joinStepWide(unsigned char* bytes, std::size_t to,
                                                   std::size_t from, std::size_t size,
                                                   std::size_t length, LineEnds& ends) {
  const std::uint64_t lanes = whole ? ~std::uint64_t{0}
                                    : _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
  const __m512i v = whole ? _mm512_loadu_si512(bytes + from)
                          : _mm512_maskz_loadu_epi8(lanes, bytes + from);
  const std::uint64_t lineFeeds = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\n'));
  const std::uint64_t returns = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\r'));
  const std::uint64_t dropped = droppedReturns(bytes, from, size, length, lineFeeds, returns);
  const std::uint64_t kept = lanes & ~dropped;
  const auto count = static_cast<std::size_t>(_mm_popcnt_u64(kept));
  const __m512i packed = _mm512_maskz_compress_epi8(kept, v);
  if (whole) {
    _mm512_storeu_si512(bytes + to, packed);
  } else {
    _mm512_mask_storeu_epi8(bytes + to, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count)),
                            packed);
  }
  if (lineFeeds != 0) noteChunkLineEnds(ends, to, lineFeeds, dropped);
  return count;
}

// Nonzero when the 64 bytes of v hold a CR or a line feed.
KANVEX_WIDE_TARGET inline std::uint64_t lineEndBytesWide(__m512i v) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
}

// joinLineEnds 64 bytes at a time: the CRs of the pairs are found as bit
// masks and packed out by one compress instruction. A span of 256 bytes
// without a CR or a line feed (inside a long line) is tested in one go and
// kept whole, moved down behind the CRs dropped before it.
KANVEX_WIDE_TARGET std::size_t joinLineEndsWide(unsigned char* bytes, std::size_t length,
                                                LineEnds& ends) {
  std::size_t to = 0;
  std::size_t from = 0;
  while (length - from >= 256) {
    const __m512i v0 = _mm512_loadu_si512(bytes + from);
    const __m512i v1 = _mm512_loadu_si512(bytes + from + 64);
    const __m512i v2 = _mm512_loadu_si512(bytes + from + 128);
    const __m512i v3 = _mm512_loadu_si512(bytes + from + 192);
    if ((lineEndBytesWide(v0) | lineEndBytesWide(v1) | lineEndBytesWide(v2) |
         lineEndBytesWide(v3)) == 0) {
      // The stores end no later than the bytes they came from.
      if (to != from) {
        _mm512_storeu_si512(bytes + to, v0);
        _mm512_storeu_si512(bytes + to + 64, v1);
        _mm512_storeu_si512(bytes + to + 128, v2);
        _mm512_storeu_si512(bytes + to + 192, v3);
      }
      to += 256;
      from += 256;
      continue;
    }
    // Written out, so that no loop test is left where loops are not
    // unrolled.
    to += joinStepWide<true>(bytes, to, from, 64, length, ends);
    to += joinStepWide<true>(bytes, to, from + 64, 64, length, ends);
    to += joinStepWide<true>(bytes, to, from + 128, 64, length, ends);
    to += joinStepWide<true>(bytes, to, from + 192, 64, length, ends);
    from += 256;
  }
  for (; length - from >= 64; from += 64) {
    to += joinStepWide<true>(bytes, to, from, 64, length, ends);
  }
  if (from < length) to += joinStepWide<false>(bytes, to, from, length - from, length, ends);
  return to;
}
#endif

}  // namespace

std::size_t joinLineEnds(unsigned char* bytes, std::size_t length, LineEnds& ends) {
  ends.count = 0;
  ends.complete = true;
  switch (vectorPath()) {
#if KANVEX_WIDE
    case VectorPath::avx512:
      return joinLineEndsWide(bytes, length, ends);
    case VectorPath::avx2:
      return joinLineEndsAvx2(bytes, length, ends);
    case VectorPath::portable:
      return joinLineEndsSse2(bytes, length, ends);
#endif
    default:
      break;
  }
  return joinLineEndsFrom(bytes, 0, 0, length, ends);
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

namespace {

// toDiskForm a line at a time, memchr finding each line feed.
std::size_t toDiskFormByLines(const unsigned char* bytes, std::size_t size, unsigned char* out) {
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

}  // namespace

std::size_t toDiskForm(const unsigned char* bytes, std::size_t size, unsigned char* out) {
#if defined(__SSE2__)
  // 64 bytes a step, their line feeds found as a bit mask. The bytes before
  // each line feed go out in one 64-byte move, which may write past them:
  // the CR LF and the next move write over that. A step reads at most 128
  // bytes from its start, and writes no further than twice the bytes up to
  // its end and 64 more; the bytes after the steps, 64 to 127 of them, go
  // out a line at a time over the last step's overshoot.
  const unsigned char* const start = out;
  std::size_t from = 0;
  for (; size - from >= 128; from += 64) {
    const unsigned char* const p = bytes + from;
    std::uint64_t lineFeeds =
        equalBitsSse2(chunkAt(p), chunkAt(p + 16), chunkAt(p + 32), chunkAt(p + 48), kLineFeed);
    std::size_t at = 0;
    for (; lineFeeds != 0; lineFeeds &= lineFeeds - 1) {
      const auto end = static_cast<std::size_t>(std::countr_zero(lineFeeds));
      std::memcpy(out, bytes + from + at, 64);
      out += end - at;
      out[0] = kCarriageReturn;
      out[1] = kLineFeed;
      out += 2;
      at = end + 1;
    }
    std::memcpy(out, bytes + from + at, 64);
    out += 64 - at;
  }
  return static_cast<std::size_t>(out - start) + toDiskFormByLines(bytes + from, size - from, out);
#else
  return toDiskFormByLines(bytes, size, out);
#endif
}
