// Windows: keystrokes come from the console through the C runtime's
// _kbhit and _getch, which read the console's own input without echo, never
// a redirected standard input (a file or a pipe). Without a console there is
// no key.
#include "platform/keyboard.h"
#include "platform/platform_testing.h"

#include <conio.h>
#include <windows.h>

namespace {

// What standard input turned out to be.
enum class Source { Unknown, Console, None };

// Shortest time between two polls of the console, after the first one.
constexpr ULONGLONG pollSpacingMilliseconds = 5;
// Keys that one check may take in a row, as many as a keyboard buffer holds.
constexpr int burstLimit = 15;

Source source = Source::Unknown;
// Whether standard input is the log (see keyboardChooseSource).
bool inputIsData = false;
// Whether the console has been polled at all: the first poll is never skipped.
bool polledBefore = false;
// Keys still allowed before the spacing applies again (see keyboardHit).
int burstLeft = burstLimit;
// Set when a key was just taken and the burst allows another at once.
bool askAtOnce = false;
// When the console was last polled.
ULONGLONG lastPoll = 0;
// The keystrokes of a test, zero-terminated, served instead of the console.
const char* script = nullptr;
// The next keystroke of script.
const char* scriptNext = nullptr;

bool isConsoleInput(HANDLE input) {
  DWORD mode;
  return input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode);
}

void findSource() {
  HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsoleInput(standardInput)) {
    // A console as standard input is the keyboard, unless it is the log.
    source = inputIsData ? Source::None : Source::Console;
    return;
  }
  HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  source = isConsoleInput(console) ? Source::Console : Source::None;
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
}

}  // namespace

void keyboardChooseSource(bool standardInputIsData) {
  if (source != Source::Unknown) return;
  inputIsData = standardInputIsData;
  findSource();
}

// The console reads without echo and without waiting for a line as it is.
void keyboardBegin() {
  if (source == Source::Unknown) findSource();
}

void keyboardEnd() {}

bool keyboardHit() {
  if (script != nullptr) return *scriptNext != '\0';
  if (source == Source::Unknown) findSource();
  if (source == Source::None) return false;
  const ULONGLONG now = GetTickCount64();
  if (!askAtOnce) {
    if (polledBefore && now - lastPoll < pollSpacingMilliseconds) return false;
    burstLeft = burstLimit;
  }
  askAtOnce = false;
  polledBefore = true;
  lastPoll = now;
  return _kbhit() != 0;
}

int keyboardRead() {
  if (script != nullptr) {
    if (*scriptNext == '\0') return -1;
    return static_cast<unsigned char>(*scriptNext++);
  }
  if (source == Source::Unknown) findSource();
  if (source == Source::None || _kbhit() == 0) return -1;
  int key = _getch();
  // A cursor or function key comes as 0x00 or 0xE0 and a second code: it is
  // read whole and gives 0, not Escape.
  if (key == 0x00 || key == 0xE0) {
    _getch();
    key = 0;
  }
  if (burstLeft > 0) {
    --burstLeft;
    askAtOnce = true;
  }
  return key;
}

void setKeyboardScript(const char* keys) {
  script = keys;
  scriptNext = keys;
}
