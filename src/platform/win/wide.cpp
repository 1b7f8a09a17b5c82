/*
 * Converts text between Shift-JIS and UTF-16 in buffers the caller owns, refusing characters
 * without an exact counterpart instead of replacing them.
 */
#include "platform/win/wide.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr UINT kShiftJisCodePage = 932;

}  // namespace

bool toWideName(std::string_view sjis, WideName& out) {
  out.text[0] = L'\0';
  if (sjis.size() >= kWideNameSize || std::memchr(sjis.data(), '\0', sjis.size()) != nullptr) return false;
  // The system call returns 0 for zero bytes, which the check below would take for a failure.
  if (sjis.empty()) return true;
  const int units = MultiByteToWideChar(kShiftJisCodePage, MB_ERR_INVALID_CHARS, sjis.data(),
                                        static_cast<int>(sjis.size()), out.text,
                                        static_cast<int>(kWideNameSize - 1));
  if (units <= 0) {
    out.text[0] = L'\0';
    return false;
  }
  // Given an explicit length, the call adds no terminator; the unit held back above leaves room
  // for it.
  out.text[units] = L'\0';
  return true;
}

long toSjisName(const wchar_t* wide, std::size_t length, char* out, std::size_t outSize) {
  if (outSize == 0) return -1;
  out[0] = '\0';
  if (length == 0) return 0;
  BOOL usedDefault = FALSE;
  const int got = WideCharToMultiByte(kShiftJisCodePage, WC_NO_BEST_FIT_CHARS, wide,
                                      static_cast<int>(length), out, static_cast<int>(outSize - 1),
                                      nullptr, &usedDefault);
  // Without the no-best-fit flag, a lookalike could be stored with usedDefault still false.
  if (got <= 0 || usedDefault) {
    out[0] = '\0';
    return -1;
  }
  out[got] = '\0';
  return got;
}
