// Text encodings of the system around the program: whether the user's locale
// shows UTF-8, and conversion between UTF-8 and Shift-JIS (code page 932) with
// the system's own converter.
#pragma once

#include <string>
#include <string_view>

// True when the character set of the locale that LC_ALL, LC_CTYPE and LANG
// name is UTF-8. The locale is read once; the program's own locale stays "C",
// so that no byte handling elsewhere depends on it.
bool localeIsUtf8();

// Converts UTF-8 text to Shift-JIS (CP932) with the system's converter (iconv;
// on Windows MultiByteToWideChar/WideCharToMultiByte with code page 932),
// folding the characters that tools map two ways (U+301C/U+FF5E,
// U+2212/U+FF0D, U+2016/U+2225, U+00A2 U+00A3 U+00AC and their full-width
// forms, U+2014/U+2015) to their one Shift-JIS code.
enum class TextConversion { ok, invalid, unmappable };
// ok: sjis holds the whole text. invalid: utf8 is not valid UTF-8 (an overlong
// form, a surrogate, a value past U+10FFFF or a cut sequence). unmappable: a
// character has no Shift-JIS form. In both failures sjis is left empty.
TextConversion utf8ToSjis(std::string_view utf8, std::string& sjis);

// Converts Shift-JIS (CP932) bytes to UTF-8; a byte or pair with no character
// becomes U+FFFD.
std::string sjisToUtf8(std::string_view sjis);
