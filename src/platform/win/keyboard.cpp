// Windows: keystrokes come from the console through the C runtime's
// _kbhit and _getch, which read the console's own input without echo, never
// a redirected standard input (a file or a pipe). Without a console there is
// no key.
#include "platform/keyboard.h"
#include "platform/key_pacing.h"

#include <conio.h>
#include <windows.h>

namespace {

// What standard input turned out to be.
enum class Source { Unknown, Console, None };

Source source = Source::Unknown;
// Whether standard input is the log (see keyboardChooseSource).
bool inputIsData = false;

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
  if (keysScripted()) return scriptedKeyLeft();
  if (source == Source::Unknown) findSource();
  if (source == Source::None) return false;
  // The tick count is in milliseconds.
  if (!pollAllowed(static_cast<long long>(GetTickCount64()) * 1'000'000)) return false;
  return _kbhit() != 0;
}

int keyboardRead() {
  if (keysScripted()) return nextScriptedKey();
  if (source == Source::Unknown) findSource();
  if (source == Source::None || _kbhit() == 0) return -1;
  int key = _getch();
  // A cursor or function key comes as 0x00 or 0xE0 and a second code: it is
  // read whole and gives 0, not Escape.
  if (key == 0x00 || key == 0xE0) {
    _getch();
    key = 0;
  }
  keyTaken();
  return key;
}
