// Detection of UTF-8 and UTF-16 input files, and their decoding into
// Shift-JIS in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/platform_testing.h"

namespace {

using namespace std::string_literals;

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

InputEncoding detect(const std::string& bytes) { return detectInputEncoding(bytesOf(bytes), bytes.size()); }

// UTF-16 bytes of UTF-8 text, little or big endian.
std::string utf16(const std::u16string& text, bool littleEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += littleEndian ? std::string{low, high} : std::string{high, low};
  }
  return bytes;
}

struct Decoded {
  std::string sjis;
  long replaced = 0;
};

// Decodes bytes with one decoder, handing them over in pieces of piece
// bytes (the last piece with last), with room bytes of output per call; a
// piece the decoder does not take whole is offered again, the rest first.
Decoded decode(InputEncoding encoding, const std::string& bytes, std::size_t piece = 1 << 20,
               std::size_t room = 1 << 20) {
  const InputDecoder decoder = inputDecoderOpen(encoding);
  EXPECT_GE(decoder, 0);
  Decoded result;
  // Exactly room bytes, so that a sanitizer sees a write past them, and left
  // unfilled: the decoder's output is read only as far as it says it wrote,
  // and filling a megabyte for every short text would cost the sanitizer
  // suites far more than the decoding.
  const auto out = std::make_unique_for_overwrite<unsigned char[]>(room);
  std::size_t at = 0;
  int idleCalls = 0;
  do {
    const std::size_t size = std::min(piece, bytes.size() - at);
    const bool last = at + size == bytes.size();
    std::size_t used = 0;
    const std::size_t stored =
        inputDecode(decoder, bytesOf(bytes) + at, size, last, out.get(), room, &used);
    EXPECT_LE(used, size);
    EXPECT_LE(stored, room);
    result.sjis.append(reinterpret_cast<const char*>(out.get()), stored);
    at += used;
    idleCalls = used == 0 && stored == 0 ? idleCalls + 1 : 0;
    if (last && used == size) break;
  } while (idleCalls < 3);
  EXPECT_EQ(at, bytes.size()) << "the decoder stopped taking bytes";
  result.replaced = inputDecoderReplaced(decoder);
  inputDecoderClose(decoder);
  return result;
}

TEST(DetectInputEncoding, ByteOrderMarksThenValidUtf8WithAMultiByteSequence) {
  std::string utf8Block(59997, 'a');
  utf8Block += "\xe3\x81\x82";  // あ ends the block exactly
  const struct {
    const char* why;
    std::string bytes;
    InputEncoding encoding;
  } cases[] = {
      {"empty", "", InputEncoding::shiftJis},
      {"ASCII only", "abc\r\n\x1a", InputEncoding::shiftJis},
      {"Shift-JIS Japanese", "\x83\x8d\x83\x4f\x82\xa0\x93\xfa\x8b\x4c\r\n", InputEncoding::shiftJis},
      {"Shift-JIS half-width katakana", "\xb1\xb2\xb3 \xc3\xbd\xc4\r\n", InputEncoding::shiftJis},
      {"UTF-8 Japanese", "ログ\r\n", InputEncoding::utf8},
      {"UTF-8 that the block's end cuts in the middle of あ", "ログ\xe3\x81", InputEncoding::utf8},
      {"a cut sequence alone is no multi-byte sequence", "abc\xe3\x81", InputEncoding::shiftJis},
      {"a multi-byte sequence that ends the block", utf8Block, InputEncoding::utf8},
      {"one invalid byte after UTF-8", "ログ\x82\xa0", InputEncoding::shiftJis},
      {"overlong form", "\xc0\xaf", InputEncoding::shiftJis},
      {"UTF-8 surrogate", "\xed\xa0\x80", InputEncoding::shiftJis},
      {"a cut sequence that is already invalid", "ab\xe0\x80", InputEncoding::shiftJis},
      {"UTF-8 byte-order mark alone", "\xef\xbb\xbf", InputEncoding::utf8},
      {"UTF-8 byte-order mark before invalid bytes", "\xef\xbb\xbf\x82\xa0", InputEncoding::utf8},
      {"UTF-16LE byte-order mark", "\xff\xfe" "a\0"s, InputEncoding::utf16le},
      {"UTF-16BE byte-order mark alone", "\xfe\xff", InputEncoding::utf16be},
      {"UTF-16 without a byte-order mark", "a\0b\0"s, InputEncoding::shiftJis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(detect(c.bytes), c.encoding);
  }
}

// Runs fn once on every path of the byte loops this processor has.
template <typename Fn>
void onEveryVectorPath(Fn fn) {
  for (int path = 0; path < kVectorPaths; ++path) {
    const auto vectorPath = static_cast<VectorPath>(path);
    if (!useVectorPath(vectorPath)) continue;
    SCOPED_TRACE(vectorPathName(vectorPath));
    fn();
  }
  useBestVectorPath();
}

TEST(DetectInputEncoding, LooksAtEveryByteBehindARunOfAscii) {
  // Runs are passed in words and groups of 64 and 256 bytes.
  onEveryVectorPath([] {
    for (std::size_t offset = 0; offset < 600; ++offset) {
      SCOPED_TRACE("after " + std::to_string(offset) + " ASCII bytes");
      const std::string ascii(offset, 'a');
      EXPECT_EQ(detect(ascii + "\x82\xa0" + std::string(20, 'b')), InputEncoding::shiftJis);
      EXPECT_EQ(detect(ascii + "あ" + std::string(20, 'b')), InputEncoding::utf8);
      EXPECT_EQ(detect(ascii + "あ" + std::string(offset, 'b') + "\x82"), InputEncoding::shiftJis);
    }
  });
}

TEST(DetectInputEncoding, ExampleLogIsShiftJis) {
  std::FILE* file = std::fopen(KANVEX_SOURCE_DIR "/examples/sample.log", "rb");
  ASSERT_NE(file, nullptr);
  std::string bytes(60000, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  EXPECT_EQ(detect(bytes), InputEncoding::shiftJis);
}

TEST(InputDecode, ConvertsFoldsAndReplaces) {
  // Every ASCII byte but U+001A, three times over: a run long enough to
  // pass the converter by, and in pieces a byte at a time through it.
  std::string ascii;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 0x80; ++byte) {
      if (byte != 0x1a) ascii.push_back(static_cast<char>(byte));
    }
  }
  const struct {
    const char* why;
    InputEncoding encoding;
    std::string bytes;
    std::string sjis;
    long replaced;
  } cases[] = {
      {"ASCII with CR LF and a zero byte", InputEncoding::utf8, "a\0~\\\r\n"s, "a\0~\\\r\n"s, 0},
      {"every ASCII byte is itself", InputEncoding::utf8, ascii, ascii, 0},
      {"Japanese and half-width katakana", InputEncoding::utf8, "ログあ日ｱ",
       "\x83\x8d\x83\x4f\x82\xa0\x93\xfa\xb1", 0},
      {"both forms of the two-way characters", InputEncoding::utf8,
       "\u301C\uFF5E\u2212\uFF0D\u2016\u2225\u00A2\uFFE0\u00A3\uFFE1\u00AC\uFFE2\u2014\u2015",
       "\x81\x60\x81\x60\x81\x7c\x81\x7c\x81\x61\x81\x61\x81\x91\x81\x91\x81\x92\x81\x92"
       "\x81\xca\x81\xca\x81\x5c\x81\x5c",
       0},
      {"the byte-order mark is dropped", InputEncoding::utf8, "\xef\xbb\xbf" "a", "a", 0},
      {"a byte-order mark alone is no text", InputEncoding::utf8, "\xef\xbb\xbf", "", 0},
      {"a UTF-16 byte-order mark alone is no text", InputEncoding::utf16be, "\xfe\xff", "", 0},
      {"only the first U+FEFF is a byte-order mark", InputEncoding::utf8,
       "\xef\xbb\xbf\xef\xbb\xbf", "\x81\xac", 1},
      {"U+FEFF after a character is no mark", InputEncoding::utf8, "a\xef\xbb\xbf", "a\x81\xac", 1},
      {"a genuine 〓 is not counted", InputEncoding::utf8, "〓", "\x81\xac", 0},
      {"emoji and hangul have no Shift-JIS form", InputEncoding::utf8, "a\U0001F600한b",
       "a\x81\xac\x81\xac" "b", 2},
      {"a character without a form, again and again", InputEncoding::utf8,
       "한한한a한\U0001F600\U0001F600한",
       "\x81\xac\x81\xac\x81\xac" "a\x81\xac\x81\xac\x81\xac\x81\xac", 7},
      {"Shift-JIS bytes are invalid, one 〓 each", InputEncoding::utf8, "\x82\xa0",
       "\x81\xac\x81\xac", 2},
      {"a run of bytes that begin no character, behind staged text", InputEncoding::utf8,
       "aあ\x80\xbf\xc0\xc1\xf5\xff" "b\xc1",
       "a\x82\xa0\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac" "b\x81\xac", 7},
      {"a start cut by a byte that cannot follow is one 〓", InputEncoding::utf8, "\xe3\x81" "a",
       "\x81\xac" "a", 1},
      {"overlong forms and surrogates: no byte can begin a character", InputEncoding::utf8,
       "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80",
       "\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac\x81\xac", 8},
      {"a cut sequence at the end of the text", InputEncoding::utf8, "a\xf0\x9f\x98",
       "a\x81\xac", 1},
      {"U+001A ends the text", InputEncoding::utf8, "a\x1a\x82\xa0", "a\x1a", 0},
      {"UTF-16LE with its mark", InputEncoding::utf16le, utf16(u"\uFEFFaロ\u301C", true),
       "a\x83\x8d\x81\x60", 0},
      {"UTF-16BE with its mark", InputEncoding::utf16be, utf16(u"\uFEFFaロ", false),
       "a\x83\x8d", 0},
      {"UTF-16 surrogate pair is one character", InputEncoding::utf16le, utf16(u"a\U0001F600b", true),
       "a\x81\xac" "b", 1},
      {"UTF-16 lone surrogates", InputEncoding::utf16be,
       utf16(u"a", false) + "\xd8\x00\x00\x62\xdc\x00"s, "a\x81\xac" "b\x81\xac", 2},
      {"UTF-16 odd last byte", InputEncoding::utf16le, "a\0b"s, "a\x81\xac", 1},
      {"UTF-16 U+001A ends the text", InputEncoding::utf16le, utf16(u"a\x1a" "b", true), "a\x1a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Decoded whole = decode(c.encoding, c.bytes);
    EXPECT_EQ(whole.sjis, c.sjis);
    EXPECT_EQ(whole.replaced, c.replaced);
    // The same in pieces of every size, however a sequence, a surrogate pair
    // or the byte-order mark is cut, and with the least output room.
    for (std::size_t piece = 1; piece <= 5; ++piece) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Decoded split = decode(c.encoding, c.bytes, piece, kInputDecodeMinRoom);
      EXPECT_EQ(split.sjis, c.sjis);
      EXPECT_EQ(split.replaced, c.replaced);
    }
  }
}

TEST(InputDecode, EndsARunOfAsciiAtEveryPlace) {
  // The run is taken in words and groups of 64 and 256 bytes: what ends it
  // must be seen at any offset in either, with ASCII before and behind it.
  onEveryVectorPath([] {
    for (std::size_t offset = 0; offset < 600; ++offset) {
      SCOPED_TRACE("after " + std::to_string(offset + 1) + " ASCII bytes");
      const std::string ascii = "a" + std::string(offset, 'b');
      const std::string tail(73, 'c');
      const struct {
        const char* why;
        std::string bytes;
        std::string sjis;
        long replaced;
      } cases[] = {
          {"U+001A", ascii + "\x1a" + tail, ascii + "\x1a", 0},
          {"あ", ascii + "あ" + tail, ascii + "\x82\xa0" + tail, 0},
          {"an invalid byte", ascii + "\x82" + tail, ascii + "\x81\xac" + tail, 1},
          {"a byte of 0x7F or less stays", ascii + "\x7f\x19\x1b" + tail,
           ascii + "\x7f\x19\x1b" + tail, 0},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Decoded decoded = decode(InputEncoding::utf8, c.bytes);
        EXPECT_EQ(decoded.sjis, c.sjis);
        EXPECT_EQ(decoded.replaced, c.replaced);
      }
    }
  });
}

TEST(InputDecode, TakesOnlyWhatSurelyFitsTheRoom) {
  // 60000 invalid bytes give 120000 bytes: a block-sized room takes half.
  const std::string invalid(60000, '\x82');
  const InputDecoder decoder = inputDecoderOpen(InputEncoding::utf8);
  std::vector<unsigned char> out(60000);
  std::size_t used = 0;
  const std::size_t stored =
      inputDecode(decoder, bytesOf(invalid), invalid.size(), true, out.data(), out.size(), &used);
  EXPECT_GE(used, 29000u);
  EXPECT_LT(used, invalid.size());
  EXPECT_EQ(stored, 2 * used);
  inputDecoderClose(decoder);

  // A long text through a block-sized room comes out whole.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "あa\u301C\U0001F600";
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "\x82\xa0" "a\x81\x60\x81\xac";
  const Decoded decoded = decode(InputEncoding::utf8, text, 60000, 60000);
  EXPECT_EQ(decoded.sjis, expected);
  EXPECT_EQ(decoded.replaced, 20000);

  // Two-byte characters, one without a code, across every place the
  // converter's pieces may end.
  std::string greek;
  std::string greekSjis;
  for (int i = 0; i < 20000; ++i) {
    greek += "αéb";
    greekSjis += "\x83\xbf\x81\xac" "b";
  }
  const Decoded twoByte = decode(InputEncoding::utf8, greek, 60000, 60000);
  EXPECT_TRUE(twoByte.sjis == greekSjis)
      << twoByte.sjis.size() << " bytes, differing from byte "
      << std::mismatch(twoByte.sjis.begin(), twoByte.sjis.end(), greekSjis.begin(), greekSjis.end())
                 .first -
             twoByte.sjis.begin();
  EXPECT_EQ(twoByte.replaced, 20000);
}

TEST(InputDecoder, TableOfTenDecoders) {
  InputDecoder open[kInputDecoders];
  for (InputDecoder& decoder : open) {
    decoder = inputDecoderOpen(InputEncoding::utf16le);
    EXPECT_GE(decoder, 0);
  }
  EXPECT_EQ(inputDecoderOpen(InputEncoding::utf8), -1);
  // The slot's converter outlives its decoder: the last text ends in a
  // character without a code.
  std::size_t used = 0;
  unsigned char out[32];
  const std::string hangul = utf16(u"ロ한", true);
  EXPECT_EQ(inputDecode(open[3], bytesOf(hangul), hangul.size(), true, out, sizeof out, &used), 4u);
  inputDecoderClose(open[3]);
  const InputDecoder again = inputDecoderOpen(InputEncoding::utf8);
  EXPECT_EQ(again, open[3]);
  // A reopened decoder starts afresh: a mark again, no count, and nothing
  // of the last text in its converter.
  EXPECT_EQ(inputDecode(again, bytesOf("\xef\xbb\xbfzロ"), 7, true, out, sizeof out, &used), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 3), "z\x83\x8d");
  EXPECT_EQ(inputDecoderReplaced(again), 0);
  inputDecoderClose(again);
  for (const InputDecoder decoder : open) inputDecoderClose(decoder);
  inputDecoderClose(-1);
}

}  // namespace
