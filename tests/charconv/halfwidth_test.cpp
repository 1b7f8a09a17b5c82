#include "charconv/halfwidth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kFiller = 0x01;

// The conversion read step by step: each rule tried in order, the first that
// applies decides, the tables searched entry by entry on both bytes. Slow and
// plain on purpose, to check the lookup that toHalfWidth uses.
void referenceToHalfWidth(unsigned char* line, std::size_t pos, bool noHalfWidth) {
  const unsigned lead = line[pos];
  const unsigned trail = line[pos + 1];
  const unsigned code = lead * 256 + trail;
  const auto putOneByte = [&](unsigned byte) {
    line[pos] = static_cast<unsigned char>(byte);
    line[pos + 1] = kFiller;
  };
  const auto putTwoByte = [&](unsigned result) {
    result &= 0xFFFF;
    line[pos] = static_cast<unsigned char>(result >> 8);
    line[pos + 1] = static_cast<unsigned char>(result & 0xFF);
  };
  const auto matches = [&](std::uint16_t entry) {
    return (entry >> 8) == lead && (entry & 0xFF) == trail;
  };

  if (trail < 0x40 || trail == 0x7F || trail > 0xFC) {
    line[pos] = kFiller;
    return;
  }
  if (noHalfWidth) {
    if (code == 0x8140) {
      line[pos] = ' ';
      line[pos + 1] = ' ';
    }
    return;
  }
  if (code >= 0x8440 && code <= 0xEAA2) return;
  if (code >= 0x8260 && code <= 0x8279) return putOneByte(trail - 0x1F);
  if (code >= 0x8281 && code <= 0x829A) return putOneByte(trail - 0x20);
  if (code >= 0x824F && code <= 0x8258) return putOneByte(trail - 0x1F);
  if (code >= 0x829F && code <= 0x82DD) return putTwoByte(code + 0x69A1);
  if (code >= 0x82DE && code <= 0x82F1) return putTwoByte(code + 0x69A2);
  for (std::size_t i = 0; i < FullWidthTable.size(); ++i) {
    if (matches(FullWidthTable[i])) return putOneByte(HalfWidthTable[i]);
  }
  for (const std::uint16_t entry : VoicedKatakanaTable) {
    if (matches(entry)) return putTwoByte(code + 0x695F);
  }
  for (const std::uint16_t entry : OtherKatakanaTable) {
    if (matches(entry)) return putTwoByte(code + 0x695E);
  }
  for (std::size_t i = 0; i < SymbolTable.size(); ++i) {
    if (matches(SymbolTable[i])) return putTwoByte(SymbolCodeTable[i]);
  }
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    text += cell;
  }
  return text;
}

// The expected pair for a one-byte result: the byte, then the filler byte.
constexpr std::uint16_t oneByte(unsigned byte) { return static_cast<std::uint16_t>(byte << 8 | kFiller); }

// A pair given as a 16-bit value, first byte high, and what it must become.
struct PairCase {
  const char* label;
  std::uint16_t input;
  std::uint16_t expected;
};

class ToHalfWidth : public ::testing::Test {
 protected:

  // Converts the pair inside a line that has a guard byte on each side and
  // checks that the guards stay; returns the two bytes as a 16-bit value.
  static std::uint16_t convert(std::uint16_t pair, bool noHalfWidth) {
    unsigned char line[4] = {0x5A, static_cast<unsigned char>(pair >> 8),
                             static_cast<unsigned char>(pair & 0xFF), 0xA5};
    toHalfWidth(line, 1, noHalfWidth);
    EXPECT_EQ(line[0], 0x5A) << "byte before the pair touched";
    EXPECT_EQ(line[3], 0xA5) << "byte after the pair touched";
    return static_cast<std::uint16_t>(line[1] << 8 | line[2]);
  }

  static void expectAll(const std::vector<PairCase>& cases, bool noHalfWidth) {
    for (const PairCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.label << " 0x" << std::hex << c.input
                                      << (noHalfWidth ? " with /n" : ""));
      const std::uint16_t actual = convert(c.input, noHalfWidth);
      EXPECT_EQ(actual, c.expected) << std::hex << "got 0x" << actual << ", want 0x" << c.expected;
    }
  }
};

// Every first byte with every second byte, with and without /n, against the
// step-by-step reading; also checks that the caller can go on classifying the
// byte at pos: it is no lead byte, or a lead byte with a valid second byte.
TEST_F(ToHalfWidth, AgreesWithStepByStepReadingOnEveryPair) {
  int mismatches = 0;
  for (const bool noHalfWidth : {false, true}) {
    for (unsigned lead = 0; lead < 256; ++lead) {
      for (unsigned trail = 0; trail < 256; ++trail) {
        unsigned char actual[4] = {0x5A, static_cast<unsigned char>(lead),
                                   static_cast<unsigned char>(trail), 0xA5};
        unsigned char expected[4];
        std::memcpy(expected, actual, sizeof actual);
        toHalfWidth(actual, 1, noHalfWidth);
        referenceToHalfWidth(expected, 1, noHalfWidth);
        const bool classifiable = !isLeadByte(actual[1]) || isSecondByte(actual[2]);
        if ((std::memcmp(actual, expected, sizeof actual) != 0 || !classifiable) &&
            ++mismatches <= 20) {
          const unsigned char input[2] = {static_cast<unsigned char>(lead),
                                          static_cast<unsigned char>(trail)};
          ADD_FAILURE() << "input " << hex(input, 2) << (noHalfWidth ? "with /n" : "")
                        << ": got " << hex(actual, 4) << "want " << hex(expected, 4);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Each entry of the four searched tables with the result written out by hand,
// so that a wrong value in a table or a wrong addend shows here.
TEST_F(ToHalfWidth, ConvertsEveryTableEntry) {
  const std::vector<PairCase> cases = {
    // FullWidthTable: the one-byte form, then the filler byte.
    {"　", 0x8140, oneByte(0x20)}, {"！", 0x8149, oneByte(0x21)}, {"＂", 0xFA57, oneByte(0x22)}, {"”", 0x8168, oneByte(0x22)},
    {"＃", 0x8194, oneByte(0x23)}, {"＄", 0x8190, oneByte(0x24)}, {"％", 0x8193, oneByte(0x25)}, {"＆", 0x8195, oneByte(0x26)},
    {"＇", 0xFA56, oneByte(0x27)}, {"（", 0x8169, oneByte(0x28)}, {"）", 0x816A, oneByte(0x29)}, {"＝", 0x8181, oneByte(0x3D)},
    {"－", 0x817C, oneByte(0x2D)}, {"～", 0x8160, oneByte(0x7E)}, {"＾", 0x814F, oneByte(0x5E)}, {"｜", 0x8162, oneByte(0x7C)},
    {"￥", 0x818F, oneByte(0x5C)}, {"｀", 0x814D, oneByte(0x60)}, {"＠", 0x8197, oneByte(0x40)}, {"｛", 0x816F, oneByte(0x7B)},
    {"［", 0x816D, oneByte(0x5B)}, {"＋", 0x817B, oneByte(0x2B)}, {"；", 0x8147, oneByte(0x3B)}, {"＊", 0x8196, oneByte(0x2A)},
    {"：", 0x8146, oneByte(0x3A)}, {"｝", 0x8170, oneByte(0x7D)}, {"］", 0x816E, oneByte(0x5D)}, {"＜", 0x8183, oneByte(0x3C)},
    {"，", 0x8143, oneByte(0x2C)}, {"＞", 0x8184, oneByte(0x3E)}, {"．", 0x8144, oneByte(0x2E)}, {"？", 0x8148, oneByte(0x3F)},
    {"／", 0x815E, oneByte(0x2F)}, {"＿", 0x8151, oneByte(0x5F)}, {"ア", 0x8341, oneByte(0xB1)}, {"ァ", 0x8340, oneByte(0xA7)},
    {"イ", 0x8343, oneByte(0xB2)}, {"ィ", 0x8342, oneByte(0xA8)}, {"ウ", 0x8345, oneByte(0xB3)}, {"ゥ", 0x8344, oneByte(0xA9)},
    {"エ", 0x8347, oneByte(0xB4)}, {"ェ", 0x8346, oneByte(0xAA)}, {"オ", 0x8349, oneByte(0xB5)}, {"ォ", 0x8348, oneByte(0xAB)},
    {"カ", 0x834A, oneByte(0xB6)}, {"キ", 0x834C, oneByte(0xB7)}, {"ク", 0x834E, oneByte(0xB8)}, {"ケ", 0x8350, oneByte(0xB9)},
    {"コ", 0x8352, oneByte(0xBA)}, {"サ", 0x8354, oneByte(0xBB)}, {"シ", 0x8356, oneByte(0xBC)}, {"ス", 0x8358, oneByte(0xBD)},
    {"セ", 0x835A, oneByte(0xBE)}, {"ソ", 0x835C, oneByte(0xBF)}, {"タ", 0x835E, oneByte(0xC0)}, {"チ", 0x8360, oneByte(0xC1)},
    {"ツ", 0x8363, oneByte(0xC2)}, {"ッ", 0x8362, oneByte(0xAF)}, {"テ", 0x8365, oneByte(0xC3)}, {"ト", 0x8367, oneByte(0xC4)},
    {"ナ", 0x8369, oneByte(0xC5)}, {"ニ", 0x836A, oneByte(0xC6)}, {"ヌ", 0x836B, oneByte(0xC7)}, {"ネ", 0x836C, oneByte(0xC8)},
    {"ノ", 0x836D, oneByte(0xC9)}, {"ハ", 0x836E, oneByte(0xCA)}, {"ヒ", 0x8371, oneByte(0xCB)}, {"フ", 0x8374, oneByte(0xCC)},
    {"ヘ", 0x8377, oneByte(0xCD)}, {"ホ", 0x837A, oneByte(0xCE)}, {"マ", 0x837D, oneByte(0xCF)}, {"ミ", 0x837E, oneByte(0xD0)},
    {"ム", 0x8380, oneByte(0xD1)}, {"メ", 0x8381, oneByte(0xD2)}, {"モ", 0x8382, oneByte(0xD3)}, {"ヤ", 0x8384, oneByte(0xD4)},
    {"ャ", 0x8383, oneByte(0xAC)}, {"ユ", 0x8386, oneByte(0xD5)}, {"ュ", 0x8385, oneByte(0xAD)}, {"ヨ", 0x8388, oneByte(0xD6)},
    {"ョ", 0x8387, oneByte(0xAE)}, {"ラ", 0x8389, oneByte(0xD7)}, {"リ", 0x838A, oneByte(0xD8)}, {"ル", 0x838B, oneByte(0xD9)},
    {"レ", 0x838C, oneByte(0xDA)}, {"ロ", 0x838D, oneByte(0xDB)}, {"ワ", 0x838F, oneByte(0xDC)}, {"ヲ", 0x8392, oneByte(0xA6)},
    {"ン", 0x8393, oneByte(0xDD)}, {"ー", 0x815B, oneByte(0xB0)}, {"゛", 0x814A, oneByte(0xDE)}, {"゜", 0x814B, oneByte(0xDF)},
    {"「", 0x8175, oneByte(0xA2)}, {"」", 0x8176, oneByte(0xA3)}, {"、", 0x8141, oneByte(0xA4)}, {"。", 0x8142, oneByte(0xA1)},
    {"・", 0x8145, oneByte(0xA5)},
    // VoicedKatakanaTable: code + 0x695F.
    {"ガ", 0x834B, 0xECAA}, {"ギ", 0x834D, 0xECAC}, {"グ", 0x834F, 0xECAE}, {"ゲ", 0x8351, 0xECB0},
    {"ゴ", 0x8353, 0xECB2}, {"ザ", 0x8355, 0xECB4}, {"ジ", 0x8357, 0xECB6}, {"ズ", 0x8359, 0xECB8},
    {"ゼ", 0x835B, 0xECBA}, {"ゾ", 0x835D, 0xECBC}, {"ダ", 0x835F, 0xECBE}, {"ヂ", 0x8361, 0xECC0},
    {"ヅ", 0x8364, 0xECC3}, {"デ", 0x8366, 0xECC5}, {"ド", 0x8368, 0xECC7}, {"バ", 0x836F, 0xECCE},
    {"ビ", 0x8372, 0xECD1}, {"ブ", 0x8375, 0xECD4}, {"ベ", 0x8378, 0xECD7}, {"ボ", 0x837B, 0xECDA},
    {"パ", 0x8370, 0xECCF}, {"ピ", 0x8373, 0xECD2}, {"プ", 0x8376, 0xECD5}, {"ペ", 0x8379, 0xECD8},
    {"ポ", 0x837C, 0xECDB},
    // OtherKatakanaTable: code + 0x695E.
    {"ヮ", 0x838E, 0xECEC}, {"ヰ", 0x8390, 0xECEE}, {"ヱ", 0x8391, 0xECEF}, {"ヴ", 0x8394, 0xECF2},
    {"ヵ", 0x8395, 0xECF3}, {"ヶ", 0x8396, 0xECF4},
    // SymbolTable: the device code of SymbolCodeTable.
    {"ヽ", 0x8152, 0xEBDA}, {"ヾ", 0x8153, 0xEBDB}, {"ゝ", 0x8154, 0xEBDC}, {"ゞ", 0x8155, 0xEBDD},
    {"〒", 0x81A7, 0xEBF9}, {"〃", 0x8156, 0xEBFA}, {"仝", 0x8157, 0xEBFB}, {"々", 0x8158, 0xEBFC},
    {"《", 0x8173, 0xFCAE}, {"》", 0x8174, 0xFCAF}, {"±", 0x817D, 0xFCF1}, {"×", 0x817E, 0xFCDA},
    {"÷", 0x8180, 0xFCF6}, {"≦", 0x8185, 0xFCF3}, {"≧", 0x8186, 0xFCF2}, {"￠", 0x8191, 0xFC9B},
    {"￡", 0x8192, 0xFC9C}, {"§", 0x8198, 0xFCDB}, {"◇", 0x819E, 0xFCDF}, {"※", 0x81A6, 0xEBD9},
    {"→", 0x81A8, 0xFCDD}, {"←", 0x81A9, 0xFCDE}, {"≡", 0x81DF, 0xFCF0}, {"√", 0x81E3, 0xFCFB},
  };
  expectAll(cases, false);

  // No table entry is left without its row above.
  std::set<std::uint16_t> listed;
  for (const PairCase& c : cases) listed.insert(c.input);
  std::vector<std::uint16_t> entries(FullWidthTable.begin(), FullWidthTable.end());
  entries.insert(entries.end(), VoicedKatakanaTable.begin(), VoicedKatakanaTable.end());
  entries.insert(entries.end(), OtherKatakanaTable.begin(), OtherKatakanaTable.end());
  entries.insert(entries.end(), SymbolTable.begin(), SymbolTable.end());
  for (const std::uint16_t code : entries) {
    EXPECT_EQ(listed.count(code), 1u) << "no row for 0x" << std::hex << code;
  }
}

// First and last code of each range rule, and the cells just outside them.
TEST_F(ToHalfWidth, RangeBoundaries) {
  expectAll({
      {"А, first of the kanji range", 0x8440, 0x8440},
      {"瑤, last of the kanji range", 0xEAA2, 0xEAA2},
      {"Ａ", 0x8260, oneByte('A')},
      {"Ｚ", 0x8279, oneByte('Z')},
      {"ａ", 0x8281, oneByte('a')},
      {"ｚ", 0x829A, oneByte('z')},
      {"０", 0x824F, oneByte('0')},
      {"９", 0x8258, oneByte('9')},
      {"ぁ", 0x829F, 0xEC40},
      {"み", 0x82DD, 0xEC7E},
      {"む", 0x82DE, 0xEC80},
      {"ん", 0x82F1, 0xEC93},
      {"unassigned before ０", 0x824E, 0x824E},
      {"unassigned after ９", 0x8259, 0x8259},
      {"unassigned before Ａ", 0x825F, 0x825F},
      {"unassigned after Ｚ", 0x827A, 0x827A},
      {"unassigned before 0x7F", 0x827E, 0x827E},
      {"unassigned before ａ", 0x8280, 0x8280},
      {"unassigned after ｚ", 0x829B, 0x829B},
      {"unassigned before ぁ", 0x829E, 0x829E},
      {"unassigned after ん", 0x82F2, 0x82F2},
  }, false);
}

TEST_F(ToHalfWidth, CharactersInNoRuleStayUnchanged) {
  const std::vector<PairCase> cases = {
      {"“", 0x8167, 0x8167}, {"’", 0x8166, 0x8166}, {"＼", 0x815F, 0x815F},
      {"凜, beyond the kanji range", 0xEAA3, 0xEAA3}, {"熙", 0xEAA4, 0xEAA4},
      {"亜", 0x889F, 0x889F}, {"Α", 0x839F, 0x839F}, {"─", 0x849F, 0x849F},
      {"a device code", 0xECAA, 0xECAA}, {"vendor kanji", 0xFA5C, 0xFA5C},
  };
  expectAll(cases, false);
  expectAll(cases, true);
}

// A lead byte without a valid second byte becomes 0x01; the second byte stays
// for the caller to handle on its own. The same with and without /n.
TEST_F(ToHalfWidth, LeadByteWithoutValidSecondByteIsBrokenPair) {
  const std::vector<PairCase> cases = {
      {"terminator", 0x8200, 0x0100},
      {"line feed", 0x830A, 0x010A},
      {"below 0x40", 0x813F, 0x013F},
      {"0x7F", 0x827F, 0x017F},
      {"0xFD", 0x88FD, 0x01FD},
      {"0xFF", 0xFAFF, 0x01FF},
      {"space", 0xE020, 0x0120},
      {"digit", 0x8131, 0x0131},
  };
  expectAll(cases, false);
  expectAll(cases, true);
}

TEST_F(ToHalfWidth, NoHalfWidthKeepsAllButTheFullWidthSpace) {
  expectAll({
      {"full-width space", 0x8140, 0x2020},
      {"Ａ", 0x8260, 0x8260},
      {"ア", 0x8341, 0x8341},
      {"ぁ", 0x829F, 0x829F},
      {"ガ", 0x834B, 0x834B},
      {"※", 0x81A6, 0x81A6},
      {"＂", 0xFA57, 0xFA57},
  }, true);
  EXPECT_EQ(convert(0x8140, false), oneByte(' '));
}

// Walks a line the way the line normaliser does: convert at each lead byte,
// then take the byte at that position as it now stands.
TEST_F(ToHalfWidth, WalkingALineConvertsEachCharacterInPlace) {
  // 亜 ア ガ ａ 　 ぁ, then a stray lead byte before the line feed, and a stray
  // lead byte just before the terminator.
  unsigned char line[] = "\x88\x9F\x83\x41\x83\x4B\x82\x81\x81\x40\x82\x9F\x83\n\x88";
  const std::size_t length = sizeof line - 1;
  for (std::size_t j = 0; j < length;) {
    if (isLeadByte(line[j])) toHalfWidth(line, j, false);
    j += isLeadByte(line[j]) ? 2 : 1;
  }
  const unsigned char expected[] = "\x88\x9F\xB1\x01\xEC\xAA\x61\x01\x20\x01\xEC\x40\x01\n\x01";
  ASSERT_EQ(sizeof line, sizeof expected);
  EXPECT_EQ(hex(line, sizeof line), hex(expected, sizeof expected));
}

TEST(HalfWidthTables, HoldEveryKatakanaOnceAndNoCodeTwice) {
  std::multiset<std::uint16_t> codes;
  codes.insert(FullWidthTable.begin(), FullWidthTable.end());
  codes.insert(VoicedKatakanaTable.begin(), VoicedKatakanaTable.end());
  codes.insert(OtherKatakanaTable.begin(), OtherKatakanaTable.end());
  codes.insert(SymbolTable.begin(), SymbolTable.end());
  for (const std::uint16_t code : codes) {
    EXPECT_EQ(codes.count(code), 1u) << "0x" << std::hex << code << " is in two tables";
  }
  for (unsigned code = 0x8340; code <= 0x8396; ++code) {
    if (code == 0x837F) continue;  // no character has the second byte 0x7F
    EXPECT_EQ(codes.count(static_cast<std::uint16_t>(code)), 1u) << "katakana 0x" << std::hex << code;
  }
}

}  // namespace
