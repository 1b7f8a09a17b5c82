// Windows: on a console the texts are written as UTF-16, so that they read
// right in any console code page and in Windows Terminal; redirected to a
// file or a pipe, they are the Shift-JIS bytes, or UTF-8 when the console's
// output code page is 65001. A value filled into a text is Shift-JIS (names
// and arguments reach the program in code page 932) and is converted along.
#include "platform/console.h"
#include "platform/platform_testing.h"

#include <windows.h>

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr UINT kShiftJisCodePage = 932;

// Where output goes instead of standard output while a test has set it.
std::string* consoleSink = nullptr;

// Whether the sink takes messages in their UTF-8 form.
bool sinkUtf8 = false;

// Where standard output goes, found on first use.
enum class Target { unknown, console, shiftJis, utf8 };
Target target = Target::unknown;

Target findTarget() {
  if (target == Target::unknown) {
    DWORD mode;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
      target = Target::console;
    } else {
      target = GetConsoleOutputCP() == CP_UTF8 ? Target::utf8 : Target::shiftJis;
    }
  }
  return target;
}

bool showsUtf8() {
  if (consoleSink != nullptr) return sinkUtf8;
  return findTarget() != Target::shiftJis;
}

std::string_view shownForm(Message message) {
  const MessageText& text = messageText(message);
  return showsUtf8() ? text.utf8 : text.sjis;
}

// Writes all bytes to standard output; a failure drops the rest: the
// console has no one to report to.
void writeBytes(const char* data, std::size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    const DWORD want = size < 65536 ? static_cast<DWORD>(size) : 65536;
    if (!WriteFile(out, data, want, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// One part of a message in the code page it is in, for the console.
struct Part {
  std::string_view text;
  UINT codePage;
};

// Writes UTF-16 units to the console, in pieces of a size it always takes,
// never between the two units of a surrogate pair.
void writeWide(HANDLE out, const wchar_t* wide, std::size_t length) {
  constexpr std::size_t kPiece = 8192;
  while (length > 0) {
    std::size_t piece = length < kPiece ? length : kPiece;
    if (piece < length && IS_HIGH_SURROGATE(wide[piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(out, wide, static_cast<DWORD>(piece), &written, nullptr) || written == 0) return;
    wide += written;
    length -= written;
  }
}

// Writes the parts to the console as UTF-16, in one call when they fit the
// fixed buffer. A part longer than the whole buffer (a report's text shown
// in full) goes through a buffer of its own size.
void writeConsole(std::initializer_list<Part> parts) {
  constexpr int kRoom = 4096;
  wchar_t wide[kRoom];
  int length = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (const Part& part : parts) {
    if (part.text.empty()) continue;
    const char* bytes = part.text.data();
    const int size = static_cast<int>(part.text.size());
    int got = MultiByteToWideChar(part.codePage, 0, bytes, size, wide + length, kRoom - length);
    if (got == 0 && length > 0) {
      // Too long for what is left: write what is there and start again.
      writeWide(out, wide, static_cast<std::size_t>(length));
      length = 0;
      got = MultiByteToWideChar(part.codePage, 0, bytes, size, wide, kRoom);
    }
    if (got == 0) {
      const int needed = MultiByteToWideChar(part.codePage, 0, bytes, size, nullptr, 0);
      if (needed <= 0) continue;
      std::wstring whole(static_cast<std::size_t>(needed), L'\0');
      MultiByteToWideChar(part.codePage, 0, bytes, size, whole.data(), needed);
      writeWide(out, whole.data(), whole.size());
      continue;
    }
    length += got;
  }
  writeWide(out, wide, static_cast<std::size_t>(length));
}

// How the parts of a message are written: a catalogue form (the format text
// in formCodePage, UTF-8 or Shift-JIS, the value Shift-JIS and converted
// along), or text of one form only, written unchanged to a file or a pipe.
struct Form {
  UINT formCodePage;
  bool oneForm;
};

// Writes one message: the format text before its conversion, the converted
// value and the format text after it.
void emit(std::string_view before, std::string_view value, std::string_view after, Form form) {
  if (consoleSink != nullptr) {
    consoleSink->append(before).append(value).append(after);
    return;
  }
  const Target to = findTarget();
  if (to == Target::console) {
    writeConsole({{before, form.formCodePage}, {value, kShiftJisCodePage}, {after, form.formCodePage}});
    return;
  }
  std::string message(before);
  wchar_t wide[2048];
  char converted[6144];
  int units = 0;
  int bytes = 0;
  if (to == Target::utf8 && !form.oneForm && !value.empty()) {
    // The value in UTF-8 too, through UTF-16.
    units = MultiByteToWideChar(kShiftJisCodePage, 0, value.data(), static_cast<int>(value.size()), wide,
                                sizeof wide / sizeof wide[0]);
    if (units > 0) {
      bytes = WideCharToMultiByte(CP_UTF8, 0, wide, units, converted, sizeof converted, nullptr, nullptr);
    }
  }
  message.append(bytes > 0 ? std::string_view(converted, static_cast<std::size_t>(bytes)) : value);
  message.append(after);
  writeBytes(message.data(), message.size());
}

// Writes format with its first occurrence of conversion replaced by value.
void emitConverted(std::string_view format, std::string_view conversion, std::string_view value,
                   Form form) {
  std::size_t at = format.find(conversion);
  if (at == std::string_view::npos) {
    emit(format, {}, {}, form);
    return;
  }
  emit(format.substr(0, at), value, format.substr(at + conversion.size()), form);
}

void printNumber(std::string_view format, long number, Form form) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  emitConverted(format, "%d", std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)),
                form);
}

// The form of the catalogue text that shownForm chose.
Form catalogueForm() { return {showsUtf8() ? CP_UTF8 : kShiftJisCodePage, false}; }

constexpr Form kOneForm = {kShiftJisCodePage, true};

}  // namespace

void consoleWrite(Message message) { emit(shownForm(message), {}, {}, catalogueForm()); }

void consolePrint(Message message, std::string_view value) {
  emitConverted(shownForm(message), "%s", value, catalogueForm());
}

void consolePrintNumber(Message message, long number) {
  printNumber(shownForm(message), number, catalogueForm());
}

// Text of both forms put together elsewhere comes here as one-form text: on a
// console it is Shift-JIS, which the console path turns into UTF-16; in a
// file or pipe it is UTF-8 under code page 65001, as the messages are.
bool consoleShowsUtf8() {
  if (consoleSink != nullptr) return sinkUtf8;
  return findTarget() == Target::utf8;
}

void consoleWrite(std::string_view bytes) { emit(bytes, {}, {}, kOneForm); }

// Gathered output is written later as one-form text (consoleWrite above), so
// a message is appended in the form consoleShowsUtf8 chooses: Shift-JIS on a
// console, which the console path turns into UTF-16, else as redirected
// messages are.
void consoleAppend(std::string& out, Message message) {
  const MessageText& text = messageText(message);
  out.append(consoleShowsUtf8() ? text.utf8 : text.sjis);
}

void consoleAppendNumber(std::string& out, Message message, long number) {
  const MessageText& text = messageText(message);
  appendWithNumber(out, consoleShowsUtf8() ? text.utf8 : text.sjis, number);
}

void consolePrint(std::string_view format, std::string_view value) {
  emitConverted(format, "%s", value, kOneForm);
}

void consolePrintNumber(std::string_view format, long number) { printNumber(format, number, kOneForm); }

void setConsoleSink(std::string* sink, bool utf8) {
  consoleSink = sink;
  sinkUtf8 = utf8;
}
