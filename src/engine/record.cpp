#include "engine/record.h"

#include <array>
#include <cstring>

#include "engine/normalize.h"

namespace {

// The end of a ZAU record: MEM1 ends, an empty PRF1, the class code.
constexpr std::array<char, 8> kZauRecordEnd = {
    '"', ',', ',', '"', kFullWidthSpaceCode[0], kFullWidthSpaceCode[1], '"', '\n'};

// Appends bytes to prefix; the capacity covers every accepted input.
void append(RecordPrefix& prefix, std::string_view bytes) {
  const std::size_t room = kRecordPrefixCapacity - prefix.length;
  const std::size_t n = bytes.size() < room ? bytes.size() : room;
  std::memcpy(prefix.bytes + prefix.length, bytes.data(), n);
  prefix.length += n;
}

void appendNumber(RecordPrefix& prefix, int number) {
  char digits[16];
  int count = 0;
  unsigned value = static_cast<unsigned>(number);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char text[16];
  for (int i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  append(prefix, std::string_view(text, static_cast<std::size_t>(count)));
}

}  // namespace

int buildRecordPrefix(const RunOptions& options, std::string_view fileNameField,
                      std::string_view title, int runningNumber,
                      std::string_view classCode, RecordPrefix& prefix) {
  prefix.length = 0;
  if (options.textMode) return 0;
  if (options.memoMode) {
    append(prefix, "\"D\",\" \",\"");
    append(prefix, classCode);
    append(prefix, "\",");
  } else {
    append(prefix, "\"D\",\" \",");
  }
  append(prefix, fileNameField);
  append(prefix, ",\"");
  if (title.empty()) return 0;

  const std::size_t titleStart = prefix.length;
  append(prefix, title);
  // The title stands inside MEM1 like the report text, so the comma rule holds
  // for it too, from its second byte on. A title holds few commas, and the
  // prefix is built again for every record: each comma is searched for.
  char* const end = prefix.bytes + prefix.length;
  for (char* at = prefix.bytes + titleStart + 1;
       (at = static_cast<char*>(std::memchr(at, ',', static_cast<std::size_t>(end - at)))) != nullptr;
       ++at) {
    *at = static_cast<char>(commaAfter(options, static_cast<unsigned char>(at[-1])));
  }
  if (runningNumber != 0) {
    append(prefix, " ");
    appendNumber(prefix, runningNumber);
  }
  const char breakByte = static_cast<char>(options.lineBreakByte);
  append(prefix, std::string_view(&breakByte, 1));
  return static_cast<int>(prefix.length - titleStart) + 1;
}

int writeRecord(const RunOptions& options, const RecordPrefix& prefix,
                ReportText& text, StreamHandle reportStream) {
  while (text.length > 0 && text.bytes[text.length - 1] == 0x1F) --text.length;
  if (text.length == 0) return 0;

  streamPutString(std::string_view(prefix.bytes, prefix.length), reportStream);
  streamPutString(std::string_view(reinterpret_cast<const char*>(text.bytes), text.length),
                  reportStream);
  if (!options.textMode) {
    streamPutString(options.memoMode ? std::string_view("\"\n")
                                     : std::string_view(kZauRecordEnd.data(), kZauRecordEnd.size()),
                    reportStream);
  }
  resetNewlineRun();
  text.length = 0;
  return 1;
}
