// Full-width to half-width conversion of one two-byte Shift-JIS character,
// rewritten in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sjis_bytes.h"

// The conversion tables, constant data (at the end of this header). A
// two-byte character is held as its code, lead byte * 256 + second byte (Ａ is
// 0x8260); the glyphs in the comments are for reading only, the codes decide.
//
// FullWidthTable[i] becomes the one byte HalfWidthTable[i]; an entry of
// VoicedKatakanaTable becomes code + 0x695F, one of OtherKatakanaTable
// code + 0x695E; SymbolTable[i] becomes the device code SymbolCodeTable[i].
// No code occurs in two tables.

// The set-up step of the converter. Its lookup is constant data that the
// compiler builds, so there is nothing left to do at run time: the step stays
// so that a run reads as the design describes it, and calling it (or not)
// changes nothing.
void initHalfWidthTables();

// The filler byte: what a one-byte result leaves in place of its second
// byte, and the mark of a broken pair. The normaliser drops it.
inline constexpr unsigned char kHalfWidthFiller = 0x01;

// The lead bytes under which some character changes: 0x81-0x83 and 0xFA.
// Under every other lead byte every pair stays as it is.
constexpr bool isChangingLead(unsigned byte) {
  return (byte >= 0x81u && byte <= 0x83u) || byte == 0xFAu;
}

// The result of a lead byte and a valid second byte, by the rules in their
// order (the first that applies decides): 0 when the pair stays unchanged,
// else the new pair, high byte first: a one-byte result has the filler byte
// as its low byte, the full-width space under noHalfWidth is 0x2020. This is
// the one statement of the conversion; the lookup behind toHalfWidth and the
// normaliser's tables are built from it by the compiler.
constexpr std::uint16_t halfWidthCell(bool noHalfWidth, unsigned lead, unsigned trail);

namespace halfwidth_detail {

// The part of toHalfWidth behind its inline test; not to be called directly.
void convertPair(unsigned char* line, std::size_t pos, bool noHalfWidth);

}  // namespace halfwidth_detail

// line[pos] is a lead byte (0x81-0x9F or 0xE0-0xFC) and line[pos + 1] exists
// (it may be the line's terminator). Leaves the two bytes in one of five
// states: unchanged; a one-byte result at pos and the filler byte 0x01 at
// pos + 1; a two-byte device code (lead 0xEB, 0xEC or 0xFC); a broken pair
// (0x01 at pos, pos + 1 untouched) when line[pos + 1] is no valid second byte;
// or, with noHalfWidth, two spaces for the full-width space. Touches no other
// byte. Any other byte at pos is never converted, but it too is marked as a
// broken pair when line[pos + 1] is no valid second byte.
//
// Only the lead bytes 0x81-0x83 and 0xFA hold characters that change, so a
// kanji costs one inline test; everything else costs one table lookup.
inline void toHalfWidth(unsigned char* line, std::size_t pos, bool noHalfWidth) {
  const unsigned lead = line[pos];
  if (lead >= 0x84u && !isChangingLead(lead) && isSecondByte(line[pos + 1])) {
    return;
  }
  halfwidth_detail::convertPair(line, pos, noHalfWidth);
}

// The tables.

// Characters with a one-byte form: ASCII symbols (two of them, ＂ and ＇,
// from the vendor extension area under 0xFA), katakana and the punctuation
// of JIS X 0201.
inline constexpr std::array<std::uint16_t, 97> FullWidthTable = {
    0x8140, 0x8149, 0xFA57, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195,  // 　 ！ ＂ ” ＃ ＄ ％ ＆
    0xFA56, 0x8169, 0x816A, 0x8181, 0x817C, 0x8160, 0x814F, 0x8162,  // ＇ （ ） ＝ － ～ ＾ ｜
    0x818F, 0x814D, 0x8197, 0x816F, 0x816D, 0x817B, 0x8147, 0x8196,  // ￥ ｀ ＠ ｛ ［ ＋ ； ＊
    0x8146, 0x8170, 0x816E, 0x8183, 0x8143, 0x8184, 0x8144, 0x8148,  // ： ｝ ］ ＜ ， ＞ ． ？
    0x815E, 0x8151, 0x8341, 0x8340, 0x8343, 0x8342, 0x8345, 0x8344,  // ／ ＿ ア ァ イ ィ ウ ゥ
    0x8347, 0x8346, 0x8349, 0x8348, 0x834A, 0x834C, 0x834E, 0x8350,  // エ ェ オ ォ カ キ ク ケ
    0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360,  // コ サ シ ス セ ソ タ チ
    0x8363, 0x8362, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // ツ ッ テ ト ナ ニ ヌ ネ
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // ノ ハ ヒ フ ヘ ホ マ ミ
    0x8380, 0x8381, 0x8382, 0x8384, 0x8383, 0x8386, 0x8385, 0x8388,  // ム メ モ ヤ ャ ユ ュ ヨ
    0x8387, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8392,  // ョ ラ リ ル レ ロ ワ ヲ
    0x8393, 0x815B, 0x814A, 0x814B, 0x8175, 0x8176, 0x8141, 0x8142,  // ン ー ゛ ゜ 「 」 、 。
    0x8145,  // ・
};

// The one-byte form of each entry of FullWidthTable, at the same index.
inline constexpr std::array<std::uint8_t, 97> HalfWidthTable = {
    0x20, 0x21, 0x22, 0x22, 0x23, 0x24, 0x25, 0x26,  // 　 ！ ＂ ” ＃ ＄ ％ ＆
    0x27, 0x28, 0x29, 0x3D, 0x2D, 0x7E, 0x5E, 0x7C,  // ＇ （ ） ＝ － ～ ＾ ｜
    0x5C, 0x60, 0x40, 0x7B, 0x5B, 0x2B, 0x3B, 0x2A,  // ￥ ｀ ＠ ｛ ［ ＋ ； ＊
    0x3A, 0x7D, 0x5D, 0x3C, 0x2C, 0x3E, 0x2E, 0x3F,  // ： ｝ ］ ＜ ， ＞ ． ？
    0x2F, 0x5F, 0xB1, 0xA7, 0xB2, 0xA8, 0xB3, 0xA9,  // ／ ＿ ア ァ イ ィ ウ ゥ
    0xB4, 0xAA, 0xB5, 0xAB, 0xB6, 0xB7, 0xB8, 0xB9,  // エ ェ オ ォ カ キ ク ケ
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1,  // コ サ シ ス セ ソ タ チ
    0xC2, 0xAF, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,  // ツ ッ テ ト ナ ニ ヌ ネ
    0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,  // ノ ハ ヒ フ ヘ ホ マ ミ
    0xD1, 0xD2, 0xD3, 0xD4, 0xAC, 0xD5, 0xAD, 0xD6,  // ム メ モ ヤ ャ ユ ュ ヨ
    0xAE, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xA6,  // ョ ラ リ ル レ ロ ワ ヲ
    0xDD, 0xB0, 0xDE, 0xDF, 0xA2, 0xA3, 0xA4, 0xA1,  // ン ー ゛ ゜ 「 」 、 。
    0xA5,  // ・
};

// Voiced and semi-voiced katakana; each becomes its code + 0x695F.
inline constexpr std::array<std::uint16_t, 25> VoicedKatakanaTable = {
    0x834B, 0x834D, 0x834F, 0x8351, 0x8353,  // ガ ギ グ ゲ ゴ
    0x8355, 0x8357, 0x8359, 0x835B, 0x835D,  // ザ ジ ズ ゼ ゾ
    0x835F, 0x8361, 0x8364, 0x8366, 0x8368,  // ダ ヂ ヅ デ ド
    0x836F, 0x8372, 0x8375, 0x8378, 0x837B,  // バ ビ ブ ベ ボ
    0x8370, 0x8373, 0x8376, 0x8379, 0x837C,  // パ ピ プ ペ ポ
};

// The katakana that have neither a one-byte form nor a voiced mark; each
// becomes its code + 0x695E.
inline constexpr std::array<std::uint16_t, 6> OtherKatakanaTable = {
    0x838E, 0x8390, 0x8391, 0x8394, 0x8395, 0x8396,  // ヮ ヰ ヱ ヴ ヵ ヶ
};

// Symbols that the device shows under codes of its own.
inline constexpr std::array<std::uint16_t, 24> SymbolTable = {
    0x8152, 0x8153, 0x8154, 0x8155, 0x81A7, 0x8156, 0x8157, 0x8158,  // ヽ ヾ ゝ ゞ 〒 〃 仝 々
    0x8173, 0x8174, 0x817D, 0x817E, 0x8180, 0x8185, 0x8186, 0x8191,  // 《 》 ± × ÷ ≦ ≧ ￠
    0x8192, 0x8198, 0x819E, 0x81A6, 0x81A8, 0x81A9, 0x81DF, 0x81E3,  // ￡ § ◇ ※ → ← ≡ √
};

// The device code of each entry of SymbolTable, at the same index.
inline constexpr std::array<std::uint16_t, 24> SymbolCodeTable = {
    0xEBDA, 0xEBDB, 0xEBDC, 0xEBDD, 0xEBF9, 0xEBFA, 0xEBFB, 0xEBFC,  // ヽ ヾ ゝ ゞ 〒 〃 仝 々
    0xFCAE, 0xFCAF, 0xFCF1, 0xFCDA, 0xFCF6, 0xFCF3, 0xFCF2, 0xFC9B,  // 《 》 ± × ÷ ≦ ≧ ￠
    0xFC9C, 0xFCDB, 0xFCDF, 0xEBD9, 0xFCDD, 0xFCDE, 0xFCF0, 0xFCFB,  // ￡ § ◇ ※ → ← ≡ √
};

constexpr std::uint16_t halfWidthCell(bool noHalfWidth, unsigned lead, unsigned trail) {
  constexpr std::uint16_t kSpacePair = 0x2020;
  const unsigned code = lead << 8 | trail;
  const auto oneByte = [](unsigned byte) {
    return static_cast<std::uint16_t>(byte << 8 | kHalfWidthFiller);
  };
  const auto twoByte = [](unsigned result) { return static_cast<std::uint16_t>(result); };
  if (!isSecondByte(trail)) return 0;
  // With /n only the full-width space changes.
  if (noHalfWidth) return code == 0x8140 ? kSpacePair : 0;
  // The kanji 0x8440-0xEAA2 stay. Then letters, digits and hiragana (0x7F
  // is skipped under 0xEC, hence the two hiragana addends).
  if (code >= 0x8440 && code <= 0xEAA2) return 0;
  if (code >= 0x8260 && code <= 0x8279) return oneByte(trail - 0x1F);  // Ａ-Ｚ
  if (code >= 0x8281 && code <= 0x829A) return oneByte(trail - 0x20);  // ａ-ｚ
  if (code >= 0x824F && code <= 0x8258) return oneByte(trail - 0x1F);  // ０-９
  if (code >= 0x829F && code <= 0x82DD) return twoByte(code + 0x69A1);  // ぁ-み
  if (code >= 0x82DE && code <= 0x82F1) return twoByte(code + 0x69A2);  // む-ん
  for (std::size_t i = 0; i < FullWidthTable.size(); ++i) {
    if (FullWidthTable[i] == code) return oneByte(HalfWidthTable[i]);
  }
  for (const std::uint16_t entry : VoicedKatakanaTable) {
    if (entry == code) return twoByte(code + 0x695F);
  }
  for (const std::uint16_t entry : OtherKatakanaTable) {
    if (entry == code) return twoByte(code + 0x695E);
  }
  for (std::size_t i = 0; i < SymbolTable.size(); ++i) {
    if (SymbolTable[i] == code) return twoByte(SymbolCodeTable[i]);
  }
  return 0;
}
