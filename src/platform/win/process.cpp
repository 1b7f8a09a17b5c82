// Windows: the command line in UTF-16, and the wait at the end of a run in a
// console window of the program's own.
#include "platform/process.h"

#include <windows.h>
#include <conio.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/platform_testing.h"
#include "platform/win/wide.h"

namespace {

// The converted arguments, each zero-terminated, one after another, and the
// pointers to them.
constexpr int kMostArguments = 1024;
constexpr std::size_t kArgumentBytes = 131072;  // a command line holds at most 32767 units
char argumentBytes[kArgumentBytes];
char* argumentList[kMostArguments + 1];

bool ended = false;

// A run ended by exit() (Escape pressed during the conversion) waits as well.
void endAtExit() { programEnd(); }

}  // namespace

int programArguments(int, char**, char*** args) {
  std::atexit(endAtExit);
  *args = argumentList;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count <= 1) {
    if (wide != nullptr) LocalFree(wide);
    argumentList[0] = nullptr;
    return 0;
  }
  std::size_t used = 0;
  int stored = 0;
  bool representable = true;
  // The first word is the program's own name.
  for (int i = 1; i < count && stored < kMostArguments; ++i) {
    // A character typed in its second form (U+301C for U+FF5E, ...) takes
    // its one Shift-JIS code, as typed text does on other hosts; code page
    // 932 has none for it. (These are never surrogates: a unit at a time.)
    for (wchar_t* unit = wide[i]; *unit != L'\0'; ++unit)
      *unit = static_cast<wchar_t>(foldTwoWay(static_cast<char32_t>(*unit)));
    const long length = toSjisName(wide[i], std::wcslen(wide[i]), argumentBytes + used,
                                   kArgumentBytes - used);
    if (length < 0) {
      // No room left counts as a character the run cannot take.
      representable = false;
      break;
    }
    argumentList[stored++] = argumentBytes + used;
    used += static_cast<std::size_t>(length) + 1;
  }
  argumentList[stored] = nullptr;
  LocalFree(wide);
  if (!representable) {
    consoleWrite(Message::valueNotShiftJis);
    return -1;
  }
  return stored;
}

void programEnd() {
  if (ended) return;
  ended = true;
  // The console's processes: this one alone means the window opened for it.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  consoleWrite(Message::pressAnyKeyToEnd);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  FlushConsoleInputBuffer(input);
  const int key = _getch();
  // A cursor or function key comes as two codes: take the second as well.
  if (key == 0x00 || key == 0xE0) _getch();
}

namespace {
int processorsForTest = 0;
}  // namespace

void setUsableProcessorsForTest(int count) { processorsForTest = count; }

int usableProcessors() {
  if (processorsForTest > 0) return processorsForTest;
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return 1;
  int count = 0;
  for (; processMask != 0; processMask &= processMask - 1) ++count;
  return count > 0 ? count : 1;
}
