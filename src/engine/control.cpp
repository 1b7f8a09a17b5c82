#include "engine/control.h"

#include <array>
#include <bit>
#include <cstring>

#include "charconv/halfwidth.h"
#include "engine/engine_testing.h"

namespace {

static_assert(kSplitPatterns <= 64, "one bit per pattern in a 64-bit set");
static_assert(kCutListEntries < 256 && kCutEntrySize <= 256, "index fits a byte");
static_assert(kSplitPatternSize <= 256, "pattern length fits a byte");

// What a pattern byte asks of the line byte at the same position.
enum ByteClass : unsigned char {
  kLiteral,  // the same byte (also each byte of a two-byte character)
  kDigit,    // "%": 0x30-0x39
  kLetter,   // "@": 0x41-0x5A, 0x61-0x7A
  kAny,      // "?": any byte
};

constexpr bool isDigit(unsigned char b) { return b >= 0x30 && b <= 0x39; }

constexpr bool isLetter(unsigned char b) {
  return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
}

// The class of a pattern byte that is not part of a two-byte character.
constexpr ByteClass singleByteClass(unsigned char p) {
  switch (p) {
    case '%': return kDigit;
    case '@': return kLetter;
    case '?': return kAny;
    default: return kLiteral;
  }
}

// Each byte value as a pattern byte: its class, or kLeadKind for a lead
// byte (a literal pair when a valid second byte follows, else a literal).
// One look-up a byte in place of the range tests while patterns are loaded.
constexpr unsigned char kLeadKind = 0xFF;
constexpr std::array<unsigned char, 256> kPatternByteKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (unsigned b = 0; b < 256; ++b) {
    kinds[b] = isLeadByte(b) ? kLeadKind
                             : static_cast<unsigned char>(singleByteClass(static_cast<unsigned char>(b)));
  }
  return kinds;
}();

constexpr bool accepts(ByteClass c, unsigned char p, unsigned char b) {
  switch (c) {
    case kLiteral: return b == p;
    case kDigit: return isDigit(b);
    case kLetter: return isLetter(b);
    case kAny: return true;
  }
  return false;
}

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Appends the entry already stored in slot list.count (length bytes) to the
// end of the chain of its length.
void indexCutEntry(CutList& list, std::size_t length) {
  const int k = list.count;
  list.lengths[k] = static_cast<unsigned char>(length);
  list.nextOfLength[k] = 0;
  unsigned char* link = &list.firstOfLength[length];
  while (*link != 0) link = &list.nextOfLength[*link - 1];
  *link = static_cast<unsigned char>(k + 1);
  ++list.count;
}

// Adds bit to the set of every byte value that a pattern byte p of class c
// accepts; only those values are visited (one for a literal byte, ten
// digits, the letters, every value for kAny).
void enterAcceptedBytes(std::uint64_t (&sets)[256], std::uint64_t bit, ByteClass c,
                        unsigned char p) {
  if (c == kAny) {
    // Eight entries a step: a build that traces every comparison (the
    // coverage build) then makes 32 loop tests here, not 256.
    for (std::size_t b = 0; b < 256; b += 8) {
      sets[b] |= bit;
      sets[b + 1] |= bit;
      sets[b + 2] |= bit;
      sets[b + 3] |= bit;
      sets[b + 4] |= bit;
      sets[b + 5] |= bit;
      sets[b + 6] |= bit;
      sets[b + 7] |= bit;
    }
    return;
  }
  switch (c) {
    case kLiteral:
      sets[p] |= bit;
      break;
    case kDigit:
      for (unsigned b = 0x30; b <= 0x39; ++b) sets[b] |= bit;
      break;
    case kLetter:
      for (unsigned b = 0x41; b <= 0x5A; ++b) sets[b] |= bit;
      for (unsigned b = 0x61; b <= 0x7A; ++b) sets[b] |= bit;
      break;
    case kAny:
      break;
  }
}

// Classifies the pattern already stored in slot list.count (length bytes)
// and enters it in the first- and second-position sets.
void indexPattern(SplitPatternList& list, std::size_t length) {
  const int k = list.count;
  const unsigned char* p = list.patterns[k];
  const void* lineFeed = length != 0 ? std::memchr(p, '\n', length) : nullptr;
  const std::size_t text =
      lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lineFeed) - p)
                          : length;
  list.lengths[k] = static_cast<unsigned char>(length);
  list.textLengths[k] = static_cast<unsigned char>(text);

  unsigned char* classes = list.classes[k];
  for (std::size_t i = 0; i < text;) {
    const unsigned char kind = kPatternByteKinds[p[i]];
    if (kind == kLeadKind && i + 1 < text && isSecondByte(p[i + 1])) {
      classes[i] = classes[i + 1] = kLiteral;
      i += 2;
    } else {
      classes[i] = kind == kLeadKind ? static_cast<unsigned char>(kLiteral) : kind;
      ++i;
    }
  }

  const std::uint64_t bit = std::uint64_t{1} << k;
  // A position past the pattern's text accepts every byte.
  enterAcceptedBytes(list.acceptsFirst, bit, text >= 1 ? static_cast<ByteClass>(classes[0]) : kAny,
                     p[0]);
  enterAcceptedBytes(list.acceptsSecond, bit, text >= 2 ? static_cast<ByteClass>(classes[1]) : kAny,
                     p[1]);
  ++list.count;
}

// Tests the text positions from `from` on of pattern k against line, which
// is at least as long as the pattern.
bool matchClassesFrom(const SplitPatternList& list, int k, const unsigned char* line,
                      std::size_t from) {
  const unsigned char* p = list.patterns[k];
  const unsigned char* classes = list.classes[k];
  const std::size_t text = list.textLengths[k];
  for (std::size_t i = from; i < text; ++i) {
    const unsigned char b = line[i];
    switch (classes[i]) {
      case kLiteral:
        if (b != p[i]) return false;
        break;
      case kDigit:
        if (!isDigit(b)) return false;
        break;
      case kLetter:
        if (!isLetter(b)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

void loadCutList(StreamHandle cutStream, CutList& list) {
  list.count = 0;
  std::memset(list.firstOfLength, 0, sizeof list.firstOfLength);
  if (cutStream < 0) return;
  while (list.count < kCutListEntries) {
    const long n = streamGetLine(list.entries[list.count], kCutEntrySize, cutStream);
    if (n <= 0) return;
    indexCutEntry(list, static_cast<std::size_t>(n));
  }
}

void loadSplitPatternList(StreamHandle splitStream, SplitPatternList& list) {
  list.count = 0;
  std::memset(list.acceptsFirst, 0, sizeof list.acceptsFirst);
  std::memset(list.acceptsSecond, 0, sizeof list.acceptsSecond);
  if (splitStream < 0) return;
  while (list.count < kSplitPatterns) {
    // Read straight into the next free slot; a skipped line is overwritten.
    unsigned char* slot = list.patterns[list.count];
    const long n = streamGetLine(slot, kSplitPatternSize, splitStream);
    if (n <= 0) return;
    if (slot[0] == ';' || slot[0] == '\n') continue;
    indexPattern(list, static_cast<std::size_t>(n));
  }
}

bool addCutEntry(CutList& list, std::string_view entry) {
  if (entry.size() >= kCutEntrySize || list.count >= kCutListEntries) return false;
  unsigned char* slot = list.entries[list.count];
  if (!entry.empty()) std::memcpy(slot, entry.data(), entry.size());
  slot[entry.size()] = 0;
  indexCutEntry(list, entry.size());
  return true;
}

bool addSplitPattern(SplitPatternList& list, std::string_view pattern) {
  if (pattern.size() >= kSplitPatternSize || list.count >= kSplitPatterns) return false;
  unsigned char* slot = list.patterns[list.count];
  if (!pattern.empty()) std::memcpy(slot, pattern.data(), pattern.size());
  slot[pattern.size()] = 0;
  indexPattern(list, pattern.size());
  return true;
}

bool cutEntryMatches(const CutList& list, std::string_view line) {
  const std::size_t length = line.size();
  if (length >= kCutEntrySize) return false;
  if (length == 0) return list.firstOfLength[0] != 0;
  // Most lines share their length with some entry but not their first
  // bytes: from 8 bytes on, those are compared before the call.
  std::uint64_t lineHead = 0;
  if (length >= 8) std::memcpy(&lineHead, line.data(), 8);
  for (unsigned e = list.firstOfLength[length]; e != 0; e = list.nextOfLength[e - 1]) {
    const unsigned char* entry = list.entries[e - 1];
    if (length >= 8) {
      std::uint64_t entryHead;
      std::memcpy(&entryHead, entry, 8);
      if (entryHead != lineHead) continue;
    }
    if (std::memcmp(entry, line.data(), length) == 0) return true;
  }
  return false;
}

int matchSplitPattern(std::string_view line, std::string_view pattern) {
  const std::size_t n = pattern.size();
  if (n > line.size()) return 0;
  const unsigned char* p = bytesOf(pattern);
  const unsigned char* s = bytesOf(line);
  std::size_t i = 0;
  while (i < n && p[i] != '\n') {
    if (isLeadByte(p[i]) && i + 1 < n && isSecondByte(p[i + 1])) {
      if (s[i] != p[i] || s[i + 1] != p[i + 1]) return 0;
      i += 2;
    } else {
      if (!accepts(singleByteClass(p[i]), p[i], s[i])) return 0;
      ++i;
    }
  }
  return 1;
}

int splitPatternMatches(const SplitPatternList& list, std::string_view line) {
  const std::size_t length = line.size();
  if (length == 0) {
    // Only an empty pattern fits an empty line.
    for (int k = 0; k < list.count; ++k) {
      if (list.lengths[k] == 0) return 1;
    }
    return 0;
  }
  const unsigned char* s = bytesOf(line);
  std::uint64_t candidates = list.acceptsFirst[s[0]];
  if (length >= 2) candidates &= list.acceptsSecond[s[1]];
  while (candidates != 0) {
    const int k = std::countr_zero(candidates);
    candidates &= candidates - 1;
    // Positions 0 and 1 passed the sets above (a one-byte line only admits
    // patterns of at most one byte), so the walk starts at position 2.
    if (list.lengths[k] <= length && matchClassesFrom(list, k, s, 2)) return 1;
  }
  return 0;
}
