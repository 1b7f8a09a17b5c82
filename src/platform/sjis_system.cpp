/*
 * Hides iconv behind an opaque pointer and turns its errno results into three stop reasons. A
 * converter is opened for one direction, passed to sjisConvert as often as needed and closed at
 * the end. The locale query shares no state with the converters.
 */
#include "platform/sjis_system.h"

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
  // setlocale may reuse the string it returns, so the name is copied before the next call.
  if (const char* current = setlocale(LC_CTYPE, nullptr); current != nullptr) {
    std::strncpy(previous, current, sizeof previous - 1);
    previous[sizeof previous - 1] = '\0';
  }
  bool utf8 = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    // This describes the locale now in force, so it is read and compared before the old one
    // returns.
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (sameIgnoringCase(codeset, "UTF-8") || sameIgnoringCase(codeset, "UTF8"));
  }
  setlocale(LC_CTYPE, previous);
  return utf8;
}

}  // namespace

bool systemTextIsUtf8() {
  static const bool utf8 = readLocale();
  return utf8;
}

SjisConverter sjisConverterOpen(SjisDirection direction) {
  iconv_t converter = direction == SjisDirection::fromUtf8 ? iconv_open("CP932", "UTF-8")
                                                           : iconv_open("UTF-8", "CP932");
  // iconv_open reports failure as -1, not null.
  return converter == reinterpret_cast<iconv_t>(-1) ? kNoSjisConverter : converter;
}

void sjisConverterClose(SjisConverter converter) {
  if (converter != kNoSjisConverter) iconv_close(static_cast<iconv_t>(converter));
}

SjisStop sjisConvert(SjisConverter converter, const char* in, std::size_t size, char* out,
                     std::size_t room, std::size_t* taken, std::size_t* stored) {
  char* from = const_cast<char*>(in);
  std::size_t inLeft = size;
  char* to = out;
  std::size_t toLeft = room;
  // Pointers and counts move past whole characters even on failure: "aあ" (4 bytes) with room 2
  // gives taken 1, stored 1 and full.
  const std::size_t result = iconv(static_cast<iconv_t>(converter), &from, &inLeft, &to, &toLeft);
  const int error = errno;
  *taken = size - inLeft;
  *stored = room - toLeft;
  // A positive result counts inexact conversions, which also end as done.
  if (result != static_cast<std::size_t>(-1)) return SjisStop::done;
  if (error == E2BIG) return SjisStop::full;
  // EILSEQ, or EINVAL for a sequence cut by the end: no character here.
  iconv(static_cast<iconv_t>(converter), nullptr, nullptr, nullptr, nullptr);
  return SjisStop::noCharacter;
}
