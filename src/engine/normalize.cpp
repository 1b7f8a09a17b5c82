#include "engine/normalize.h"

#include <array>
#include <cstring>

#include "charconv/halfwidth.h"

namespace {

// Consecutive line feeds met with no other byte between; crosses lines and
// reports, and goes back to 0 when a record is written.
int lineFeedRun = 0;

enum ByteClass : unsigned char {
  kOrdinary,   // written as it is
  kLead,       // first byte of a two-byte character
  kComma,
  kSpace,      // space or tab
  kLineFeed,
  kFormFeed,
  kDrop,       // carriage return and every other control byte
};

constexpr std::array<unsigned char, 256> makeClassTable() {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    unsigned char cls = kOrdinary;
    if (byte < 0x20) cls = kDrop;
    if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) cls = kLead;
    table[byte] = cls;
  }
  table[','] = kComma;
  table[' '] = kSpace;
  table['\t'] = kSpace;
  table['\n'] = kLineFeed;
  table['\f'] = kFormFeed;
  return table;
}

// The rule each byte value falls under.
constexpr std::array<unsigned char, 256> kByteClass = makeClassTable();

}  // namespace

NormalizedLine normalizeLine(const RunOptions& options, unsigned char* line,
                             std::size_t length, int lastWritten, unsigned char* out) {
  NormalizedLine result{0, 0, false};
  std::size_t written = 0;
  long formFeedAt = -1;
  const unsigned char breakByte = options.lineBreakByte;
  const bool commaRule = !options.textMode;

  std::size_t j = 0;
  while (j < length) {
    unsigned char byte = line[j];
    unsigned char cls = kByteClass[byte];
    if (cls == kOrdinary) {
      // Copy the whole run of ordinary bytes at once.
      std::size_t end = j + 1;
      while (end < length && kByteClass[line[end]] == kOrdinary) ++end;
      std::memcpy(out + written, line + j, end - j);
      written += end - j;
      j = end;
      lineFeedRun = 0;
      continue;
    }
    if (cls == kLead) {
      toHalfWidth(line, j, options.noHalfWidth);
      byte = line[j];
      cls = kByteClass[byte];
      if (cls == kLead) {
        out[written++] = byte;
        out[written++] = line[j + 1];
        j += 2;
        lineFeedRun = 0;
        continue;
      }
    }
    switch (cls) {
      case kOrdinary:
        out[written++] = byte;
        break;
      case kComma: {
        const int before = written > 0 ? out[written - 1] : lastWritten;
        if (commaRule && before == '"') {
          if (written == 0) result.commaFromContext = true;
          out[written++] = 0xA4;
        } else {
          out[written++] = ',';
        }
        break;
      }
      case kSpace:
        if (options.keepSpaces || (written > 0 && out[written - 1] != ' ')) out[written++] = ' ';
        break;
      case kLineFeed: {
        const int run = lineFeedRun + 1;
        switch (options.lineBreakMode) {
          case 0:
            if (written > 0) out[written++] = breakByte;
            break;
          case 1:
            out[written++] = breakByte;
            break;
          case 3:
            if (run == 2) {
              out[written++] = breakByte;
              out[written++] = breakByte;
            }
            break;
          case 4:
            if (run == 2) out[written++] = breakByte;
            break;
          default:
            break;
        }
        lineFeedRun = run;
        ++j;
        continue;
      }
      case kFormFeed:
        formFeedAt = static_cast<long>(j);
        break;
      default:
        break;
    }
    lineFeedRun = 0;
    ++j;
  }
  out[written] = 0;

  if (formFeedAt >= 0) {
    result.formFeedSplit = formFeedAt < static_cast<long>(length / 2) ? -1 : +1;
  }
  result.length = written;
  return result;
}

void resetNewlineRun() { lineFeedRun = 0; }

int newlineRun() { return lineFeedRun; }
