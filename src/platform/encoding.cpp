#include "platform/encoding.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace {

// True when a and b are equal without regard to the case of ASCII letters.
bool sameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool readLocale() {
  // The locale in force before, put back afterwards: "C" unless a caller set
  // another.
  char previous[256] = "C";
  if (const char* current = setlocale(LC_CTYPE, nullptr); current != nullptr) {
    std::strncpy(previous, current, sizeof previous - 1);
    previous[sizeof previous - 1] = '\0';
  }
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (sameIgnoringCase(codeset, "UTF-8") || sameIgnoringCase(codeset, "UTF8"));
  }
  setlocale(LC_CTYPE, previous);
  return utf8;
}

// The character that CP932 gives its one code for a character tools also
// write in another form; any other character stays as it is.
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

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes the UTF-8 sequence at text[at], strictly (no overlong form, no
// surrogate, nothing past U+10FFFF). Its length, or 0 when it is not valid.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t* c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t length;
  char32_t value;
  char32_t least;
  if (first < 0x80) {
    *c = first;
    return 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, value = first & 0x1F, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, value = first & 0x0F, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, value = first & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

// Runs the whole of input through converter into out. On a byte the
// converter cannot take, onFailure(at) is asked how many input bytes to skip
// (0 ends the conversion with false); it may append a replacement to out.
template <typename OnFailure>
bool runConverter(iconv_t converter, std::string_view input, std::string& out, OnFailure onFailure) {
  char buffer[4096];
  std::size_t at = 0;
  while (at < input.size()) {
    char* in = const_cast<char*>(input.data() + at);
    std::size_t inLeft = input.size() - at;
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    const std::size_t result = iconv(converter, &in, &inLeft, &to, &toLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    at = input.size() - inLeft;
    if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // EILSEQ or EINVAL: the bytes at `at` have no character here.
    const std::size_t skip = onFailure(at);
    if (skip == 0) return false;
    at += skip;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Lead and second bytes of a CP932 two-byte character.
bool isSjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isSjisSecond(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

}  // namespace

bool localeIsUtf8() {
  static const bool utf8 = readLocale();
  return utf8;
}

TextConversion utf8ToSjis(std::string_view utf8, std::string& sjis) {
  sjis.clear();
  // Checked and folded here, so that the converter's failure can only mean a
  // character without a Shift-JIS form.
  std::string folded;
  folded.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t c;
    const std::size_t length = decodeUtf8(utf8, at, &c);
    if (length == 0) return TextConversion::invalid;
    appendUtf8(folded, foldTwoWay(c));
    at += length;
  }
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    // Without a converter only ASCII text has a known Shift-JIS form.
    for (unsigned char b : folded) {
      if (b >= 0x80) return TextConversion::unmappable;
    }
    sjis = folded;
    return TextConversion::ok;
  }
  const bool whole = runConverter(converter, folded, sjis, [](std::size_t) { return std::size_t{0}; });
  iconv_close(converter);
  if (!whole) {
    sjis.clear();
    return TextConversion::unmappable;
  }
  return TextConversion::ok;
}

std::string sjisToUtf8(std::string_view sjis) {
  std::string utf8;
  utf8.reserve(sjis.size() * 3 / 2);
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    // Without a converter the ASCII part is still readable.
    for (unsigned char b : sjis) {
      if (b < 0x80) utf8.push_back(static_cast<char>(b)); else utf8.append("\xEF\xBF\xBD");
    }
    return utf8;
  }
  runConverter(converter, sjis, utf8, [&](std::size_t at) {
    utf8.append("\xEF\xBF\xBD");
    const bool pair = at + 1 < sjis.size() && isSjisLead(static_cast<unsigned char>(sjis[at])) &&
                      isSjisSecond(static_cast<unsigned char>(sjis[at + 1]));
    return std::size_t{pair ? 2u : 1u};
  });
  iconv_close(converter);
  return utf8;
}
