#include "platform/encoding.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/cpu.h"
#include "platform/sjis_bytes.h"
#include "platform/sjis_system.h"

#if KANVEX_WIDE
#include <immintrin.h>
#endif

char32_t foldTwoWay(char32_t c) {
  switch (c) {
    case 0x301C: return 0xFF5E;  // wave dash -> full-width tilde
    case 0x2212: return 0xFF0D;  // minus sign -> full-width hyphen-minus
    case 0x2016: return 0x2225;  // double vertical line -> parallel to
    case 0x00A2: return 0xFFE0;  // cent sign -> full-width cent sign
    case 0x00A3: return 0xFFE1;  // pound sign -> full-width pound sign
    case 0x00AC: return 0xFFE2;  // not sign -> full-width not sign
    case 0x2014: return 0x2015;  // em dash -> horizontal bar
    default: return c;
  }
}

namespace {

// Writes c in UTF-8 at at (room for four bytes); returns its length.
std::size_t encodeUtf8(char32_t c, char* at) {
  if (c < 0x80) {
    at[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    at[0] = static_cast<char>(0xC0 | (c >> 6));
    at[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    at[0] = static_cast<char>(0xE0 | (c >> 12));
    at[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    at[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  at[0] = static_cast<char>(0xF0 | (c >> 18));
  at[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  at[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  at[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// What decoding found at the start of some bytes: a character, an invalid
// sequence (one 〓 for as many bytes as could begin a character), or the valid
// start of a character cut by the end of the bytes.
enum class Unit { character, invalid, cut };

struct DecodedUnit {
  Unit kind;
  std::size_t length;  // the bytes it covers
  char32_t value;      // the character
};

// The UTF-8 unit at bytes[0, size), size at least 1: strictly, so no
// overlong form, surrogate or value past U+10FFFF is a character.
DecodedUnit utf8Unit(const unsigned char* bytes, std::size_t size) {
  const unsigned char first = bytes[0];
  if (first < 0x80) return {Unit::character, 1, first};
  std::size_t length;
  char32_t value;
  // The range of the second byte; every later one is 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F;
    if (first == 0xE0) low = 0xA0;   // else overlong
    if (first == 0xED) high = 0x9F;  // else a surrogate
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07;
    if (first == 0xF0) low = 0x90;   // else overlong
    if (first == 0xF4) high = 0x8F;  // else past U+10FFFF
  } else {
    return {Unit::invalid, 1, 0};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == size) return {Unit::cut, i, 0};
    const unsigned char next = bytes[i];
    if (next < low || next > high) return {Unit::invalid, i, 0};
    value = (value << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {Unit::character, length, value};
}

// Runs the whole of input through converter into out. On bytes the
// converter cannot take, onFailure(at) is asked how many input bytes to skip
// (0 ends the conversion with false); it may append a replacement to out.
template <typename OnFailure>
bool runConverter(SjisConverter converter, std::string_view input, std::string& out, OnFailure onFailure) {
  char buffer[4096];
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t taken;
    std::size_t stored;
    const SjisStop stop = sjisConvert(converter, input.data() + at, input.size() - at, buffer,
                                      sizeof buffer, &taken, &stored);
    out.append(buffer, stored);
    at += taken;
    if (stop != SjisStop::noCharacter) continue;
    const std::size_t skip = onFailure(at);
    if (skip == 0) return false;
    at += skip;
  }
  return true;
}

}  // namespace

bool localeIsUtf8() { return systemTextIsUtf8(); }

TextConversion utf8ToSjis(std::string_view utf8, std::string& sjis) {
  sjis.clear();
  // Checked and folded here, so that the converter's failure can only mean a
  // character without a Shift-JIS form.
  std::string folded;
  folded.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t at = 0; at < utf8.size();) {
    const DecodedUnit unit = utf8Unit(bytes + at, utf8.size() - at);
    if (unit.kind != Unit::character) return TextConversion::invalid;
    char encoded[4];
    folded.append(encoded, encodeUtf8(foldTwoWay(unit.value), encoded));
    at += unit.length;
  }
  // ASCII is the same in both forms. Most values are ASCII or empty, and
  // opening the system's converter maps its tables: about 1 MiB of memory
  // that a run would carry for nothing.
  if (std::all_of(folded.begin(), folded.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    sjis = folded;
    return TextConversion::ok;
  }
  SjisConverter converter = sjisConverterOpen(SjisDirection::fromUtf8);
  if (converter == kNoSjisConverter) {
    // Without a converter only ASCII text has a known Shift-JIS form.
    for (unsigned char b : folded) {
      if (b >= 0x80) return TextConversion::unmappable;
    }
    sjis = folded;
    return TextConversion::ok;
  }
  const bool whole = runConverter(converter, folded, sjis, [](std::size_t) { return std::size_t{0}; });
  sjisConverterClose(converter);
  if (!whole) {
    sjis.clear();
    return TextConversion::unmappable;
  }
  return TextConversion::ok;
}

void appendSjisAsUtf8(std::string_view sjis, std::string& utf8) {
  // ASCII is the same in both forms, and needs no converter.
  if (std::all_of(sjis.begin(), sjis.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    utf8.append(sjis);
    return;
  }
  utf8.reserve(utf8.size() + sjis.size() * 3 / 2);
  // --show converts every report and field it prints: the converter is
  // opened once, at the first text that needs it, and kept for the run
  // (Shift-JIS carries no state from one text to the next).
  static const SjisConverter converter = sjisConverterOpen(SjisDirection::toUtf8);
  if (converter == kNoSjisConverter) {
    // Without a converter the ASCII part is still readable.
    for (unsigned char b : sjis) {
      if (b < 0x80) utf8.push_back(static_cast<char>(b)); else utf8.append("\xEF\xBF\xBD");
    }
    return;
  }
  runConverter(converter, sjis, utf8, [&](std::size_t at) {
    utf8.append("\xEF\xBF\xBD");
    const bool pair = at + 1 < sjis.size() && isLeadByte(static_cast<unsigned char>(sjis[at])) &&
                      isSecondByte(static_cast<unsigned char>(sjis[at + 1]));
    return std::size_t{pair ? 2u : 1u};
  });
}

std::string sjisToUtf8(std::string_view sjis) {
  std::string utf8;
  appendSjisAsUtf8(sjis, utf8);
  return utf8;
}

// ---------------------------------------------------------------------------
// Input files in Unicode

namespace {

// The UTF-16 unit at bytes[0, size), size at least 1: a surrogate pair is
// one character, a surrogate alone is invalid.
DecodedUnit utf16Unit(const unsigned char* bytes, std::size_t size, bool littleEndian) {
  if (size < 2) return {Unit::cut, size, 0};
  const auto codeUnit = [bytes, littleEndian](std::size_t at) -> char32_t {
    return littleEndian ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1];
  };
  const char32_t first = codeUnit(0);
  if (first < 0xD800 || first > 0xDFFF) return {Unit::character, 2, first};
  if (first >= 0xDC00) return {Unit::invalid, 2, 0};
  if (size < 4) return {Unit::cut, size, 0};
  const char32_t second = codeUnit(2);
  if (second < 0xDC00 || second > 0xDFFF) return {Unit::invalid, 2, 0};
  return {Unit::character, 4, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)};
}

constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kEndOfText = 0x1A;
// 〓, which stands for what Shift-JIS cannot hold.
constexpr unsigned char kReplacement[2] = {0x81, 0xAC};

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Nonzero when one of the eight bytes of word is no ASCII.
std::uint64_t endsAscii(std::uint64_t word) { return word & kHighBits; }

// Nonzero when one of the eight bytes of word ends a run of UTF-8 ASCII
// that is staged as it is: a byte of 0x80 or more, or U+001A.
std::uint64_t endsAsciiRun(std::uint64_t word) {
  const std::uint64_t endMarks = word ^ 0x1A1A1A1A1A1A1A1Au;
  return (word & kHighBits) | ((endMarks - 0x0101010101010101u) & ~endMarks & kHighBits);
}

// Runs of ASCII are passed a group of 64 bytes at a time, its eight words
// tested together: one branch for the group.
constexpr std::size_t kAsciiGroup = 64;

std::uint64_t wordAt(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
// Nonzero when one of the 64 bytes at bytes is no ASCII or, with
// endMarkEnds, is U+001A.
template <bool endMarkEnds>
std::uint64_t asciiGroupEnds(const unsigned char* bytes) {
  const auto ends = [bytes](std::size_t at) {
    return endMarkEnds ? endsAsciiRun(wordAt(bytes + at)) : endsAscii(wordAt(bytes + at));
  };
  // Written out, so that no loop test is left even where loops are not
  // unrolled.
  return ends(0) | ends(8) | ends(16) | ends(24) | ends(32) | ends(40) | ends(48) | ends(56);
}

#if KANVEX_WIDE
// asciiGroupEnds with the 512-bit byte instructions: a group in one load,
// its high bits and U+001A bytes as one mask.
template <bool endMarkEnds>
KANVEX_WIDE_TARGET inline std::uint64_t groupEndsWide(const unsigned char* bytes) {
  const __m512i v = _mm512_loadu_si512(bytes);
  std::uint64_t ends = _mm512_movepi8_mask(v);
  if (endMarkEnds) ends |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x1A));
  return ends;
}

// asciiGroupsLength with the 512-bit byte instructions.
template <bool endMarkEnds>
KANVEX_WIDE_TARGET std::size_t asciiGroupsLengthWide(const unsigned char* bytes, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4 * kAsciiGroup &&
         (groupEndsWide<endMarkEnds>(bytes + at) |
          groupEndsWide<endMarkEnds>(bytes + at + kAsciiGroup) |
          groupEndsWide<endMarkEnds>(bytes + at + 2 * kAsciiGroup) |
          groupEndsWide<endMarkEnds>(bytes + at + 3 * kAsciiGroup)) == 0) {
    at += 4 * kAsciiGroup;
  }
  while (size - at >= kAsciiGroup && groupEndsWide<endMarkEnds>(bytes + at) == 0) {
    at += kAsciiGroup;
  }
  return at;
}

// asciiGroupEnds with AVX2: a group in two loads.
template <bool endMarkEnds>
KANVEX_AVX2_TARGET inline int groupEndsAvx2(const unsigned char* bytes) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
  __m256i ends = _mm256_or_si256(low, high);
  if (endMarkEnds) {
    const __m256i endMark = _mm256_set1_epi8(0x1A);
    ends = _mm256_or_si256(ends, _mm256_or_si256(_mm256_cmpeq_epi8(low, endMark),
                                                 _mm256_cmpeq_epi8(high, endMark)));
  }
  return _mm256_movemask_epi8(ends);
}

// asciiGroupsLength with AVX2.
template <bool endMarkEnds>
KANVEX_AVX2_TARGET std::size_t asciiGroupsLengthAvx2(const unsigned char* bytes, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4 * kAsciiGroup &&
         (groupEndsAvx2<endMarkEnds>(bytes + at) |
          groupEndsAvx2<endMarkEnds>(bytes + at + kAsciiGroup) |
          groupEndsAvx2<endMarkEnds>(bytes + at + 2 * kAsciiGroup) |
          groupEndsAvx2<endMarkEnds>(bytes + at + 3 * kAsciiGroup)) == 0) {
    at += 4 * kAsciiGroup;
  }
  while (size - at >= kAsciiGroup && groupEndsAvx2<endMarkEnds>(bytes + at) == 0) {
    at += kAsciiGroup;
  }
  return at;
}
#endif

// The length of the whole groups of 64 bytes at the start of bytes[0, size)
// in which every byte is ASCII and, with endMarkEnds, none is U+001A. Every
// path tests 256 bytes a step while they last, then 64.
template <bool endMarkEnds>
std::size_t asciiGroupsLength(const unsigned char* bytes, std::size_t size) {
#if KANVEX_WIDE
  switch (vectorPath()) {
    case VectorPath::avx512:
      return asciiGroupsLengthWide<endMarkEnds>(bytes, size);
    case VectorPath::avx2:
      return asciiGroupsLengthAvx2<endMarkEnds>(bytes, size);
    default:
      break;
  }
#endif
  std::size_t at = 0;
  while (size - at >= 4 * kAsciiGroup &&
         (asciiGroupEnds<endMarkEnds>(bytes + at) |
          asciiGroupEnds<endMarkEnds>(bytes + at + kAsciiGroup) |
          asciiGroupEnds<endMarkEnds>(bytes + at + 2 * kAsciiGroup) |
          asciiGroupEnds<endMarkEnds>(bytes + at + 3 * kAsciiGroup)) == 0) {
    at += 4 * kAsciiGroup;
  }
  while (size - at >= kAsciiGroup && asciiGroupEnds<endMarkEnds>(bytes + at) == 0) {
    at += kAsciiGroup;
  }
  return at;
}

// Input bytes staged at once, and the staged UTF-8 they can give: a two-byte
// UTF-8 character or a UTF-16 unit gives at most three bytes.
constexpr std::size_t kPieceSize = 8192;
constexpr std::size_t kStagedSize = kPieceSize / 2 * 3 + 8;
// The most staged bytes the converter is given in one call (see
// convertStaged), and the least it falls to after characters without a
// code.
constexpr std::size_t kConvertPiece = 256;
constexpr std::size_t kConvertPieceAfterStop = 16;
// Output room kept beyond two bytes (UTF-8) or one byte (UTF-16) for every
// input byte taken: for the character that a kept cut sequence completes, and
// for a single last byte that gives a whole 〓.
constexpr std::size_t kRoomSlack = 8;
static_assert(kInputDecodeMinRoom > kRoomSlack);

struct DecoderSlot {
  std::atomic<bool> inUse{false};
  InputEncoding encoding = InputEncoding::utf8;
  SjisConverter converter = kNoSjisConverter;
  bool atStart = true;  // no character yet: a byte-order mark may come
  bool ended = false;   // U+001A passed
  // The valid start of a character cut by the end of the last piece.
  unsigned char carry[4] = {};
  std::size_t carryLength = 0;
  long replaced = 0;
};

DecoderSlot decoders[kInputDecoders];

// The Shift-JIS bytes of one call of inputDecode, and the folded UTF-8 text
// waiting for the converter.
struct DecodeWork {
  DecodeWork(DecoderSlot& slot, unsigned char* to, std::size_t size)
      : decoder(slot), out(to), room(size) {}

  DecoderSlot& decoder;
  unsigned char* out;
  std::size_t room;
  std::size_t stored = 0;
  std::size_t stagedLength = 0;
  char staged[kStagedSize];  // left uninitialised: filled before it is read
};

// The length of the valid UTF-8 sequence that begins with lead.
std::size_t sequenceLength(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

void putReplacement(DecodeWork& work) {
  work.out[work.stored++] = kReplacement[0];
  work.out[work.stored++] = kReplacement[1];
  ++work.decoder.replaced;
}

// Converts the staged text, which is valid UTF-8, into the output. The
// converter stops only at a character that has no code in Shift-JIS: that
// becomes 〓. The room holds two bytes for every staged character.
void convertStaged(DecodeWork& work) {
  char* in = work.staged;
  std::size_t inLeft = work.stagedLength;
  work.stagedLength = 0;
  std::size_t pieceLimit = kConvertPiece;
  while (inLeft > 0) {
    if (work.decoder.converter == kNoSjisConverter) {
      // Without a converter only ASCII has a known Shift-JIS form.
      const auto lead = static_cast<unsigned char>(*in);
      const std::size_t length = sequenceLength(lead);
      if (length == 1) {
        work.out[work.stored++] = lead;
      } else {
        putReplacement(work);
      }
      in += length;
      inLeft -= length;
      continue;
    }
    // The converter is given a piece of at most pieceLimit bytes at a
    // time, ending before a character. It stops at a character that has
    // no code, and the system's converter takes time for all the input it
    // was given at each such stop: given the whole staged text, one with
    // many such characters (emoji, hangul) would take time in the square
    // of its length.
    std::size_t piece = std::min(inLeft, pieceLimit);
    while (piece < inLeft && (static_cast<unsigned char>(in[piece]) & 0xC0) == 0x80) --piece;
    std::size_t taken;
    std::size_t stored;
    const SjisStop stop =
        sjisConvert(work.decoder.converter, in, piece, reinterpret_cast<char*>(work.out + work.stored),
                    work.room - work.stored, &taken, &stored);
    work.stored += stored;
    in += taken;
    inLeft -= taken;
    assert(stop != SjisStop::full);
    if (stop != SjisStop::noCharacter) {
      pieceLimit = std::min(2 * pieceLimit, kConvertPiece);
      continue;
    }
    // Where one character has no code, more tend to follow: smaller pieces.
    pieceLimit = std::max(pieceLimit / 4, kConvertPieceAfterStop);
    putReplacement(work);
    const std::size_t length = sequenceLength(static_cast<unsigned char>(*in));
    const char* const missing = in;
    in += length;
    inLeft -= length;
    // The same character again has no code either: a run of it, as in a
    // file that is no text, is replaced without a call of the converter
    // for each.
    while (inLeft >= length && std::memcmp(in, missing, length) == 0) {
      putReplacement(work);
      in += length;
      inLeft -= length;
    }
  }
}

void stageCharacter(DecodeWork& work, char32_t c) {
  work.stagedLength += encodeUtf8(c, work.staged + work.stagedLength);
}

DecodedUnit decodeUnit(const DecoderSlot& decoder, const unsigned char* bytes, std::size_t size) {
  if (decoder.encoding == InputEncoding::utf8) return utf8Unit(bytes, size);
  return utf16Unit(bytes, size, decoder.encoding == InputEncoding::utf16le);
}

// Hands on one whole unit: a character is staged folded, an invalid or cut
// sequence becomes 〓 behind what is staged.
void takeUnit(DecodeWork& work, const DecodedUnit& unit) {
  DecoderSlot& decoder = work.decoder;
  const bool first = decoder.atStart;
  decoder.atStart = false;
  if (unit.kind != Unit::character) {
    convertStaged(work);
    putReplacement(work);
    return;
  }
  if (first && unit.value == kByteOrderMark) return;
  stageCharacter(work, foldTwoWay(unit.value));
  if (unit.value == kEndOfText) decoder.ended = true;
}


// Stages the run of UTF-16 units from bytes[at] on that are whole characters
// of the basic plane other than U+001A (no surrogate), folded, as takeUnit
// would after the first character; returns where the run ends.
template <bool littleEndian>
std::size_t stageUtf16Run(DecodeWork& work, const unsigned char* bytes, std::size_t at,
                          std::size_t size) {
  while (size - at >= 2) {
    const char32_t c = littleEndian ? bytes[at] | (bytes[at + 1] << 8)
                                    : (bytes[at] << 8) | bytes[at + 1];
    if (c - 0xD800 < 0x800 || c == kEndOfText) break;
    stageCharacter(work, foldTwoWay(c));
    at += 2;
  }
  return at;
}

// Decodes bytes[0, size) behind the carry into the output. With last, a cut
// sequence at the end is invalid; else it is carried to the next piece.
void decodePiece(DecodeWork& work, const unsigned char* bytes, std::size_t size, bool last) {
  DecoderSlot& decoder = work.decoder;
  std::size_t at = 0;
  // The carried start, completed by the first bytes of this piece. A UTF-16
  // carry can hold a lone high surrogate and half the next unit.
  bool stillCut = false;
  while (decoder.carryLength > 0 && !decoder.ended && !stillCut) {
    unsigned char joint[8];
    const std::size_t carried = decoder.carryLength;
    const std::size_t added = std::min(size - at, sizeof decoder.carry - carried);
    std::memcpy(joint, decoder.carry, carried);
    std::memcpy(joint + carried, bytes + at, added);
    DecodedUnit unit = decodeUnit(decoder, joint, carried + added);
    if (unit.kind == Unit::cut && !last) {
      std::memcpy(decoder.carry + carried, bytes + at, added);
      decoder.carryLength = carried + added;
      at += added;
      stillCut = true;
      continue;
    }
    if (unit.kind == Unit::cut) unit.kind = Unit::invalid;
    takeUnit(work, unit);
    if (unit.length >= carried) {
      at += unit.length - carried;
      decoder.carryLength = 0;
    } else {
      std::memmove(decoder.carry, decoder.carry + unit.length, carried - unit.length);
      decoder.carryLength = carried - unit.length;
    }
  }
  const bool utf8 = decoder.encoding == InputEncoding::utf8;
  while (at < size && !decoder.ended) {
    const unsigned char byte = bytes[at];
    if (utf8 && byte < 0x80 && byte != kEndOfText && !decoder.atStart) {
      work.staged[work.stagedLength++] = static_cast<char>(byte);
      ++at;
      // The rest of a run of ASCII is taken in groups of 64 bytes, then
      // eight at a time, up to a byte of 0x80 or more or U+001A, which end
      // the run. ASCII is its own Shift-JIS: the groups of a long run go to
      // the output as they are, in one copy behind what is staged, and
      // spare the converter, which takes a byte at a time.
      if (const std::size_t groups = asciiGroupsLength<true>(bytes + at, size - at); groups > 0) {
        if (work.stagedLength > 0) convertStaged(work);
        std::memcpy(work.out + work.stored, bytes + at, groups);
        work.stored += groups;
        at += groups;
      }
      while (size - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        if (endsAsciiRun(word) != 0) break;
        std::memcpy(work.staged + work.stagedLength, &word, sizeof word);
        work.stagedLength += sizeof word;
        at += sizeof word;
      }
      continue;
    }
    // Bytes that begin no character (a continuation byte alone, 0xC0, 0xC1,
    // 0xF5 and above) are a 〓 each: a run of them, as in a file that is
    // no UTF-8 behind its first block, is replaced behind what is staged
    // without taking each apart.
    if (utf8 && (static_cast<unsigned char>(byte - 0x80) < 0x42 || byte > 0xF4)) {
      convertStaged(work);
      decoder.atStart = false;
      do {
        putReplacement(work);
        ++at;
      } while (at < size &&
               (static_cast<unsigned char>(bytes[at] - 0x80) < 0x42 || bytes[at] > 0xF4));
      continue;
    }
    // Kana and kanji: a whole three-byte sequence whose lead allows every
    // continuation byte is staged as it is. The wave dash U+301C, the one
    // character of these leads that folds, takes the long way.
    if (utf8 && byte >= 0xE3 && byte <= 0xEF && byte != 0xED && size - at >= 3 &&
        (bytes[at + 1] & 0xC0) == 0x80 && (bytes[at + 2] & 0xC0) == 0x80 && !decoder.atStart &&
        !(byte == 0xE3 && bytes[at + 1] == 0x80 && bytes[at + 2] == 0x9C)) {
      std::memcpy(work.staged + work.stagedLength, bytes + at, 3);
      work.stagedLength += 3;
      at += 3;
      continue;
    }
    // UTF-16 past its first character: the units that are characters alone
    // go as a run; a surrogate, U+001A or a last odd byte takes the long
    // way.
    if (!utf8 && !decoder.atStart) {
      const std::size_t runEnd = decoder.encoding == InputEncoding::utf16le
                                     ? stageUtf16Run<true>(work, bytes, at, size)
                                     : stageUtf16Run<false>(work, bytes, at, size);
      if (runEnd != at) {
        at = runEnd;
        continue;
      }
    }
    DecodedUnit unit = decodeUnit(decoder, bytes + at, size - at);
    if (unit.kind == Unit::cut && !last) {
      std::memcpy(decoder.carry, bytes + at, unit.length);
      decoder.carryLength = unit.length;
      break;
    }
    if (unit.kind == Unit::cut) unit.kind = Unit::invalid;
    takeUnit(work, unit);
    at += unit.length;
  }
  convertStaged(work);
}

}  // namespace

InputEncoding detectInputEncoding(const unsigned char* bytes, std::size_t size) {
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return InputEncoding::utf8;
  }
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return InputEncoding::utf16le;
  if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return InputEncoding::utf16be;
  bool multiByte = false;
  for (std::size_t at = 0; at < size;) {
    if (bytes[at] < 0x80) {
      // A run of ASCII is passed in groups of 64 bytes, then eight at a
      // time.
      ++at;
      at += asciiGroupsLength<false>(bytes + at, size - at);
      while (size - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        if (endsAscii(word) != 0) break;
        at += sizeof word;
      }
      continue;
    }
    const DecodedUnit unit = utf8Unit(bytes + at, size - at);
    if (unit.kind == Unit::invalid) return InputEncoding::shiftJis;
    if (unit.kind == Unit::cut) break;
    multiByte = true;
    at += unit.length;
  }
  return multiByte ? InputEncoding::utf8 : InputEncoding::shiftJis;
}

InputDecoder inputDecoderOpen(InputEncoding encoding) {
  for (InputDecoder index = 0; index < kInputDecoders; ++index) {
    DecoderSlot& decoder = decoders[index];
    bool free = false;
    if (!decoder.inUse.compare_exchange_strong(free, true)) continue;
    decoder.encoding = encoding;
    // The slot's converter is kept from its last decoder: opening one costs
    // more than decoding a small file, and it carries nothing from one
    // text to the next (it is given whole characters only, and reset after
    // each it cannot convert).
    if (decoder.converter == kNoSjisConverter) {
      decoder.converter = sjisConverterOpen(SjisDirection::fromUtf8);
    }
    decoder.atStart = true;
    decoder.ended = false;
    decoder.carryLength = 0;
    decoder.replaced = 0;
    return index;
  }
  return -1;
}

void inputDecoderClose(InputDecoder decoder) {
  if (decoder < 0 || decoder >= kInputDecoders || !decoders[decoder].inUse.load()) return;
  decoders[decoder].inUse.store(false);
}

std::size_t inputDecode(InputDecoder decoder, const unsigned char* in, std::size_t size, bool last,
                        unsigned char* out, std::size_t room, std::size_t* used) {
  *used = 0;
  if (decoder < 0 || decoder >= kInputDecoders || !decoders[decoder].inUse.load()) return 0;
  DecodeWork work{decoders[decoder], out, room};
  DecoderSlot& slot = work.decoder;
  // The most output one input byte can give: an invalid UTF-8 byte is a
  // two-byte 〓, a UTF-16 unit two bytes at most.
  const std::size_t perByte = slot.encoding == InputEncoding::utf8 ? 2 : 1;
  std::size_t taken = 0;
  while (!slot.ended) {
    const std::size_t free = room - work.stored;
    if (free < kInputDecodeMinRoom) break;
    const std::size_t piece = std::min({size - taken, kPieceSize, (free - kRoomSlack) / perByte});
    const bool lastPiece = last && taken + piece == size;
    if (piece == 0 && !(lastPiece && slot.carryLength > 0)) break;
    decodePiece(work, in + taken, piece, lastPiece);
    taken += piece;
    if (taken == size) break;
  }
  // After U+001A nothing is converted.
  *used = slot.ended ? size : taken;
  return work.stored;
}

long inputDecoderReplaced(InputDecoder decoder) {
  if (decoder < 0 || decoder >= kInputDecoders) return 0;
  return decoders[decoder].replaced;
}
