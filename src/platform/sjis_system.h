// The host's own converter from UTF-8 to Shift-JIS (CP932) and back, and its
// answer whether the user reads UTF-8: what the text encoding functions of
// platform/encoding.h build on. iconv and the locale on POSIX hosts;
// WideCharToMultiByte and MultiByteToWideChar with code page 932, and the
// console's code page, on Windows. Used only inside src/platform.
#pragma once

#include <cstddef>

// True when the user's text is UTF-8: the character set of the locale that
// LC_ALL, LC_CTYPE and LANG name (POSIX; the program's own locale stays
// "C"), or a console output code page of 65001 (Windows). Asks once.
bool systemTextIsUtf8();

// A converter of one direction; kNoSjisConverter when the system has none.
using SjisConverter = void*;
inline const SjisConverter kNoSjisConverter = nullptr;

enum class SjisDirection { fromUtf8, toUtf8 };

SjisConverter sjisConverterOpen(SjisDirection direction);
void sjisConverterClose(SjisConverter converter);

// Why sjisConvert stopped: every byte was taken, the output is full, or the
// bytes at *taken have no character in the other encoding (a character
// without a Shift-JIS form; Shift-JIS bytes that are no character).
enum class SjisStop { done, full, noCharacter };

// Converts in[0, size) into out (room bytes), whole characters only. A UTF-8
// input must be valid. Sets *taken to the input bytes converted and *stored
// to the bytes written.
SjisStop sjisConvert(SjisConverter converter, const char* in, std::size_t size, char* out,
                     std::size_t room, std::size_t* taken, std::size_t* stored);
