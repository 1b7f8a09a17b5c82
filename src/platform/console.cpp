#include "platform/console.h"
#include "platform/platform_testing.h"

#include "platform/encoding.h"

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <initializer_list>

namespace {

// Where output goes instead of standard output while a test has set it.
std::string* consoleSink = nullptr;

// Whether the sink takes messages in their UTF-8 form.
bool sinkUtf8 = false;

// True when the locale's character set is UTF-8: then the texts are written
// in UTF-8 wherever standard output goes (a terminal, a pipe into less or
// grep, a file), so that the tools of that locale read them.
bool showsUtf8() {
  if (consoleSink != nullptr) return sinkUtf8;
  return localeIsUtf8();
}

std::string_view shownForm(Message message) {
  const MessageText& text = messageText(message);
  return showsUtf8() ? text.utf8 : text.sjis;
}

// Writes all bytes to standard output, retrying short and interrupted writes.
// Any other failure drops the rest: the console has no one to report to.
void writeOut(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Writes one message: the format text before its conversion, the converted
// value and the format text after it. The parts stay apart up to here so that
// the message text and the value can be shown each in its own way.
void emit(std::string_view before, std::string_view value, std::string_view after) {
  if (consoleSink != nullptr) {
    consoleSink->append(before).append(value).append(after);
    return;
  }
  // One write for a message of ordinary size, so that it is not torn apart.
  char message[2048];
  std::size_t total = before.size() + value.size() + after.size();
  if (total <= sizeof message) {
    char* end = message;
    for (std::string_view part : {before, value, after}) {
      if (part.empty()) continue;  // an empty view may have no data pointer
      std::memcpy(end, part.data(), part.size());
      end += part.size();
    }
    writeOut(message, total);
    return;
  }
  writeOut(before.data(), before.size());
  writeOut(value.data(), value.size());
  writeOut(after.data(), after.size());
}

// Writes format with its first occurrence of conversion replaced by value.
void emitConverted(std::string_view format, std::string_view conversion, std::string_view value) {
  std::size_t at = format.find(conversion);
  if (at == std::string_view::npos) {
    emit(format, {}, {});
    return;
  }
  emit(format.substr(0, at), value, format.substr(at + conversion.size()));
}

void printNumber(std::string_view format, long number) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, number);
  emitConverted(format, "%d", std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

}  // namespace

void consoleWrite(Message message) { emit(shownForm(message), {}, {}); }

void consoleAppend(std::string& out, Message message) { out.append(shownForm(message)); }

void consoleAppendNumber(std::string& out, Message message, long number) {
  appendWithNumber(out, shownForm(message), number);
}

void consolePrint(Message message, std::string_view value) {
  emitConverted(shownForm(message), "%s", value);
}

void consolePrintNumber(Message message, long number) { printNumber(shownForm(message), number); }

bool consoleShowsUtf8() { return showsUtf8(); }

void consoleWrite(std::string_view bytes) { emit(bytes, {}, {}); }

void consolePrint(std::string_view format, std::string_view value) {
  emitConverted(format, "%s", value);
}

void consolePrintNumber(std::string_view format, long number) { printNumber(format, number); }

void setConsoleSink(std::string* sink, bool utf8) {
  consoleSink = sink;
  sinkUtf8 = utf8;
}
