// The AVX-512 path of the line normaliser, for processors with the 512-bit
// byte instructions (AVX-512 BW, VBMI and VBMI2) and BMI2. It takes 64 bytes
// at a time, all starting at a character: the classes come as bit masks, the
// converted pairs from lookups in the byte tables below (one per changing
// lead byte, 128 second bytes per instruction), the space rule from the masks
// in output order (the comma rule too), and one compress instruction packs
// the kept bytes. Blocks holding a form feed, a line feed other than the
// line's last byte or a lead byte 0xFA are left to the portable loop, which
// carries on from that block to the end of the line.
#include "platform/cpu.h"

#if KANVEX_WIDE

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "engine/normalize_rules.h"

namespace normalize_detail {
namespace {

// What a pair under the lead bytes 0x81, 0x82 and 0x83 becomes, as two byte
// tables for the lookups: by [noHalfWidth][lead - 0x81][first or second byte
// of the result][second byte of the pair]. Built by the compiler from the
// converter's rule.
using WideTable = std::array<std::array<std::array<std::array<unsigned char, 256>, 2>, 3>, 2>;

constexpr WideTable makeWideTable() {
  WideTable table{};
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned index = 0; index < 3; ++index) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        const unsigned pair = convertedPair(noHalfWidth != 0, 0x81 + index, trail);
        table[noHalfWidth][index][0][trail] = static_cast<unsigned char>(pair >> 8);
        table[noHalfWidth][index][1][trail] = static_cast<unsigned char>(pair & 0xFF);
      }
    }
  }
  return table;
}

alignas(64) constexpr WideTable kWideTable = makeWideTable();

// The path writes every result as the byte rules would only if each is a
// two-byte character, one byte and the filler, or the space(s) of the
// full-width space; a comma is found after the lookup.
constexpr bool wideTableWritable() {
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned index = 0; index < 3; ++index) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        if (!isSecondByte(trail)) continue;
        const unsigned first = kWideTable[noHalfWidth][index][0][trail];
        const unsigned second = kWideTable[noHalfWidth][index][1][trail];
        const unsigned plain = kPlainLength[first];
        const bool writable =
            (plain == 2 && isSecondByte(second)) || (plain == 1 && second == kHalfWidthFiller) ||
            (plain == 0 && first == ' ' && (second == kHalfWidthFiller || second == ' ')) ||
            (plain == 0 && first == ',');
        if (!writable) return false;
      }
    }
  }
  return true;
}
static_assert(wideTableWritable());

// Under 0x83 only second bytes 0x40-0x96 change, which one lookup of 128
// from 0x40 covers; the pairs from 0xC0 on are left as they are.
constexpr bool katakanaInOneLookup() {
  for (int noHalfWidth = 0; noHalfWidth < 2; ++noHalfWidth) {
    for (unsigned trail = 0; trail < 256; ++trail) {
      if (trail >= 0x40 && trail < 0xC0) continue;
      if (halfWidthCell(noHalfWidth != 0, 0x83, trail) != 0) return false;
    }
  }
  return true;
}
static_assert(katakanaInOneLookup());

// Position of the byte before each lane.
alignas(64) constexpr unsigned char kPreviousLane[64] = {
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};

// Looks up table[second byte] (256 bytes) for every lane of seconds; upper
// holds the lanes whose second byte is 0x80 or more.
KANVEX_WIDE_TARGET inline __m512i lookUp(const unsigned char* table, __m512i seconds,
                                          __mmask64 upper) {
  const auto* quarters = reinterpret_cast<const __m512i*>(table);
  const __m512i low = _mm512_permutex2var_epi8(quarters[0], seconds, quarters[1]);
  const __m512i high = _mm512_permutex2var_epi8(quarters[2], seconds, quarters[3]);
  return _mm512_mask_blend_epi8(upper, low, high);
}

KANVEX_WIDE_TARGET inline __mmask64 equalTo(__m512i v, unsigned char byte) {
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(byte)));
}

}  // namespace

KANVEX_WIDE_TARGET NormalizedLine normalizeAvx512(const RunOptions& options,
                                                  std::span<const unsigned char> bytesOfLine,
                                                  int& lineFeedRun, unsigned char* out) {
  const unsigned char* const line = bytesOfLine.data();
  const std::size_t length = bytesOfLine.size();
  // The line's own line feed, always its last byte, is written after the blocks.
  const bool endsInLineFeed = line[length - 1] == '\n';
  const std::size_t end = endsInLineFeed ? length - 1 : length;
  std::size_t written = 0;
  bool leadingComma = false;
  const auto& tables = kWideTable[options.noHalfWidth ? 1 : 0];
  const __m512i previousLane = _mm512_load_si512(reinterpret_cast<const void*>(kPreviousLane));
  const __m512i space = _mm512_set1_epi8(' ');
  // Whether the byte before the next one to write is a space or nothing (a
  // space there is dropped), and whether it is a double quote.
  std::uint64_t spaceBefore = 1;
  std::uint64_t quoteBefore = 0;
  std::size_t base = 0;
  while (base < end) {
    const std::size_t size = end - base < kBlock ? end - base : kBlock;
    std::uint64_t own = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
    // Lanes past the block read as zero bytes, which are no second bytes.
    const __m512i v = _mm512_maskz_loadu_epi8(own, line + base);

    const std::uint64_t leadRange = _mm512_cmple_epu8_mask(
        _mm512_sub_epi8(_mm512_xor_si512(v, _mm512_set1_epi8(static_cast<char>(kLeadByteFold))),
                        _mm512_set1_epi8(static_cast<char>(kLeadByteFoldedLow))),
        _mm512_set1_epi8(static_cast<char>(kLeadByteFoldedSpan)));
    const std::uint64_t seconds =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(kSecondByteLow))),
                               _mm512_set1_epi8(static_cast<char>(kSecondByteSpan))) &
        ~equalTo(v, kSecondByteGap);
    std::uint64_t leads = characterLeads(leadRange, 0) & own;
    // A character begun by the last lane ends in the next block: it goes
    // there whole. (Lanes and steps are worked out without branches: which
    // way a branch on the text would go is hard to foretell.)
    const std::uint64_t lastLead = leads >> 63;
    const std::size_t step = size - lastLead;
    own &= ~(lastLead << 63);
    leads &= own;
    const std::uint64_t pairs = leads & (seconds >> 1);
    const std::uint64_t singles = own & ~leads & ~(pairs << 1);
    // A form feed or a line feed on its own, or a character under 0xFA (a
    // 0xFA byte is never a single byte: it is a lead or a second byte).
    const std::uint64_t portable = equalTo(v, '\f') | equalTo(v, '\n') | equalTo(v, 0xFA);
    if ((portable & (singles | pairs)) != 0) {
      return normalizePortable(options, bytesOfLine, Handover{base, written, leadingComma},
                               lineFeedRun, out);
    }

    // Each pair's two new bytes, found by its second byte at the lead's lane.
    // Lane i of trail holds the byte after lane i: line[base + i + 1].
    const __m512i trail = _mm512_maskz_loadu_epi8(
        _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)) >> 1, line + base + 1);
    const __mmask64 lead82 = equalTo(v, 0x82);
    const __mmask64 lead83 = equalTo(v, 0x83);
    // Under 0x83 only second bytes 0x40-0x96 change: one lookup of 128
    // (second byte - 0x40) covers them; the pairs from 0xC0 on are left as
    // they are.
    const std::uint64_t changing =
        pairs &
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(static_cast<char>(0x81))),
                               _mm512_set1_epi8(2)) &
        ~(lead83 & _mm512_cmpge_epu8_mask(trail, _mm512_set1_epi8(static_cast<char>(0xC0))));
    const __mmask64 upper = _mm512_movepi8_mask(trail);
    __m512i first = lookUp(tables[0][0].data(), trail, upper);
    __m512i second = lookUp(tables[0][1].data(), trail, upper);
    first = _mm512_mask_mov_epi8(first, lead82, lookUp(tables[1][0].data(), trail, upper));
    second = _mm512_mask_mov_epi8(second, lead82, lookUp(tables[1][1].data(), trail, upper));
    const __m512i katakana = _mm512_sub_epi8(trail, _mm512_set1_epi8(0x40));
    const auto* halves83 = reinterpret_cast<const __m512i*>(tables[2][0].data() + 0x40);
    const auto* seconds83 = reinterpret_cast<const __m512i*>(tables[2][1].data() + 0x40);
    first = _mm512_mask_mov_epi8(first, lead83,
                                 _mm512_permutex2var_epi8(halves83[0], katakana, halves83[1]));
    second = _mm512_mask_mov_epi8(second, lead83,
                                  _mm512_permutex2var_epi8(seconds83[0], katakana, seconds83[1]));
    __m512i bytes = _mm512_mask_mov_epi8(v, changing, first);
    bytes = _mm512_mask_mov_epi8(
        bytes, changing << 1, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, previousLane, second));
    bytes = _mm512_mask_mov_epi8(bytes, equalTo(v, '\t') & singles, space);
    // Kept: unchanged pairs, results (the filler after a one-byte result is
    // dropped) and the single bytes that are no control bytes.
    std::uint64_t kept =
        (pairs & ~changing) | ((pairs & ~changing) << 1) | changing |
        (_mm512_mask_cmpneq_epi8_mask(changing, second, _mm512_set1_epi8(kHalfWidthFiller)) << 1) |
        (singles & (_mm512_cmpge_epu8_mask(v, space) | equalTo(v, '\t')));

    // The space rule and the comma rule, worked out side by side on the
    // kept bytes in their order (bit k: the k-th kept byte). A space is
    // written only after a written byte that is no space. A comma written
    // right after a double quote becomes kCommaAfterQuote (commaAfter); one
    // that is the line's first written byte is left to the caller. The
    // spaces the space rule drops stand after a space or at the start of
    // the line, so only at the start of the line can they make a comma the
    // first written byte.
    std::uint64_t dropped = 0, afterQuote = 0;
    std::uint64_t spaces = 0;
    if (!options.keepSpaces) {
      spaces = _pext_u64(_mm512_mask_cmpeq_epi8_mask(kept, bytes, space), kept);
      dropped = spaces & (spaces << 1 | spaceBefore);
    }
    const std::uint64_t commaLanes =
        options.textMode ? 0 : _mm512_mask_cmpeq_epi8_mask(kept, bytes, _mm512_set1_epi8(','));
    if (commaLanes != 0) {
      const std::uint64_t commas = _pext_u64(commaLanes, kept);
      const std::uint64_t quotes = _pext_u64(
          _mm512_mask_cmpeq_epi8_mask(kept, bytes, _mm512_set1_epi8(static_cast<char>(kCommaQuote))),
          kept);
      afterQuote = commas & (quotes << 1 | quoteBefore);
      // At the start of the line: the first byte after the dropped spaces.
      if (written == 0) leadingComma |= (commas & ~spaces & (spaces + 1)) != 0;
    }
    if (afterQuote != 0 || dropped != 0) {
      bytes = _mm512_mask_mov_epi8(bytes, _pdep_u64(afterQuote, kept),
                                   _mm512_set1_epi8(static_cast<char>(kCommaAfterQuote)));
      kept &= ~_pdep_u64(dropped, kept);
    }
    const auto count = static_cast<unsigned>(_mm_popcnt_u64(kept));
    const __m512i packed = _mm512_maskz_compress_epi8(kept, bytes);
    _mm512_mask_storeu_epi8(out + written, _bzhi_u64(~std::uint64_t{0}, count), packed);
    written += count;
    if (count != 0 && step < end - base) {
      // The next block goes on from the last byte written.
      const __m512i lastLane = _mm512_set1_epi8(static_cast<char>(count - 1));
      const int last = _mm512_cvtsi512_si32(
                           _mm512_maskz_permutexvar_epi8(~__mmask64{0}, lastLane, packed)) & 0xFF;
      spaceBefore = last == ' ' ? 1 : 0;
      quoteBefore = last == kCommaQuote ? 1 : 0;
    }
    base += step;
  }
  return endOfLine(options, endsInLineFeed, 1, written, leadingComma, lineFeedRun, out);
}

}  // namespace normalize_detail

#endif

