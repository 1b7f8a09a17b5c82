// Windows: the conversions go through UTF-16 with the system's own tables for
// code page 932, whatever code page the system runs under.
#include "platform/sjis_system.h"

#include <windows.h>

#include "platform/sjis_bytes.h"

namespace {

constexpr UINT kShiftJisCodePage = 932;

// The two directions, told apart by the handle's address.
char fromUtf8Tag;
char toUtf8Tag;

// The length of the valid UTF-8 sequence that begins with lead.
std::size_t utf8Length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Converts one character of in[0, length) from code page `from` into the
// code page `to` at out (room bytes) through UTF-16. Returns the bytes
// stored, 0 when there is no room, -1 when the character has no form there.
int convertCharacter(UINT from, UINT to, const char* in, int length, char* out, int room) {
  wchar_t wide[2];
  const int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in, length, wide, 2);
  if (units <= 0) return -1;
  char bytes[8];
  BOOL usedDefault = FALSE;
  const bool toCodePage = to != CP_UTF8;
  const int got = WideCharToMultiByte(to, toCodePage ? WC_NO_BEST_FIT_CHARS : 0, wide, units, bytes,
                                      sizeof bytes, nullptr, toCodePage ? &usedDefault : nullptr);
  if (got <= 0 || usedDefault) return -1;
  if (got > room) return 0;
  for (int i = 0; i < got; ++i) out[i] = bytes[i];
  return got;
}

}  // namespace

// Arguments and file names reach the program as Shift-JIS converted from
// their UTF-16 form, never as UTF-8, and the console shows UTF-16; so no text
// the user gives is taken for UTF-8 here.
bool systemTextIsUtf8() { return false; }

SjisConverter sjisConverterOpen(SjisDirection direction) {
  return direction == SjisDirection::fromUtf8 ? &fromUtf8Tag : &toUtf8Tag;
}

void sjisConverterClose(SjisConverter) {}

SjisStop sjisConvert(SjisConverter converter, const char* in, std::size_t size, char* out,
                     std::size_t room, std::size_t* taken, std::size_t* stored) {
  const bool fromUtf8 = converter == &fromUtf8Tag;
  std::size_t at = 0;
  std::size_t put = 0;
  SjisStop stop = SjisStop::done;
  while (at < size) {
    const auto lead = static_cast<unsigned char>(in[at]);
    if (lead < 0x80) {
      // ASCII is the same in both.
      if (put == room) {
        stop = SjisStop::full;
        break;
      }
      out[put++] = static_cast<char>(lead);
      ++at;
      continue;
    }
    // Windows gives the single bytes 0x80, 0xA0 and 0xFD to 0xFF characters
    // of compatibility; in Shift-JIS they are none, as for the other hosts.
    if (!fromUtf8 && (lead == 0x80 || lead == 0xA0 || lead >= 0xFD)) {
      stop = SjisStop::noCharacter;
      break;
    }
    std::size_t length = fromUtf8 ? utf8Length(lead) : (isLeadByte(lead) ? 2 : 1);
    if (at + length > size) {
      stop = SjisStop::noCharacter;  // cut by the end
      break;
    }
    const int got = fromUtf8 ? convertCharacter(CP_UTF8, kShiftJisCodePage, in + at,
                                                static_cast<int>(length), out + put,
                                                static_cast<int>(room - put))
                             : convertCharacter(kShiftJisCodePage, CP_UTF8, in + at,
                                                static_cast<int>(length), out + put,
                                                static_cast<int>(room - put));
    if (got < 0) {
      stop = SjisStop::noCharacter;
      break;
    }
    if (got == 0) {
      stop = SjisStop::full;
      break;
    }
    put += static_cast<std::size_t>(got);
    at += length;
  }
  *taken = at;
  *stored = put;
  return stop;
}
