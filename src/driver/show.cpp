#include "driver/show.h"

#include <string>
#include <string_view>

#include "charconv/devicecodes.h"
#include "engine/reportfile.h"
#include "engine/run_options.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kReadBlock = 60000;

// The whole file being shown or checked, as on disk.
std::string fileBytes;

// What --show prints for the file, gathered while the one walk over it
// reads it and written in one piece once the walk has found the file whole
// (a file with an issue shows the issue instead): the console gets one write
// in place of several for every report. It takes about the size of the
// file, which is in memory whole already.
std::string output;

// The text of the report being shown, its line breaks as line feeds.
std::string reportLines;

// Each block of the file as it is read, before it joins fileBytes: growing
// fileBytes by a block to read into would fill the block with zeros first.
unsigned char readBlock[kReadBlock];

// Reads name into fileBytes. Prints the message and returns false when it
// cannot be opened or read.
bool readWholeFile(const char* name) {
  fileBytes.clear();
  const FileHandle file = fileOpenRead(name);
  if (file == -1) {
    consolePrint(Message::cannotOpenReport, name);
    return false;
  }
  long got = 0;
  do {
    got = fileRead(file, readBlock, kReadBlock);
    if (got > 0) fileBytes.append(reinterpret_cast<const char*>(readBlock), static_cast<std::size_t>(got));
  } while (got == static_cast<long>(kReadBlock));
  fileClose(file);
  if (got < 0) {
    consoleWrite(Message::readError);
    return false;
  }
  return true;
}

Message kindMessage(ReportKind kind) {
  switch (kind) {
    case ReportKind::zau:
      return Message::showKindZau;
    case ReportKind::memo:
      return Message::showKindMemo;
    case ReportKind::transfer:
      return Message::showKindTransfer;
    case ReportKind::text:
      break;
  }
  return Message::showKindText;
}

// The message that says what is wrong, in the order of ReportProblem.
constexpr Message kProblemMessages[] = {
    Message::problemBareLineFeed,     Message::problemBareCarriageReturn,
    Message::problemUnendedLine,      Message::problemLineFeedInTransfer,
    Message::problemControlByte,      Message::problemNoEndMark,
    Message::problemDataAfterEndMark, Message::problemHeaderLine,
    Message::problemNoTextField,      Message::problemNotRecord,
    Message::problemUnclosedQuote,    Message::problemFieldCount,
    Message::problemNotQuoted,        Message::problemNotEmpty,
    Message::problemQuoteCommaInText, Message::problemTextTooLong,
    Message::problemLongMemoLine,
};
static_assert(std::size(kProblemMessages) == static_cast<std::size_t>(ReportProblem::count),
              "one message per problem");

// One line: where, what, and what was expected.
void printIssue(const ReportIssue& issue) {
  consolePrintNumber(Message::checkLine, issue.line);
  consolePrintNumber(Message::checkOffset, static_cast<long>(issue.offset));
  if (issue.warning) consoleWrite(Message::checkWarning);
  const Message what = kProblemMessages[static_cast<std::size_t>(issue.problem)];
  switch (issue.problem) {
    case ReportProblem::fieldCount:
      consolePrintNumber(what, issue.value);
      consolePrintNumber(Message::expectedFieldCount, issue.expected);
      break;
    case ReportProblem::textTooLong:
    case ReportProblem::longMemoLine:
      consolePrintNumber(what, issue.value);
      consolePrintNumber(Message::expectedLimit, issue.expected);
      break;
    case ReportProblem::notQuoted:
    case ReportProblem::notEmpty:
    case ReportProblem::quoteCommaInText:
      consolePrint(what, issue.field);
      break;
    default:
      consoleWrite(what);
      break;
  }
  consoleWrite(std::string_view("\n"));
}

// Spaces and full-width spaces only: the engine's way of leaving a field
// without a value (CLSC is always the full-width space in ZAU files).
bool isBlank(std::string_view value) {
  static_assert(kFullWidthSpaceCode.size() == 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ') continue;
    if (value[i] == kFullWidthSpaceCode[0] && i + 1 < value.size() &&
        value[i + 1] == kFullWidthSpaceCode[1]) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Appends a field's value to output in the console's form: Shift-JIS as it
// is, or UTF-8.
void appendShownValue(std::string_view value) {
  if (consoleShowsUtf8()) {
    appendSjisAsUtf8(value, output);
  } else {
    output.append(value);
  }
}

// Appends a report's text to output in the console's form; in UTF-8 its
// device codes are first written back, in lines itself, as the characters
// they were made from.
void appendShownText(std::string& lines) {
  if (!consoleShowsUtf8()) {
    output.append(lines);
    return;
  }
  restoreDeviceCodes(reinterpret_cast<unsigned char*>(lines.data()), lines.size());
  appendSjisAsUtf8(lines, output);
}

// The text with the mode's line breaks as line feeds, into lines (whose
// memory serves report after report). The breaks are looked for one after
// another, the bytes between them taken whole.
void breakLines(ReportKind kind, std::string_view text, std::string& lines) {
  lines.clear();
  if (kind == ReportKind::text) {
    std::size_t from = 0;
    for (std::size_t pair; (pair = text.find("\r\n", from)) != std::string_view::npos;
         from = pair + 2) {
      lines.append(text, from, pair - from).push_back('\n');
    }
    lines.append(text, from);
    return;
  }
  lines.assign(text);
  const char lineBreak = kind == ReportKind::transfer ? '\r' : '\x1f';
  for (std::size_t at = lines.find(lineBreak); at != std::string::npos;
       at = lines.find(lineBreak, at + 1)) {
    lines[at] = '\n';
  }
}

// What --show gathers for its summary, and the first issue of the walk.
struct ShowTotals {
  long reports = 0;
  long bytes = 0;
  long largest = -1;
  long largestNumber = 0;
  long overLimit = 0;
  ReportIssue first{};
};

void showLayout(const ReportLayout& layout, void*) { consoleAppend(output, kindMessage(layout.kind)); }

void showRecord(const ReportLayout& layout, const ReportRecord& record, void* context) {
  ShowTotals& totals = *static_cast<ShowTotals*>(context);
  consoleAppendNumber(output, Message::showReport, record.number);
  for (std::size_t i = 1; i < layout.fieldCount; ++i) {
    if (i == layout.textField || isBlank(record.values[i])) continue;
    output.append(layout.names[i]).append(": ");
    appendShownValue(record.values[i]);
    output.push_back('\n');
  }
  breakLines(layout.kind, record.text, reportLines);
  const long size = static_cast<long>(reportLines.size());
  consoleAppendNumber(output, Message::showSize, size);
  if (layout.limit == 0) {
    consoleAppend(output, Message::showNoLimit);
  } else {
    consoleAppendNumber(output, size > layout.limit ? Message::showOverLimit : Message::showLimit,
                        layout.limit);
  }
  const std::size_t textStart = output.size();
  appendShownText(reportLines);
  if (output.size() == textStart || output.back() != '\n') output.push_back('\n');

  ++totals.reports;
  totals.bytes += size;
  if (size > totals.largest) {
    totals.largest = size;
    totals.largestNumber = record.number;
  }
  if (layout.limit != 0 && size > layout.limit) ++totals.overLimit;
}

void rememberIssue(const ReportIssue& issue, void* context) {
  static_cast<ShowTotals*>(context)->first = issue;
}

void printIssueOf(const ReportIssue& issue, void* context) {
  long* counts = static_cast<long*>(context);
  ++counts[issue.warning ? 1 : 0];
  printIssue(issue);
}

void printLayout(const ReportLayout& layout, void*) { consoleWrite(kindMessage(layout.kind)); }

}  // namespace

int showReportFile(const char* name) {
  if (!readWholeFile(name)) return 1;
  output.clear();
  ShowTotals totals;
  if (readReportFile(fileBytes, detectReportKind(fileBytes), ReportReading::show,
                     {showLayout, showRecord, rememberIssue, &totals}) != 0) {
    consoleWrite(Message::showNotReport);
    printIssue(totals.first);
    return 1;
  }
  consoleAppend(output, Message::showSummary);
  consoleAppendNumber(output, Message::showCount, totals.reports);
  consoleAppendNumber(output, Message::showTotal, totals.bytes);
  if (totals.reports > 0) {
    consoleAppendNumber(output, Message::showLargest, totals.largest);
    consoleAppendNumber(output, Message::showLargestWhich, totals.largestNumber);
  }
  consoleAppendNumber(output, Message::showOverCount, totals.overLimit);
  consoleWrite(output);
  return 0;
}

int checkReportFile(const char* name) {
  if (!readWholeFile(name)) return 1;
  long counts[2] = {0, 0};  // errors, warnings
  readReportFile(fileBytes, detectReportKind(fileBytes), ReportReading::check, {printLayout, nullptr, printIssueOf, counts});
  consolePrintNumber(Message::checkErrors, counts[0]);
  consolePrintNumber(Message::checkWarnings, counts[1]);
  return counts[0] == 0 ? 0 : 1;
}
