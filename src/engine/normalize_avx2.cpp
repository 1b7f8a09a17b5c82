// The AVX2 path of the line normaliser, for x86-64 processors with AVX2, BMI2
// and POPCNT (since 2013) that lack the AVX-512 byte instructions.
//
// Like the AVX-512 path it takes 64 bytes at a time, all starting at a
// character, and hands the rest of the line to the portable loop at the first
// block that holds a control byte (a tab, a form feed, a line feed other than
// the line's last byte, a stray CR) or a character under the lead byte 0xFA;
// what it keeps to itself are ordinary bytes, spaces, commas and two-byte
// characters. The classes of a block's bytes come as bit masks from 32-byte
// compares on loads that stay inside the line. The hiragana, which follow
// one rule of their own, are converted 32 or 16 at a time as the block is
// copied; the other characters that change are converted one by one into the
// copy, from a table. The bytes the rules look at (the filler after a one-byte
// result, spaces, double quotes and commas, whether read or converted) are then
// found by compares on the converted copy. The space rule and the comma rule then work on
// the masks in the order of the bytes: a byte's predecessor is the last kept
// byte before it, which a carry through the lanes between finds
// (reachedFrom). The kept bytes are packed into the output 8 at a time by a
// byte shuffle.
#include "platform/cpu.h"

#if KANVEX_WIDE

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/normalize_rules.h"

namespace normalize_detail {
namespace {

// Bytes in [low, low + span] (modulo 256), as the vector compares test them.
constexpr bool inSpan(unsigned byte, unsigned low, unsigned span) {
  return ((byte - low) & 0xFFu) <= span;
}

// The lead bytes this path converts: 0x81-0x83; 0xFA goes to the portable loop.
constexpr unsigned kConvertedLow = 0x81, kConvertedSpan = 0x02;
// The bytes that hand a block over: the control bytes and 0xFA.
constexpr unsigned kControlSpan = 0x1F;
constexpr unsigned kHandedLead = 0xFA;

constexpr bool handsOver(unsigned byte) {
  return inSpan(byte, 0, kControlSpan) || byte == kHandedLead;
}

// The classes as the compares below test them, against the byte rules and
// the converter's lead bytes, for every byte value: the bytes the path keeps
// to itself have the rule of an ordinary byte, a space or a comma.
constexpr bool rangesMatchTheRules() {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const bool converted = inSpan(byte, kConvertedLow, kConvertedSpan);
    if (converted != (isChangingLead(byte) && byte != kHandedLead)) return false;
    if (isChangingLead(byte) && !converted && !handsOver(byte)) return false;
    const bool ruled = kByteRule[byte] == kLineFeed || kByteRule[byte] == kFormFeed ||
                       kByteRule[byte] == kDrop || (kByteRule[byte] == kSpace && byte != ' ');
    if (ruled != (handsOver(byte) && byte != kHandedLead)) return false;
    if (!handsOver(byte) && kByteRule[byte] != kOrdinary && byte != ' ' && byte != ',') {
      return false;
    }
  }
  return true;
}
static_assert(rangesMatchTheRules());
static_assert(kByteRule[' '] == kSpace && kByteRule[','] == kComma);

// What a pair under 0x81, 0x82 or 0x83 becomes: the two bytes of the
// converted pair in memory order. By [noHalfWidth][(lead - 0x81) * 256 +
// second byte]; built by the compiler from the converter's rule.
using PairTable = std::array<std::array<std::uint16_t, 3 * 256>, 2>;

constexpr PairTable makePairTable() {
  PairTable table{};
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned index = 0; index < 3 * 256; ++index) {
      const unsigned pair =
          convertedPair(noHalfWidth != 0, kConvertedLow + index / 256, index % 256);
      const unsigned high = pair >> 8, low = pair & 0xFF;
      table[noHalfWidth][index] = static_cast<std::uint16_t>(
          std::endian::native == std::endian::little ? (high | low << 8) : pair);
    }
  }
  return table;
}

constexpr PairTable kPairTable = makePairTable();

// The path writes a converted pair as the byte rules would only if its first
// byte is no control byte and starts a two-byte character whose second byte
// is valid, or stands alone before the filler, or is the first space of the
// full-width space (the second being the filler or a space): the byte rules
// never see more in a pair than the classes of the table say.
constexpr bool pairTableWritable() {
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned index = 0; index < 3 * 256; ++index) {
      if (!isSecondByte(index % 256)) continue;
      const unsigned pair =
          convertedPair(noHalfWidth != 0, kConvertedLow + index / 256, index % 256);
      const unsigned first = pair >> 8, second = pair & 0xFF;
      const bool writable =
          (isLeadByte(first) && isSecondByte(second)) ||
          (!isLeadByte(first) && kByteRule[first] == kOrdinary && second == kHalfWidthFiller) ||
          (first == ',' && second == kHalfWidthFiller) ||
          (first == ' ' && (second == kHalfWidthFiller || second == ' '));
      if (!writable) return false;
    }
  }
  return true;
}
static_assert(pairTableWritable());

// In the converted copy of a block that stays on this path, a filler byte can
// only come from the converter (a filler read from the line is a control byte,
// which hands the block over), and the bytes the space and comma rules look
// at are never the second byte of a character: compares on the copy find
// them wherever they were read or converted.
static_assert(handsOver(kHalfWidthFiller));
static_assert(' ' < kSecondByteLow && ',' < kSecondByteLow && kCommaQuote < kSecondByteLow);

constexpr unsigned kHiraganaLow = kHiraganaFirstSecond;
constexpr unsigned kHiraganaSpan = kHiraganaLastSecond - kHiraganaFirstSecond;

// Lane i of the bytes after the shuffle holds byte i / 8 of a 32-bit set,
// and the bit of lane i in it.
alignas(32) constexpr unsigned char kSpreadIndex[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
alignas(32) constexpr unsigned char kBitOfLane[32] = {
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// The lanes of a 32-bit set, as 0xFF bytes.
KANVEX_AVX2_TARGET inline __m256i lanesOf(std::uint64_t set) {
  const __m256i bit = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBitOfLane));
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(set))),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpreadIndex)));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The lanes of a 16-bit set, as 0xFF bytes.
KANVEX_AVX2_TARGET inline __m128i lanesOf16(std::uint64_t set) {
  const __m128i bit = _mm_load_si128(reinterpret_cast<const __m128i*>(kBitOfLane));
  const __m128i spread =
      _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(set))),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreadIndex)));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

// Converts the hiragana of 32 (or 16) bytes: leads and seconds hold the
// lanes of their lead and second bytes.
KANVEX_AVX2_TARGET inline __m256i convertHiragana(__m256i v, std::uint64_t leads,
                                                  std::uint64_t seconds,
                                                  const HiraganaRule& rule) {
  const __m256i threshold = _mm256_set1_epi8(static_cast<char>(rule.threshold & 0xFF));
  const __m256i above = rule.threshold > 0xFF
                            ? _mm256_setzero_si256()
                            : _mm256_cmpeq_epi8(_mm256_max_epu8(v, threshold), v);
  const __m256i second =
      _mm256_sub_epi8(_mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(rule.step))), above);
  v = _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(rule.first)), lanesOf(leads));
  return _mm256_blendv_epi8(v, second, lanesOf(seconds));
}

KANVEX_AVX2_TARGET inline __m128i convertHiragana(__m128i v, std::uint64_t leads,
                                                  std::uint64_t seconds,
                                                  const HiraganaRule& rule) {
  const __m128i threshold = _mm_set1_epi8(static_cast<char>(rule.threshold & 0xFF));
  const __m128i above = rule.threshold > 0xFF ? _mm_setzero_si128()
                                              : _mm_cmpeq_epi8(_mm_max_epu8(v, threshold), v);
  const __m128i second =
      _mm_sub_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(rule.step))), above);
  v = _mm_blendv_epi8(v, _mm_set1_epi8(static_cast<char>(rule.first)), lanesOf16(leads));
  return _mm_blendv_epi8(v, second, lanesOf16(seconds));
}

KANVEX_AVX2_TARGET inline __m256i loadAt(const unsigned char* p, __m256i) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KANVEX_AVX2_TARGET inline __m128i loadAt(const unsigned char* p, __m128i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KANVEX_AVX2_TARGET inline void storeAt(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
KANVEX_AVX2_TARGET inline void storeAt(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Copies the size bytes at p (at least one Vector's worth) into block with
// their hiragana converted: hiragana holds the lanes of their lead bytes.
// Two Vectors cover the bytes, one from the start and one to the end; each
// lane is converted by its own byte and bits, so where they overlap they
// agree.
template <typename Vector>
KANVEX_AVX2_TARGET inline void copyWithHiragana(unsigned char* block, const unsigned char* p,
                                                std::size_t size, std::uint64_t hiragana,
                                                const HiraganaRule& rule) {
  const std::size_t tail = size - sizeof(Vector);
  storeAt(block + tail, convertHiragana(loadAt(p + tail, Vector{}), hiragana >> tail,
                                        (hiragana << 1) >> tail, rule));
  storeAt(block, convertHiragana(loadAt(p, Vector{}), hiragana, hiragana << 1, rule));
}

// For each set of 8 kept lanes (a byte of bits), the byte shuffle that puts
// those lanes first, in order.
constexpr std::array<std::uint64_t, 256> makePackShuffles() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned set = 0; set < 256; ++set) {
    std::uint64_t order = 0;
    unsigned to = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if ((set >> lane) & 1) order |= std::uint64_t{lane} << (8 * to++);
    }
    table[set] = order;
  }
  return table;
}

alignas(64) constexpr std::array<std::uint64_t, 256> kPackShuffles = makePackShuffles();

// The classes of a block's bytes as read, one bit per byte.
struct ByteClasses {
  std::uint64_t leadRange;
  std::uint64_t seconds;
  std::uint64_t handOver;   // control bytes, 0xFA
  std::uint64_t converted;  // 0x81-0x83
  std::uint64_t hiraganaLeads;    // 0x82
  std::uint64_t hiraganaSeconds;  // 0x9F-0xF1
};

KANVEX_AVX2_TARGET inline __m256i spanOf(__m256i v, unsigned low, unsigned span) {
  const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(low)));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(span))),
                           shifted);
}

KANVEX_AVX2_TARGET inline __m256i equalTo(__m256i v, unsigned byte) {
  return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(byte)));
}

KANVEX_AVX2_TARGET inline __m128i spanOf(__m128i v, unsigned low, unsigned span) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(static_cast<char>(span))), shifted);
}

KANVEX_AVX2_TARGET inline __m128i equalTo(__m128i v, unsigned byte) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte)));
}

KANVEX_AVX2_TARGET inline std::uint64_t bitsOf(__m256i lanes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lanes));
}

KANVEX_AVX2_TARGET inline std::uint64_t bitsOf(__m128i lanes) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(lanes));
}

// Adds the classes of the bytes of v (32 or 16 of them), the first of which
// lies shift bytes into the block; a negative shift: that many before it.
template <typename Vector>
KANVEX_AVX2_TARGET inline void addClasses(ByteClasses& c, Vector v, int shift) {
  const auto place = [shift](std::uint64_t bits) KANVEX_AVX2_TARGET {
    return shift >= 0 ? bits << shift : bits >> -shift;
  };
  Vector folded;
  if constexpr (sizeof(Vector) == 32) {
    folded = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(kLeadByteFold)));
    c.seconds |= place(bitsOf(_mm256_andnot_si256(equalTo(v, kSecondByteGap),
                                                  spanOf(v, kSecondByteLow, kSecondByteSpan))));
    c.handOver |=
        place(bitsOf(_mm256_or_si256(spanOf(v, 0, kControlSpan), equalTo(v, kHandedLead))));
  } else {
    folded = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(kLeadByteFold)));
    c.seconds |= place(bitsOf(
        _mm_andnot_si128(equalTo(v, kSecondByteGap), spanOf(v, kSecondByteLow, kSecondByteSpan))));
    c.handOver |= place(bitsOf(_mm_or_si128(spanOf(v, 0, kControlSpan), equalTo(v, kHandedLead))));
  }
  c.leadRange |= place(bitsOf(spanOf(folded, kLeadByteFoldedLow, kLeadByteFoldedSpan)));
  c.converted |= place(bitsOf(spanOf(v, kConvertedLow, kConvertedSpan)));
  c.hiraganaLeads |= place(bitsOf(equalTo(v, kHiraganaLead)));
  c.hiraganaSeconds |= place(bitsOf(spanOf(v, kHiraganaLow, kHiraganaSpan)));
}

// The classes of the size (1 to kBlock) bytes at p, of which the `before`
// bytes before p can be read too; nothing past p + size is read. A chunk that
// would pass the end is read ending there.
KANVEX_AVX2_TARGET inline ByteClasses classify(const unsigned char* p, std::size_t size,
                                               std::size_t before) {
  ByteClasses c{0, 0, 0, 0, 0, 0};
  const auto load32 = [p](std::size_t at) KANVEX_AVX2_TARGET {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
  };
  const auto load16 = [p](std::size_t at) KANVEX_AVX2_TARGET {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  if (size >= 32) {
    addClasses(c, load32(0), 0);
    addClasses(c, load32(size - 32), static_cast<int>(size) - 32);
  } else if (size >= 16) {
    addClasses(c, load16(0), 0);
    addClasses(c, load16(size - 16), static_cast<int>(size) - 16);
  } else if (before + size >= 16) {
    addClasses(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16)),
               static_cast<int>(size) - 16);
  } else {
    // A short line: the bytes are copied to a block of zeros first.
    alignas(16) unsigned char copy[16] = {};
    std::memcpy(copy, p, size);
    addClasses(c, _mm_load_si128(reinterpret_cast<const __m128i*>(copy)), 0);
  }
  const std::uint64_t inBlock = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
  c.leadRange &= inBlock;
  c.seconds &= inBlock;
  c.handOver &= inBlock;
  c.converted &= inBlock;
  return c;
}

// The bytes of a converted block copy that the rules look at, one bit per
// byte; lanes past the block hold no meaning.
struct Converted {
  std::uint64_t fillers;
  std::uint64_t spaces;
  std::uint64_t commas;
  std::uint64_t quotes;
};

KANVEX_AVX2_TARGET inline Converted classifyConverted(const unsigned char* block) {
  const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(block + 32));
  const auto bits = [low, high](unsigned byte) KANVEX_AVX2_TARGET {
    return bitsOf(equalTo(low, byte)) | bitsOf(equalTo(high, byte)) << 32;
  };
  return Converted{bits(kHalfWidthFiller), bits(' '), bits(','), bits(kCommaQuote)};
}

// The lanes from each start on up to and including the first kept lane at or
// after it (gaps: the lanes that are not kept). A start at a kept lane
// reaches that lane alone; one at a gap carries through the gaps to the next
// kept lane. Starts come from kept lanes shifted by one, so no two of them
// share a run of gaps.
inline std::uint64_t reachedFrom(std::uint64_t starts, std::uint64_t gaps) {
  return (gaps + starts) ^ gaps;
}

// Writes the kept bytes of the first 8 * groups bytes of block to out, which
// has room for 8 bytes more than are kept.
KANVEX_AVX2_TARGET inline void pack(const unsigned char* block, std::uint64_t kept,
                                    unsigned groups, unsigned char* out) {
  std::size_t to = 0;
  for (unsigned group = 0; group < groups; ++group) {
    const auto set = static_cast<unsigned>(kept >> (8 * group) & 0xFF);
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * group));
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackShuffles[set]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + to), _mm_shuffle_epi8(bytes, order));
    to += static_cast<unsigned>(_mm_popcnt_u32(set));
  }
}

}  // namespace

KANVEX_AVX2_TARGET NormalizedLine normalizeAvx2(const RunOptions& options,
                                                std::span<const unsigned char> bytesOfLine,
                                                int& lineFeedRun, unsigned char* out) {
  const unsigned char* const line = bytesOfLine.data();
  const std::size_t length = bytesOfLine.size();
  // The line's own line feed, always its last byte, is written after the blocks.
  const bool endsInLineFeed = line[length - 1] == '\n';
  const std::size_t end = endsInLineFeed ? length - 1 : length;
  const std::uint16_t* const pairs = kPairTable[options.noHalfWidth ? 1 : 0].data();
  std::size_t written = 0;
  bool leadingComma = false;
  // Whether the byte before the next one to write is a space or nothing (a
  // space there is dropped), and whether it is a double quote.
  std::uint64_t spaceBefore = 1;
  std::uint64_t quoteBefore = 0;
  // The block with its characters converted, which the packing reads (up to
  // 32 bytes past the bytes copied).
  alignas(32) unsigned char block[kBlock + 32];
  // The packed bytes of a block near the end of the output, where the
  // packing's 8 bytes of slack would not fit.
  alignas(16) unsigned char staging[kBlock + 8];
  std::size_t base = 0;
  while (base < end) {
    const std::size_t size = end - base < kBlock ? end - base : kBlock;
    const unsigned char* const p = line + base;
    const ByteClasses in = classify(p, size, base);
    std::uint64_t leads = characterLeads(in.leadRange, 0);
    // A character begun by the last lane ends in the next block: it goes
    // there whole.
    const std::uint64_t lastLead = leads >> 63;
    const std::size_t step = size - lastLead;
    const std::uint64_t own =
        _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)) & ~(lastLead << 63);
    leads &= own;
    const std::uint64_t pairLeads = leads & (in.seconds >> 1);
    const std::uint64_t singles = own & ~leads & ~(pairLeads << 1);
    if ((in.handOver & (singles | pairLeads)) != 0) {
      return normalizePortable(options, bytesOfLine, Handover{base, written, leadingComma},
                               lineFeedRun, out);
    }
    // The pairs to convert: the hiragana of a block of 16 bytes or more with
    // the vector rule, the others one by one, read high byte first as an
    // index into the table.
    std::uint64_t converted = pairLeads & in.converted;
    const std::uint64_t hiragana = pairLeads & in.hiraganaLeads & (in.hiraganaSeconds >> 1);
    const HiraganaRule& rule = kHiraganaRules[options.noHalfWidth ? 1 : 0];
    if (size >= 32) {
      copyWithHiragana<__m256i>(block, p, size, hiragana, rule);
      converted &= ~hiragana;
    } else if (size >= 16) {
      copyWithHiragana<__m128i>(block, p, size, hiragana, rule);
      converted &= ~hiragana;
    } else {
      copyBlock(block, p, size);
    }
    for (std::uint64_t rest = converted; rest != 0; rest = _blsr_u64(rest)) {
      const auto at = static_cast<unsigned>(_tzcnt_u64(rest));
      // The pair read as one 16-bit load, high byte first (x86 is little-endian).
      std::uint16_t pair;
      std::memcpy(&pair, p + at, 2);
      const std::uint16_t bytes =
          pairs[static_cast<std::uint16_t>(pair << 8 | pair >> 8) - (kConvertedLow << 8)];
      std::memcpy(block + at, &bytes, 2);
    }
    const Converted c = classifyConverted(block);
    std::uint64_t spaces = c.spaces, commas = c.commas, quotes = c.quotes;
    // Kept: every byte but the fillers and the lead bytes without a valid
    // second byte.
    std::uint64_t kept = own & ~(leads & ~pairLeads) & ~c.fillers;
    spaces &= kept;
    quotes &= kept;
    if (!options.keepSpaces) {
      // A space right after a space, or before the line's first written
      // byte, is dropped.
      kept &= ~(reachedFrom(spaces << 1 | spaceBefore, ~kept) & spaces);
    }
    commas = options.textMode ? 0 : commas & kept;
    if (commas != 0) {
      // A comma right after a double quote becomes kCommaAfterQuote
      // (commaAfter); one that is the line's first written byte is left to
      // the caller.
      const std::uint64_t afterQuote = reachedFrom(quotes << 1 | quoteBefore, ~kept) & commas;
      if (written == 0) leadingComma |= (commas & reachedFrom(1, ~kept)) != 0;
      for (std::uint64_t rest = afterQuote; rest != 0; rest = _blsr_u64(rest)) {
        block[_tzcnt_u64(rest)] = kCommaAfterQuote;
      }
    }
    const auto count = static_cast<std::size_t>(_mm_popcnt_u64(kept));
    // A block of 32 bytes or less is packed in half the steps.
    const unsigned groups = size > 32 ? kBlock / 8 : kBlock / 16;
    if (written + kBlock + 8 <= kConvertedLineSize) {
      pack(block, kept, groups, out + written);
    } else {
      pack(block, kept, groups, staging);
      std::memcpy(out + written, staging, count);
    }
    written += count;
    if (kept != 0) {
      // The next block goes on from the last byte kept.
      const auto last = static_cast<unsigned>(63 - std::countl_zero(kept));
      spaceBefore = spaces >> last & 1;
      quoteBefore = quotes >> last & 1;
    }
    base += step;
  }
  return endOfLine(options, endsInLineFeed, 1, written, leadingComma, lineFeedRun, out);
}

}  // namespace normalize_detail

#endif
