// The message catalogue: every text Kanvex shows on the console, each in its
// two forms side by side. The Shift-JIS bytes are what files, pipes and
// Shift-JIS consoles get; the UTF-8 form is what a UTF-8 terminal shows. A text
// holds at most one "%s" or "%d", and the same one in both forms.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// One console text in its two forms.
struct MessageText {
  std::string_view sjis;
  std::string_view utf8;
};

// The texts of the catalogue. The usage lines come first, in the order they
// are printed; usageLine(n) names line n + 1.
enum class Message : unsigned char {
  usageFirst,
  usageLast = usageFirst + 22,
  // The driver.
  badClassCode,          // "%s": the /1 code
  cannotFormReportName,
  writingTo,             // "%s": the formed report name
  wrongArgumentCount,
  cannotOpenLog,         // "%s": the log file name
  cannotOpenReport,      // "%s": the report file name
  programNotFound,       // "%s": the program file's name
  cannotOpenCut,         // "%s": the cut file name
  cannotOpenArt,         // "%s": the split-control file name
  processedTextReports,  // "%d": the report count, text and transfer modes
  createdReports,        // "%d": the report count, ZAU and memo modes
  valueTooLong,
  reportIsInput,         // "%s": the report file name
  companionTooLong,      // "%s": the control file's extension text
  valueNotShiftJis,
  valueForbiddenByte,
  replacedCharacters,    // "%d": characters of UTF-8 or UTF-16 input that became 〓
  // The engine.
  aborted,
  // The stream layer.
  readError,
  writeError,
  mallocError,
  // Reading a report file back: --show and --check. Their lines are put
  // together from these pieces, and only the pieces ending in "\n" end one.
  showKindZau,
  showKindMemo,
  showKindTransfer,
  showKindText,
  showReport,  // "%d": the report number
  showSize,  // "%d": the text size in bytes
  showLimit,  // "%d": the limit
  showOverLimit,  // "%d": the limit
  showNoLimit,
  showSummary,
  showCount,  // "%d": the number of reports
  showTotal,  // "%d": the bytes of all texts
  showLargest,  // "%d": the size of the largest
  showLargestWhich,  // "%d": its number
  showOverCount,  // "%d": reports over their limit
  showNotReport,
  checkLine,  // "%d": the line number
  checkOffset,  // "%d": the byte offset
  checkWarning,
  checkErrors,  // "%d": the number of errors
  checkWarnings,  // "%d": the number of warnings
  problemBareLineFeed,
  problemBareCarriageReturn,
  problemUnendedLine,
  problemLineFeedInTransfer,
  problemControlByte,
  problemNoEndMark,
  problemDataAfterEndMark,
  problemHeaderLine,
  problemNoTextField,
  problemNotRecord,
  problemUnclosedQuote,
  problemFieldCount,  // "%d": the fields found
  problemNotQuoted,  // "%s": the field name
  problemNotEmpty,  // "%s": the field name
  problemQuoteCommaInText,  // "%s": the field name
  problemTextTooLong,  // "%d": the text size
  problemLongMemoLine,  // "%d": the text size
  expectedFieldCount,  // "%d": the fields the "I" line names
  expectedLimit,  // "%d": the limit
  // The end of a run whose console window is the program's own.
  pressAnyKeyToEnd,
  count
};

// Number of lines of the usage text.
inline constexpr std::size_t kUsageLineCount =
    static_cast<std::size_t>(Message::usageLast) - static_cast<std::size_t>(Message::usageFirst) + 1;

// The usage line with index line (0 to kUsageLineCount - 1).
constexpr Message usageLine(std::size_t line) {
  return static_cast<Message>(static_cast<std::size_t>(Message::usageFirst) + line);
}

// The two forms of message, which must be a text of the catalogue (not count).
const MessageText& messageText(Message message);

// The whole catalogue, indexed by Message.
std::span<const MessageText> messageCatalogue();

// Appends format, a form of a catalogue text, to out with its "%d" replaced
// by number in decimal (format as it stands when it has none).
void appendWithNumber(std::string& out, std::string_view format, long number);
