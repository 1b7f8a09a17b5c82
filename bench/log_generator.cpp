// The benchmark log generator (see log_generator.h): its own random numbers,
// the lines of a session and the pieces it hands on.
#include "log_generator.h"

#include <cstring>
#include <span>

#include "log_words.h"

namespace loggen {

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned overflow wraps here by design. Because the step is odd, the state runs through all
    // 2^64 values before it repeats, whatever the seed.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  unsigned below(unsigned n) {
    // Scales the top 32 bits of one draw instead of taking a remainder: with n = 100, a top half
    // of 0x80000000 gives 50. The product of two 32-bit values cannot overflow 64 bits.
    return static_cast<unsigned>(((next() >> 32) * n) >> 32);
  }
  // A number in [low, high].
  unsigned between(unsigned low, unsigned high) { return low + below(high - low + 1); }
  bool percent(unsigned p) { return below(100) < p; }
  // The list must not be empty: below(0) yields 0, which would index past the end.
  std::string_view pick(std::span<const std::string_view> words) {
    return words[below(static_cast<unsigned>(words.size()))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kFullWidthSpace = "\x81\x40";
// The room a number of three full-width digits takes (９９９).
constexpr std::string_view kThreeWideDigits = "\x82\x58\x82\x58\x82\x58";
constexpr std::size_t kMaxLine = 76;

// One line being built, at most 255 bytes.
struct Line {
  char bytes[256];
  std::size_t length = 0;
  // Tests only against the caller's limit. Neither this nor the add methods check the size of
  // bytes, so callers must keep the line short.
  bool fits(std::string_view s, std::size_t limit) const { return length + s.size() <= limit; }
  void add(std::string_view s) {
    std::memcpy(bytes + length, s.data(), s.size());
    length += s.size();
  }
  // Digits are found lowest first and copied out backwards. width is a minimum: 7 with width 2 and
  // fill '0' gives "07", while 123 keeps all three digits. Zero still gives one digit.
  void addNumber(unsigned value, int width, char fill) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) bytes[length++] = fill;
    while (n > 0) bytes[length++] = digits[--n];
  }
  // Two-byte full-width digits of value.
  void addWideNumber(unsigned value) {
    char digits[16];
    int n = 0;
    do {
      // Only the trail byte is kept here: 0x4F is the full-width zero, so 9 becomes 0x58. The lead
      // byte 0x82 is added on output.
      digits[n++] = static_cast<char>(0x4F + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) {
      bytes[length++] = static_cast<char>(0x82);
      bytes[length++] = digits[--n];
    }
  }
  void pad(std::size_t width) {
    while (length < width) bytes[length++] = ' ';
  }
};

// Gathers the log's lines up to its size and hands them on in 64-KiB pieces.
class Writer {
 public:
  // Starts a new log.
  void reset(std::uint64_t limit, Emit emit, void* context) {
    // The writer is reused from one log to the next, so every counter and flag starts over; old
    // buffer bytes are harmless once used_ is 0.
    limit_ = limit;
    emit_ = emit;
    context_ = context;
    written_ = 0;
    full_ = failed_ = false;
    used_ = 0;
  }
  // False once the log is full: the line was not written.
  bool line(const Line& l) { return raw(std::string_view(l.bytes, l.length)); }
  bool line(std::string_view s) { return raw(s); }
  bool full() const { return full_; }
  // Appends the end mark and hands on what is left; false when a piece
  // could not be handed on.
  bool finish() {
    put("\x1a", 1);
    if (used_ > 0 && !emit_(context_, buffer_, used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  bool raw(std::string_view s) {
    // The 3 spare bytes are the line's CR LF and the final end mark. With a limit of 100 and 90
    // bytes written, a line of 7 fits and one of 8 does not. After the first refusal even shorter
    // lines are refused.
    if (full_ || written_ + s.size() + 3 > limit_) {
      full_ = true;
      return false;
    }
    put(s.data(), s.size());
    put("\r\n", 2);
    return true;
  }
  void put(const char* data, std::size_t size) {
    // Hands on the buffer before it would overflow, so pieces can be shorter than 64 KiB and can
    // split a line from its CR LF. A refused piece also sets full_, which ends the generating
    // loop.
    if (used_ + size > sizeof buffer_) {
      if (!emit_(context_, buffer_, used_)) failed_ = full_ = true;
      used_ = 0;
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    written_ += size;
  }

  std::uint64_t limit_ = 0;
  Emit emit_ = nullptr;
  void* context_ = nullptr;
  // Counts bytes already handed on as well as those still in the buffer.
  std::uint64_t written_ = 0;
  bool full_ = false;
  bool failed_ = false;
  char buffer_[1 << 16];
  std::size_t used_ = 0;
};

// One body line of about target bytes (at most 76).
void bodyLine(Random& random, Line& l, std::size_t target, bool quoted) {
  l.length = 0;
  if (quoted) l.add("> ");
  while (l.length < target) {
    std::string_view word;
    // The thresholds are cumulative percentages: kanji below 30, hiragana from 30 to 59, katakana
    // from 60 to 69, and so on. Changing one, or the order of draws, changes the log for a given
    // seed.
    const unsigned kind = random.below(100);
    if (kind < 30) {
      word = random.pick(kKanjiWords);
    } else if (kind < 60) {
      word = random.pick(kHiragana);
    } else if (kind < 70) {
      word = random.pick(kKatakana);
    } else if (kind < 82) {
      word = random.pick(kSymbols);
    } else if (kind < 85) {
      word = random.pick(kFullWidthAlnum);
    } else if (kind < 87) {
      // Room for three digits is required before the number is drawn, even if it turns out to have
      // one.
      if (!l.fits(kThreeWideDigits, target)) break;
      l.addWideNumber(random.below(1000));
      continue;
    } else if (kind < 95) {
      word = random.pick(kAscii);
      // The limit is one less than kMaxLine so that the word still fits after the space.
      if (l.length > 0 && l.fits(word, kMaxLine - 1) && random.percent(50)) l.add(" ");
    } else if (kind < 97) {
      word = random.pick(kHalfKana);
    } else if (kind < 98) {
      word = kFullWidthSpace;
    } else if (kind < 99) {
      word = "\"OK\",";
    } else {
      word = "  ";
    }
    if (!l.fits(word, kMaxLine)) {
      // A long enough line ends here; a shorter one tries another draw.
      if (l.length >= 40) break;
      continue;
    }
    l.add(word);
  }
}

void header(Random& random, Line& l, unsigned number, unsigned total) {
  l.length = 0;
  l.add("#");
  l.addNumber(number % 100000, 5, '0');
  l.add("/");
  l.addNumber(total % 100000, 5, '0');
  l.add(" GCA");
  l.addNumber(random.below(100000), 5, '0');
  l.add("  ");
  l.add(random.pick(kHandles));
  // The text so far takes 23 bytes before the handle, so a handle of up to 14 bytes leaves a gap
  // before the title.
  l.pad(38);
  if (random.percent(40)) l.add("RE:");
  l.add(random.pick(kKanjiWords));
  l.add(random.pick(kHiragana));
  l.add(random.pick(kKatakana));
}

void dateLine(Random& random, Line& l) {
  l.length = 0;
  l.add("  94/");
  l.addNumber(random.between(1, 12), 2, '0');
  l.add("/");
  l.addNumber(random.between(1, 28), 2, '0');
  l.add(" ");
  l.addNumber(random.below(24), 2, '0');
  l.add(":");
  l.addNumber(random.below(60), 2, '0');
  l.add("   (");
  l.addNumber(random.between(1, 40), 0, ' ');
  l.add(")");
}

void message(Random& random, Writer& out, unsigned number, unsigned total) {
  Line l;
  header(random, l, number, total);
  out.line(l);
  dateLine(random, l);
  out.line(l);
  out.line("");
  const unsigned paragraphs = random.between(1, 5);
  for (unsigned p = 0; p < paragraphs; ++p) {
    const bool quoted = random.percent(15);
    const unsigned lines = random.between(1, 8);
    for (unsigned i = 0; i < lines; ++i) {
      std::size_t target = random.between(40, 76);
      // The last line of a paragraph draws again and may be shorter.
      if (i + 1 == lines) target = random.between(20, 76);
      bodyLine(random, l, target, quoted);
      if (i == 0 && !quoted && random.percent(30)) {
        // An indented first line: a full-width space in front.
        std::memmove(l.bytes + 2, l.bytes, l.length);
        std::memcpy(l.bytes, kFullWidthSpace.data(), 2);
        // A 76-byte line grows to 78, still well inside the buffer.
        l.length += 2;
      }
      out.line(l);
    }
    out.line("");
    if (random.percent(10)) out.line("");
  }
  if (random.percent(25)) {
    l.length = 0;
    l.add("\t---- ");
    l.add(random.pick(kHandles));
    l.add(" (GCA");
    l.addNumber(random.below(100000), 5, '0');
    l.add(")");
    out.line(l);
    out.line("");
  }
}

void session(Random& random, Writer& out, unsigned& number) {
  out.line(kIdPrompt);
  out.line(kPasswordPrompt);
  out.line(kLoggedInNotice);
  for (unsigned i = random.below(4); i > 0; --i) out.line(random.pick(kCutOnly));
  out.line(kMainMenu);
  const unsigned messages = random.between(5, 40);
  // Never below the number of the session's last message: from 10 with 5 messages, they are 11 to
  // 15 and the total is 15 to 34.
  const unsigned total = number + messages + random.below(20);
  for (unsigned m = 0; m < messages && !out.full(); ++m) {
    message(random, out, ++number, total);
    out.line(random.percent(70) ? kReadNextPrompt : random.pick(kPrompts));
  }
  out.line(kThanksNotice);
  out.line("NO CARRIER");
  out.line("\f");
}

}  // namespace

bool generateLog(std::uint64_t size, std::uint64_t seed, Emit emit, void* context) {
  // Being shared by all calls, it serves one log at a time.
  static Writer writer;  // static: its buffer is 64 KiB
  writer.reset(size, emit, context);
  Random random(seed);
  unsigned number = 0;
  while (!writer.full()) session(random, writer, number);
  return writer.finish();
}

std::string generateLog(std::uint64_t size, std::uint64_t seed) {
  std::string log;
  log.reserve(static_cast<std::size_t>(size));
  generateLog(
      size, seed,
      [](void* context, const char* data, std::size_t n) {
        // The lambda captures nothing, so it converts to Emit; the string arrives through context.
        static_cast<std::string*>(context)->append(data, n);
        return true;
      },
      &log);
  return log;
}

std::vector<std::string_view> cutLines() {
  std::vector<std::string_view> lines(std::begin(kPrompts), std::end(kPrompts));
  for (std::string_view line : kCutOnly) {
    // Notices only fill the list up to 100; the prompts are all kept.
    if (lines.size() < 100) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string_view> splitPatterns() {
  return std::vector<std::string_view>(std::begin(kPatterns), std::end(kPatterns));
}

}  // namespace loggen
