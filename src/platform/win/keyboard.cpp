// Windows: keystrokes are the key-down events of the console's own input,
// read without echo, never a redirected standard input (a file or a pipe).
// Without a console there is no key.
//
// The events are looked at through the console input handle itself rather
// than through the C runtime's _kbhit: a console that relays a Unix terminal
// (wine's) fetches what was typed only while its input handle is waited on,
// and its _kbhit overlooks cursor and function keys altogether.
#include "platform/keyboard.h"
#include "platform/key_pacing.h"

#include <windows.h>

namespace {

// What standard input turned out to be.
enum class Source { Unknown, Console, None };

Source source = Source::Unknown;
// Whether standard input is the log (see keyboardChooseSource).
bool inputIsData = false;
// The console input the keys come from: standard input, or the console
// opened as CONIN$ (kept open for the whole run) when standard input is
// redirected.
HANDLE consoleInput = INVALID_HANDLE_VALUE;

bool isConsoleInput(HANDLE input) {
  DWORD mode;
  return input != INVALID_HANDLE_VALUE && input != nullptr && GetConsoleMode(input, &mode);
}

void findSource() {
  HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsoleInput(standardInput)) {
    // A console as standard input is the keyboard, unless it is the log.
    source = inputIsData ? Source::None : Source::Console;
    if (source == Source::Console) consoleInput = standardInput;
    return;
  }
  HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (isConsoleInput(console)) {
    source = Source::Console;
    consoleInput = console;
    return;
  }
  source = Source::None;
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
}

// True for the event of a key pressed that counts as a keystroke: a
// character, or a key without one such as a cursor or function key. A
// modifier pressed alone is none (as _getch has it).
bool isKeystroke(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  if (record.Event.KeyEvent.uChar.UnicodeChar != 0) return true;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

// Drops the events ahead of the first keystroke (key releases, modifiers,
// mouse, focus and size events) and tells whether a keystroke is waiting.
bool keystrokeWaiting() {
  // Asks a relaying console to fetch what was typed; returns at once.
  WaitForSingleObject(consoleInput, 0);
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!PeekConsoleInputW(consoleInput, &record, 1, &got) || got == 0) return false;
    if (isKeystroke(record)) return true;
    if (!ReadConsoleInputW(consoleInput, &record, 1, &got) || got == 0) return false;
  }
}

// The byte of a typed character: itself below 0x80, otherwise the first
// byte of its form in the console's input code page.
int byteOf(wchar_t character) {
  if (character < 0x80) return character;
  char converted[8];
  const int bytes = WideCharToMultiByte(GetConsoleCP(), 0, &character, 1, converted, sizeof converted,
                                        nullptr, nullptr);
  return bytes > 0 ? static_cast<unsigned char>(converted[0]) : 0;
}

}  // namespace

void keyboardChooseSource(bool standardInputIsData) {
  if (source != Source::Unknown) return;
  inputIsData = standardInputIsData;
  findSource();
}

// Console input events come without echo and without waiting for a line
// whatever the console's mode.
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
  return keystrokeWaiting();
}

int keyboardRead() {
  if (keysScripted()) return nextScriptedKey();
  if (source == Source::Unknown) findSource();
  if (source == Source::None || !keystrokeWaiting()) return -1;
  INPUT_RECORD record;
  DWORD got = 0;
  if (!ReadConsoleInputW(consoleInput, &record, 1, &got) || got == 0) return -1;
  keyTaken();
  // A cursor or function key has no character: it gives 0, not Escape.
  return byteOf(record.Event.KeyEvent.uChar.UnicodeChar);
}
