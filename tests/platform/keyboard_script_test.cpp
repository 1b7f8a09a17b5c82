// The keys a test types: the script that the keyboard serves in place of a
// console or terminal, on every host.
#include "platform/keyboard.h"
#include "platform/platform_testing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One answer of the keyboard as text: the key read after keyboardHit, or
// "none" when keyboardHit said no.
std::string hitAndRead() {
  if (!keyboardHit()) return "none";
  return std::to_string(keyboardRead());
}

TEST(KeyboardScript, ServesItsBytesInTurnThenNothing) {
  setKeyboardScript("a\x1b\xff");
  std::string seen;
  // Every poll asks: no answer is held back by the spacing of real polls.
  for (int i = 0; i < 4; ++i) seen += hitAndRead() + " ";
  EXPECT_EQ(seen, "97 27 255 none ");
  EXPECT_EQ(keyboardRead(), -1);

  setKeyboardScript("\x1b");
  EXPECT_EQ(keyboardRead(), 27) << "a read without a hit first";
  EXPECT_FALSE(keyboardHit());
  setKeyboardScript(nullptr);
}

}  // namespace
