#include "charconv/devicecodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "charconv/halfwidth.h"

namespace {

class DeviceCodes : public ::testing::Test {};

// The converter's two-byte result for code, or 0 when it gives none.
unsigned deviceCodeOf(unsigned code) {
  unsigned char pair[3] = {static_cast<unsigned char>(code >> 8),
                           static_cast<unsigned char>(code & 0xFF), 0};
  toHalfWidth(pair, 0, false);
  const unsigned result = pair[0] * 256u + pair[1];
  return result != code && isLeadByte(pair[0]) ? result : 0;
}

TEST_F(DeviceCodes, EveryCodeTheConverterWritesLeadsBackToItsCharacter) {
  std::set<unsigned> written;
  for (unsigned code = 0x8140; code <= 0xFCFC; ++code) {
    if (!isLeadByte(code >> 8) || !isSecondByte(code & 0xFF)) continue;
    const unsigned device = deviceCodeOf(code);
    if (device == 0) continue;
    SCOPED_TRACE(code);
    EXPECT_TRUE(written.insert(device).second) << "two characters give one code";
    EXPECT_EQ(deviceCodeOrigin(device), code);
  }
  // 83 hiragana, 31 katakana without a one-byte form, 24 symbols.
  EXPECT_EQ(written.size(), 83u + 31u + 24u);
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    if (written.count(code) == 0) {
      ASSERT_EQ(deviceCodeOrigin(code), 0u) << code;
    }
  }
}

TEST_F(DeviceCodes, KnownCharacters) {
  const struct {
    unsigned device, origin;
  } cases[] = {
      {0xEC40, 0x829F},  // ぁ
      {0xEC7E, 0x82DD},  // み
      {0xEC80, 0x82DE},  // む
      {0xEC93, 0x82F1},  // ん
      {0xECAA, 0x834B},  // ガ
      {0xECF2, 0x8394},  // ヴ
      {0xEBD9, 0x81A6},  // ※
      {0xFCF6, 0x8180},  // ÷
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(deviceCodeOrigin(c.device), c.origin);
  }
  EXPECT_EQ(deviceCodeOrigin(0xEC7F), 0u);   // no second byte 0x7F
  EXPECT_EQ(deviceCodeOrigin(0xEC9F), 0u);   // the cell of ァ, which has a one-byte form
  EXPECT_EQ(deviceCodeOrigin(0x10000 + 0xEC40), 0u);
}

TEST_F(DeviceCodes, RestoreKeepsPairsTogether) {
  const struct {
    const char* what;
    std::string text, restored;
  } cases[] = {
      {"hiragana, kanji and half-width katakana", "\xEC\x40\x88\x9F\xB1" "a",
       "\x82\x9F\x88\x9F\xB1" "a"},
      // 0xEC is the second byte of 0x82EC (ゎ), not the start of a device code.
      {"a second byte that looks like a device lead", "\x82\xEC\x40",
       "\x82\xEC\x40"},
      {"lead byte in the last place", "x\xEC", "x\xEC"},
      {"symbol then device code", "\xEB\xD9\xFC\xF6", "\x81\xA6\x81\x80"},
      {"one-byte device-looking bytes", "\xA4,\x1F", "\xA4,\x1F"},
      // Lead bytes before a device lead pair up: three leave it a second
      // byte, two let it begin a device code.
      {"odd run of lead bytes before a device lead", "\x88\x88\x88\xEC\x40",
       "\x88\x88\x88\xEC\x40"},
      {"even run of lead bytes before a device lead", "\x88\x88\xEC\x40", "\x88\x88\x82\x9F"},
      {"device codes past runs of eight bytes", "abcdefg\xEC\x40xyzabcdefg\xFC\xF6",
       "abcdefg\x82\x9Fxyzabcdefg\x81\x80"},
      {"device codes back to back", "\xEC\x40\xEC\x40", "\x82\x9F\x82\x9F"},
      {"a lead byte after a restored code takes the next device lead",
       "\xEC\x40\x88\xEC\x40", "\x82\x9F\x88\xEC\x40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    restoreDeviceCodes(reinterpret_cast<unsigned char*>(text.data()), text.size());
    EXPECT_EQ(text, c.restored);
  }
}

}  // namespace
