#include "engine/reportfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/run_options.h"

namespace {

// ZAU mode header: field identifiers, then their captions
// ("シークレット", "ファイル名", "自由帳内容", "印字形式", "分類コード").
constexpr std::string_view kZauHeader =
    "\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x83t\x83@\x83" "C\x83\x8b\x96\xbc\",\""
    "\x8e\xa9\x97R\x92\xa0\x93\xe0\x97" "e\",\"\x88\xf3\x8e\x9a\x8c`\x8e\xae\",\""
    "\x95\xaa\x97\xde\x83R\x81[\x83h\"\n";

// Memo mode header ("シークレット", "分類コード", "分類名", "メモ内容").
constexpr std::string_view kMemoHeader =
    "\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x95\xaa\x97\xde\x83R\x81[\x83h\",\""
    "\x95\xaa\x97\xde\x96\xbc\",\"\x83\x81\x83\x82\x93\xe0\x97" "e\"\n";

constexpr std::string_view kTransferHeader = "##### dummy header #####\r";
constexpr std::string_view kTransferMark = kTransferHeader.substr(0, kTransferHeader.size() - 1);

constexpr std::string_view kTextFieldName = "MEM1";

constexpr long kZauLimit = kReportSizeLimit;
constexpr long kMemoLimit = kMemoSizeLimit;

// Line n (from 0) of a header, without its line feed.
std::string_view headerLine(std::string_view header, int n) {
  const std::size_t first = header.find('\n');
  if (n == 0) return header.substr(0, first);
  return header.substr(first + 1, header.size() - first - 2);
}

// The records as the engine writes them.
ReportLayout engineLayout(ReportKind kind) {
  ReportLayout layout{};
  layout.kind = kind;
  if (kind == ReportKind::memo) {
    const std::string_view names[] = {"I", "SCRT", "CLSC", "CLAS", "MEM1"};
    const FieldForm forms[] = {FieldForm::kind, FieldForm::quoted, FieldForm::quoted,
                               FieldForm::quotedOrEmpty, FieldForm::text};
    layout.fieldCount = 5;
    for (std::size_t i = 0; i < 5; ++i) layout.names[i] = names[i], layout.forms[i] = forms[i];
    layout.textField = 4;
    layout.limit = kMemoLimit;
  } else {
    const std::string_view names[] = {"I", "SCRT", "CLAS", "MEM1", "PRF1", "CLSC"};
    const FieldForm forms[] = {FieldForm::kind,  FieldForm::quoted, FieldForm::quotedOrEmpty,
                               FieldForm::text,  FieldForm::empty,  FieldForm::quoted};
    layout.fieldCount = 6;
    for (std::size_t i = 0; i < 6; ++i) layout.names[i] = names[i], layout.forms[i] = forms[i];
    layout.textField = 3;
    layout.limit = kZauLimit;
  }
  return layout;
}

struct Field {
  std::size_t offset;      // of its first byte in the file (the opening quote)
  std::string_view raw;    // as in the line, quotes included
  std::string_view value;  // quotes removed
  bool quoted;
  bool closed;             // false: an opening quote without its closing one
};

struct Fields {
  Field items[kMaxReportFields];
  std::size_t count;  // every field of the line, also those past the items
};

// The bytes [at, at + n) of text, which the caller knows to lie inside it:
// taken directly, as the walk takes a few views of every field of every
// record.
std::string_view piece(std::string_view text, std::size_t at, std::size_t n) {
  return std::string_view(text.data() + at, n);
}

// The place of the first byte c in text at or after from, or npos.
std::size_t findByte(std::string_view text, char c, std::size_t from) {
  if (from >= text.size()) return std::string_view::npos;
  const void* found = std::memchr(text.data() + from, c, text.size() - from);
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Splits line, which starts at offset base of the file, into fields. A field
// that begins with a double quote ends at the first double quote followed by
// a comma or the end of the line, so double quotes inside it (also "") stay
// text; any other field ends at the next comma.
void splitFields(std::string_view line, std::size_t base, Fields& out) {
  out.count = 0;
  std::size_t pos = 0;
  for (;;) {
    Field field{};
    field.offset = base + pos;
    std::size_t end;
    if (pos < line.size() && line[pos] == '"') {
      // The closing quote is looked for quote by quote: a text field is
      // long and holds few of them.
      std::size_t close = findByte(line, '"', pos + 1);
      while (close != std::string_view::npos && close + 1 != line.size() && line[close + 1] != ',') {
        close = findByte(line, '"', close + 1);
      }
      if (close == std::string_view::npos) close = line.size();
      field.quoted = true;
      field.closed = close < line.size();
      end = field.closed ? close + 1 : line.size();
      field.value = piece(line, pos + 1, (field.closed ? close : line.size()) - pos - 1);
    } else {
      field.closed = true;
      end = findByte(line, ',', pos);
      if (end == std::string_view::npos) end = line.size();
      field.value = piece(line, pos, end - pos);
    }
    field.raw = piece(line, pos, end - pos);
    if (out.count < kMaxReportFields) out.items[out.count] = field;
    ++out.count;
    if (end >= line.size()) return;
    pos = end + 1;  // past the comma; a comma at the end leaves one empty field
  }
}

// The state of one walk over a file.
struct Walk {
  std::string_view file;
  ReportReading reading;
  const ReportVisitor& visitor;
  ReportLayout layout{};
  long errors = 0;
  long records = 0;
  bool stopped = false;  // show: the first issue ends the walk

  void issue(ReportProblem problem, long line, std::size_t offset, long value = 0,
             long expected = 0, std::string_view field = {}) {
    if (stopped) return;
    const ReportIssue found{problem, problem == ReportProblem::longMemoLine, line, offset,
                            value, expected, field};
    if (!found.warning) ++errors;
    if (visitor.issue != nullptr) visitor.issue(found, visitor.context);
    if (reading == ReportReading::show) stopped = true;
  }

  void settle() {
    if (visitor.layout != nullptr) visitor.layout(layout, visitor.context);
  }

  // The record handed to the visitor, filled anew for each: the values of
  // the layout's fields are set, those past them never read.
  ReportRecord found{};

  void record(long line, std::size_t offset, const Field* fields, std::string_view text) {
    found.number = ++records;
    if (visitor.record == nullptr) return;  // --check counts the records only
    found.line = line;
    found.offset = offset;
    for (std::size_t i = 0; fields != nullptr && i < layout.fieldCount; ++i) {
      found.values[i] = fields[i].value;
    }
    found.text = text;
    visitor.record(layout, found, visitor.context);
  }
};

bool isKindField(const Field& field, std::string_view kind) {
  return field.quoted && field.closed && field.value == kind;
}

// show: the layout from the "I" line, fields named by it. Returns false after
// an issue.
bool readFieldLine(Walk& w, std::string_view line, std::size_t offset) {
  static Fields fields;
  splitFields(line, offset, fields);
  if (fields.count > kMaxReportFields) {
    w.issue(ReportProblem::fieldCount, 1, offset, static_cast<long>(fields.count),
            static_cast<long>(kMaxReportFields));
    return false;
  }
  ReportLayout& layout = w.layout;
  layout.fieldCount = fields.count;
  layout.textField = fields.count;
  for (std::size_t i = 0; i < fields.count; ++i) {
    const Field& field = fields.items[i];
    if (!field.closed) {
      w.issue(ReportProblem::unclosedQuote, 1, field.offset);
      return false;
    }
    if (!field.quoted) {
      w.issue(ReportProblem::notQuoted, 1, field.offset, 0, 0, field.value);
      return false;
    }
    layout.names[i] = field.value;
    layout.forms[i] = FieldForm::any;
    if (field.value == kTextFieldName && layout.textField == fields.count) {
      layout.textField = i;
      layout.forms[i] = FieldForm::text;
    }
  }
  layout.forms[0] = FieldForm::kind;
  if (layout.textField == fields.count) {
    w.issue(ReportProblem::noTextField, 1, offset);
    return false;
  }
  layout.limit = w.layout.kind == ReportKind::memo ? kMemoLimit : kZauLimit;
  return true;
}

// One "D" record at offset, in line number line.
void readRecord(Walk& w, std::string_view line, long number, std::size_t offset) {
  static Fields fields;
  static Field merged[kMaxReportFields];
  const ReportLayout& layout = w.layout;
  splitFields(line, offset, fields);
  if (!isKindField(fields.items[0], "D")) {
    w.issue(ReportProblem::notRecord, number, offset);
    return;
  }
  // Only the line's last field can lack its closing quote: a field without
  // one runs to the end of the line.
  if (fields.count <= kMaxReportFields && !fields.items[fields.count - 1].closed) {
    w.issue(ReportProblem::unclosedQuote, number, fields.items[fields.count - 1].offset);
    return;
  }

  const std::size_t expected = layout.fieldCount;
  const std::size_t text = layout.textField;
  std::size_t extra = 0;  // fields that a `",` split off the text field
  if (fields.count != expected) {
    const bool splitText = fields.count > expected && fields.count <= kMaxReportFields &&
                           fields.items[text].quoted &&
                           !fields.items[text + fields.count - expected].raw.empty() &&
                           fields.items[text + fields.count - expected].raw.back() == '"';
    if (!splitText) {
      w.issue(ReportProblem::fieldCount, number, offset, static_cast<long>(fields.count),
              static_cast<long>(expected));
      return;
    }
    extra = fields.count - expected;
    const Field& first = fields.items[text];
    w.issue(ReportProblem::quoteCommaInText, number, first.offset + first.raw.size() - 1, 0, 0,
            layout.names[text]);
  }
  // The layout's fields: those of the line as they are, or, where a `",`
  // split the text field, with its pieces joined again.
  const Field* used = fields.items;
  if (extra > 0) {
    for (std::size_t i = 0; i < expected; ++i) {
      merged[i] = fields.items[i <= text ? i : i + extra];
    }
    const Field& last = fields.items[text + extra];
    Field& joined = merged[text];
    const std::size_t end = last.offset + last.raw.size();
    joined.raw = w.file.substr(joined.offset, end - joined.offset);
    joined.value = joined.raw.substr(1, joined.raw.size() - 2);
    used = merged;
  }

  for (std::size_t i = 1; i < expected; ++i) {
    const Field& field = used[i];
    switch (layout.forms[i]) {
      case FieldForm::quoted:
      case FieldForm::text:
        if (!field.quoted) w.issue(ReportProblem::notQuoted, number, field.offset, 0, 0, layout.names[i]);
        break;
      case FieldForm::quotedOrEmpty:
        if (!field.quoted && !field.raw.empty()) {
          w.issue(ReportProblem::notQuoted, number, field.offset, 0, 0, layout.names[i]);
        }
        break;
      case FieldForm::empty:
        if (!field.raw.empty()) w.issue(ReportProblem::notEmpty, number, field.offset, 0, 0, layout.names[i]);
        break;
      case FieldForm::any:
      case FieldForm::kind:
        break;
    }
  }

  const std::string_view body = used[text].value;
  if (w.reading == ReportReading::check && static_cast<long>(body.size()) > layout.limit) {
    std::size_t breaks = 0;
    for (const char c : body) breaks += c == '\x1f';
    // The engine lets one line longer than the limit form a report of its own
    // (after the title line, when there is one); the memo device still takes it.
    const bool oneLine = layout.kind == ReportKind::memo && breaks <= 1;
    w.issue(oneLine ? ReportProblem::longMemoLine : ReportProblem::textTooLong, number,
            used[text].offset + 1, static_cast<long>(body.size()), layout.limit);
  }
  if (!w.stopped) w.record(number, offset, used, body);
}

// ZAU and memo files: lines ending in CR LF, two header lines, "D" records.
// Returns the number of the line where the data ends.
long walkRecords(Walk& w, std::string_view data) {
  if (w.reading == ReportReading::check) {
    w.layout = engineLayout(w.layout.kind);
    w.settle();
  }
  const std::string_view header = reportHeader(w.layout.kind);
  std::size_t pos = 0;
  long number = 0;
  while (pos < data.size() && !w.stopped) {
    ++number;
    // A line ends at its line feed, CR LF or not, so that a file whose line
    // ends lost their CR is still read line by line.
    std::size_t end = findByte(data, '\n', pos);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = data.size();
    const bool crlf = ended && end > pos && data[end - 1] == '\r';
    const std::string_view line = piece(data, pos, end - pos - (crlf ? 1 : 0));
    if (w.reading == ReportReading::check && number <= 2) {
      if (line != headerLine(header, static_cast<int>(number - 1))) {
        w.issue(ReportProblem::headerLine, number, pos);
      }
    } else if (number == 1) {
      if (readFieldLine(w, line, pos)) w.settle();
    } else if (number == 2 && line.substr(0, 4) == "\"T\",") {
      // the captions of the fields: nothing to read
    } else {
      readRecord(w, line, number, pos);
    }
    for (std::size_t at = line.find('\r'); at != std::string_view::npos; at = line.find('\r', at + 1)) {
      w.issue(ReportProblem::bareCarriageReturn, number, pos + at);
    }
    if (!ended) {
      w.issue(ReportProblem::unendedLine, number, data.size());
    } else if (!crlf) {
      w.issue(ReportProblem::bareLineFeed, number, end);
    }
    pos = ended ? end + 1 : data.size();
  }
  if (w.reading == ReportReading::check && number < 2) {
    w.issue(ReportProblem::headerLine, number + 1, data.size());
  }
  return number;
}

// The place of the first control byte (below 0x20) in data at or after
// from, or data.size(). Eight bytes are looked at together while none of
// them is one: a text holds few.
std::size_t nextControlByte(std::string_view data, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  while (from + 8 <= data.size()) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + from, sizeof word);
    // Some byte is below 0x20 exactly when taking 0x20 from every byte sets
    // a high bit that the byte itself did not have.
    if (((word - kOnes * 0x20) & ~word & kHighBits) != 0) break;
    from += 8;
  }
  while (from < data.size() && static_cast<unsigned char>(data[from]) >= 0x20) ++from;
  return from;
}

// Transfer and text files: one text after the header. Returns the number of
// the line where the data ends.
long walkText(Walk& w, std::string_view data) {
  w.layout.limit = 0;
  w.settle();
  const bool transfer = w.layout.kind == ReportKind::transfer;
  std::size_t start = 0;
  long number = 1;
  if (transfer) {
    // A file that ends within the mark misses its header at its end.
    start = std::min(kTransferMark.size(), data.size());
    if (start < data.size() && data[start] == '\r') {
      ++start;
      ++number;
    } else {
      w.issue(ReportProblem::headerLine, 1, start);
    }
  }
  const long firstLine = number;
  for (std::size_t i = nextControlByte(data, start); i < data.size() && !w.stopped;
       i = nextControlByte(data, i + 1)) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    if (transfer) {
      if (b == '\r') {
        ++number;
      } else {
        w.issue(b == '\n' ? ReportProblem::lineFeedInTransfer : ReportProblem::controlByte,
                number, i);
      }
    } else if (b == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      ++number;
      ++i;
    } else {
      w.issue(b == '\n'   ? ReportProblem::bareLineFeed
              : b == '\r' ? ReportProblem::bareCarriageReturn
                          : ReportProblem::controlByte,
              number, i);
      if (b == '\n') ++number;
    }
  }
  if (start < data.size() && !w.stopped) w.record(firstLine, start, nullptr, data.substr(start));
  return number;
}

}  // namespace

std::string_view reportHeader(ReportKind kind) {
  switch (kind) {
    case ReportKind::zau:
      return kZauHeader;
    case ReportKind::memo:
      return kMemoHeader;
    case ReportKind::transfer:
      return kTransferHeader;
    case ReportKind::text:
      break;
  }
  return {};
}

ReportKind detectReportKind(std::string_view file) {
  if (file.substr(0, kTransferMark.size()) == kTransferMark) return ReportKind::transfer;
  // Only the first bytes of the line tell the kind: its end is looked for
  // among one byte more than the memo layout's line, so that a long line is
  // not searched to its end.
  const std::string_view head = file.substr(0, headerLine(kMemoHeader, 0).size() + 1);
  const std::string_view line = head.substr(0, head.find_first_of("\r\n\x1a"));
  if (line == headerLine(kMemoHeader, 0)) return ReportKind::memo;
  if (line.substr(0, 3) == "\"I\"" && (line.size() == 3 || line[3] == ',')) return ReportKind::zau;
  return ReportKind::text;
}

long readReportFile(std::string_view file, ReportKind kind, ReportReading reading,
                    const ReportVisitor& visitor) {
  Walk w{file, reading, visitor};
  w.layout.kind = kind;
  const std::size_t mark = file.find('\x1a');
  const std::string_view data = file.substr(0, mark);
  const bool records = w.layout.kind == ReportKind::zau || w.layout.kind == ReportKind::memo;
  // Empty data ends on line 1 too.
  const long lastLine = std::max(1L, records ? walkRecords(w, data) : walkText(w, data));
  if (mark == std::string_view::npos) {
    w.issue(ReportProblem::noEndMark, lastLine, file.size());
  } else if (mark + 1 < file.size()) {
    w.issue(ReportProblem::dataAfterEndMark, lastLine, mark + 1);
  }
  return w.errors;
}
