// Reading a report file back: the layout of each output mode, the kind of a
// file told from its first line, and one walk over the file that hands out
// its records and every place where it departs from what the device imports.
// The walk works on the bytes as they are on disk (CR LF, the end mark 0x1A).
#pragma once

#include <cstddef>
#include <string_view>

enum class ReportKind : unsigned char { zau, memo, transfer, text };

// The header the engine writes for kind, in memory form (each line ends in a
// line feed, which is CR LF on disk; the transfer header in a lone CR).
// Empty for text.
std::string_view reportHeader(ReportKind kind);

// The kind of the file whose bytes are file, from its first line: "I" lines
// of the memo layout give memo, any other line beginning with "I" ZAU, the
// dummy header transfer, anything else text.
ReportKind detectReportKind(std::string_view file);

// What is wrong at one place of a report file.
enum class ReportProblem : unsigned char {
  bareLineFeed,        // a line feed without a CR before it
  bareCarriageReturn,  // a CR without a line feed after it (not in transfer files)
  unendedLine,         // the last record or header line has no CR LF
  lineFeedInTransfer,  // a line feed in a transfer file
  controlByte,         // a control byte in a text or transfer file
  noEndMark,           // no 0x1A at the end
  dataAfterEndMark,    // bytes after the first 0x1A
  headerLine,          // a header line not as the engine writes it (or missing)
  noTextField,         // an "I" line that names no MEM1 field
  notRecord,           // a line after the header that is not a "D" record
  unclosedQuote,       // a quoted field without its closing quote
  fieldCount,          // value fields where the "I" line has expected
  notQuoted,           // field is not between double quotes
  notEmpty,            // field must be empty
  quoteCommaInText,    // the bytes `",` inside the text field
  textTooLong,         // value bytes of text, more than the limit expected
  longMemoLine,        // warning: a memo record of one line over the limit
  count
};

struct ReportIssue {
  ReportProblem problem;
  bool warning;            // longMemoLine only: the device still imports it
  long line;               // from 1
  std::size_t offset;      // byte offset in the file, from 0
  long value;              // fieldCount, textTooLong, longMemoLine; else 0
  long expected;           // fieldCount, textTooLong, longMemoLine; else 0
  std::string_view field;  // notQuoted, notEmpty, quoteCommaInText: the field's name
};

inline constexpr std::size_t kMaxReportFields = 32;

// How the fields of the "D" records are read, from the "I" line.
enum class FieldForm : unsigned char { any, kind, quoted, quotedOrEmpty, empty, text };

struct ReportLayout {
  ReportKind kind;
  std::size_t fieldCount;  // the record kind included; 0 for transfer and text
  std::string_view names[kMaxReportFields];  // names[0] is the kind column "I"
  FieldForm forms[kMaxReportFields];
  std::size_t textField;   // index of MEM1
  long limit;              // largest text: 2533, 997 in memo files, 0 for no limit
};

struct ReportRecord {
  long number;          // from 1
  long line;            // from 1
  std::size_t offset;   // of the record's first byte
  std::string_view values[kMaxReportFields];  // the layout's fields, quotes removed
  // The text field, or in transfer and text files all text after the header,
  // with the mode's line breaks as they are on disk (0x1F, lone CR, CR LF).
  std::string_view text;
};

// show: the walk takes the fields from the "I" line, so a ZAU file with
// other fields than the engine's is read too, and stops at the first issue.
// check: the header must be exactly the engine's, sizes are checked against
// the limit, and every issue is reported.
enum class ReportReading { show, check };

struct ReportVisitor {
  void (*layout)(const ReportLayout& layout, void* context);  // once, before the records
  void (*record)(const ReportLayout& layout, const ReportRecord& record, void* context);
  void (*issue)(const ReportIssue& issue, void* context);
  void* context;
};

// Walks the file as a file of the kind given (detectReportKind tells it; a
// text file can begin with any line), calling the visitor for the layout, each record and each
// issue in the order of the file (any of the three may be null). Returns the
// number of issues that are errors.
long readReportFile(std::string_view file, ReportKind kind, ReportReading reading,
                    const ReportVisitor& visitor);
