// Text encodings of the system around the program: whether the user's locale
// shows UTF-8, and conversion between UTF-8 and Shift-JIS (code page 932) with
// the system's own converter.
#pragma once

#include <cstddef>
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

// The character of such a two-way pair that CP932 gives its one code (U+FF5E
// for U+301C, ...); any other character as it is.
char32_t foldTwoWay(char32_t c);

// Converts Shift-JIS (CP932) bytes to UTF-8; a byte or pair with no character
// becomes U+FFFD. ASCII text is taken as it is; the system's converter is
// opened at the first other text and kept for the run, so one thread calls
// this.
std::string sjisToUtf8(std::string_view sjis);

// sjisToUtf8(sjis) appended to utf8, in the memory utf8 already has: for
// callers that convert text after text.
void appendSjisAsUtf8(std::string_view sjis, std::string& utf8);

// Input files in Unicode. A log or control file written in UTF-8 or UTF-16 is
// read as Shift-JIS (CP932): converted with the system's converter as it is
// read, in pieces of any size, with the two-way characters folded as above.

// What a text file is written in.
enum class InputEncoding { shiftJis, utf8, utf16le, utf16be };

// What a file is written in, as its first bytes[0, size) show: the first
// block of the file, or the whole file when it is shorter. A UTF-8 byte-order
// mark (EF BB BF) means UTF-8, a UTF-16 one (FF FE or FE FF) UTF-16 in that
// byte order. Otherwise bytes that are valid UTF-8 (a sequence cut by their
// end is valid so far) and hold at least one whole multi-byte sequence are
// UTF-8. Anything else is Shift-JIS: Shift-JIS text with two-byte characters
// is practically never valid UTF-8.
InputEncoding detectInputEncoding(const unsigned char* bytes, std::size_t size);

// A decoder of one file's UTF-8 or UTF-16 text; -1 is none. The decoders are
// a table of kInputDecoders; each may be used by one thread at a time.
using InputDecoder = int;
inline constexpr int kInputDecoders = 10;

// The output room that inputDecode needs to make progress.
inline constexpr std::size_t kInputDecodeMinRoom = 16;

// Starts a decoder for text in encoding (utf8, utf16le or utf16be). Returns
// -1 when all are in use or its memory cannot be had.
InputDecoder inputDecoderOpen(InputEncoding encoding);

// Ends a decoder; its slot keeps the system's converter for the next
// decoder it serves. -1 or a decoder not in use: no-op.
void inputDecoderClose(InputDecoder decoder);

// Converts the next piece of the text, in[0, size), into Shift-JIS at out
// (room bytes, at least kInputDecodeMinRoom): takes as much of it as surely
// fits, sets *used to the bytes taken and returns the bytes stored. A
// sequence cut by the end of the piece is kept for the next call; last says
// that no piece follows, and a call with last that takes the whole piece
// leaves nothing behind. A character with no Shift-JIS form and an invalid or
// cut sequence each become 〓 (0x81 0xAC). U+FEFF as the first character (a
// byte-order mark) is dropped. U+001A, which ends a text file, is converted
// and ends the text: every later byte is taken and gives nothing.
std::size_t inputDecode(InputDecoder decoder, const unsigned char* in, std::size_t size, bool last,
                        unsigned char* out, std::size_t room, std::size_t* used);

// The characters the decoder has replaced by 〓 so far.
long inputDecoderReplaced(InputDecoder decoder);
