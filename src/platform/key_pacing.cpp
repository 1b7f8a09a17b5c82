#include "platform/key_pacing.h"
#include "platform/platform_testing.h"

namespace {

// Shortest time between two polls of the keyboard, after the first one.
constexpr long long pollSpacingNanoseconds = 5'000'000;
// Keys that one check may take in a row, as many as a keyboard buffer holds.
constexpr int burstLimit = 15;

// Whether the keyboard has been polled at all: the first poll is never skipped.
bool polledBefore = false;
// Keys still allowed before the spacing applies again: a key just taken lets
// the next poll ask at once, so keys typed together (a key, then Escape) are
// all seen by one check, while an endless stream of bytes cannot hold it.
int burstLeft = burstLimit;
// Set when a key was just taken and the burst allows another at once.
bool askAtOnce = false;
// When the keyboard was last polled.
long long lastPoll = 0;
// The keystrokes of a test, zero-terminated, served instead of the keyboard.
const char* script = nullptr;
// The next keystroke of script.
const char* scriptNext = nullptr;

}  // namespace

bool keysScripted() { return script != nullptr; }

bool scriptedKeyLeft() { return *scriptNext != '\0'; }

int nextScriptedKey() {
  if (*scriptNext == '\0') return -1;
  return static_cast<unsigned char>(*scriptNext++);
}

bool pollAllowed(long long nowNanoseconds) {
  if (!askAtOnce) {
    if (polledBefore && nowNanoseconds - lastPoll < pollSpacingNanoseconds) return false;
    burstLeft = burstLimit;
  }
  askAtOnce = false;
  polledBefore = true;
  lastPoll = nowNanoseconds;
  return true;
}

void keyTaken() {
  if (burstLeft > 0) {
    --burstLeft;
    askAtOnce = true;
  }
}

void setKeyboardScript(const char* keys) {
  script = keys;
  scriptNext = keys;
}
