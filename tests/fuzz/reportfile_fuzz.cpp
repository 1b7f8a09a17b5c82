// Fuzz target: the report reader on any bytes, as Kanvex --check and --show
// meet files that Kanvex did not write (a report file edited by hand, cut
// short, or no report file at all). readback_fuzz reads only what the
// conversion writes; this one reaches every place where a file breaks.
//
// Input: byte 0 picks the kind the file is read as (bits 0-1, a ReportKind;
// the program itself reads a file as the kind its first line tells), the
// console (bit 2: Shift-JIS, else UTF-8) and the program's entry point that
// reads the file too (bit 3: --show, else --check); the rest is the file.
//
// Checked: no sanitizer finding; every issue and record at a place inside
// the file, records numbered from 1 in file order, their values and text
// taken from the file's bytes, warnings only for a long memo line, the
// count of errors the number of issues that are no warning; the show walk
// stops at its first issue; both walks give the same on the same bytes;
// Kanvex --check or --show on the file ends with status 0 exactly when the
// walk of the kind it tells finds no error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/show.h"
#include "engine/reportfile.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform_testing.h"

namespace {

// What a walk handed out, gathered by its visitor.
struct Walked {
  std::string_view file;
  long layouts = 0;
  long records = 0;
  long issues = 0;
  long nonWarnings = 0;
  long lastLine = 0;            // of the last record
  std::size_t lastOffset = 0;   // of the last record
  std::size_t textBytes = 0;    // of every record's text
};

FUZZ_REFERENCE bool inside(std::string_view file, std::string_view part) {
  return part.empty() ||
         (part.data() >= file.data() && part.data() + part.size() <= file.data() + file.size());
}

FUZZ_REFERENCE void onLayout(const ReportLayout& layout, void* context) {
  Walked& w = *static_cast<Walked*>(context);
  ++w.layouts;
  FUZZ_CHECK(layout.fieldCount <= kMaxReportFields, "a layout of at most the fields there is room for");
  FUZZ_CHECK(layout.fieldCount == 0 || layout.textField < layout.fieldCount,
             "the text field is one of the layout's fields");
}

FUZZ_REFERENCE void onRecord(const ReportLayout& layout, const ReportRecord& record, void* context) {
  Walked& w = *static_cast<Walked*>(context);
  FUZZ_CHECK(w.layouts == 1, "the layout comes once, before the records");
  ++w.records;
  FUZZ_CHECK(record.number == w.records, "records are numbered from 1 in file order");
  FUZZ_CHECK(record.offset <= w.file.size() && record.line >= 1, "a record lies in the file");
  FUZZ_CHECK(w.records == 1 || (record.offset > w.lastOffset && record.line > w.lastLine),
             "records come in file order");
  w.lastLine = record.line;
  w.lastOffset = record.offset;
  FUZZ_CHECK(inside(w.file, record.text), "a record's text is bytes of the file");
  for (std::size_t i = 0; i < layout.fieldCount; ++i) {
    FUZZ_CHECK(inside(w.file, record.values[i]), "a record's values are bytes of the file");
  }
  w.textBytes += record.text.size();
}

FUZZ_REFERENCE void onIssue(const ReportIssue& issue, void* context) {
  Walked& w = *static_cast<Walked*>(context);
  ++w.issues;
  if (!issue.warning) ++w.nonWarnings;
  FUZZ_CHECK(issue.problem < ReportProblem::count, "a known problem");
  FUZZ_CHECK(!issue.warning || issue.problem == ReportProblem::longMemoLine,
             "only a long memo line is a warning");
  FUZZ_CHECK(issue.offset <= w.file.size() && issue.line >= 1, "an issue lies in the file");
}

// Walks file as kind and checks what the walk hands out.
FUZZ_REFERENCE Walked walk(std::string_view file, ReportKind kind, ReportReading reading) {
  Walked w;
  w.file = file;
  const long errors = readReportFile(file, kind, reading, {onLayout, onRecord, onIssue, &w});
  FUZZ_CHECK(errors == w.nonWarnings, "the count of errors is the issues that are no warning");
  FUZZ_CHECK(reading == ReportReading::check || w.issues <= 1, "the show walk stops at its first issue");
  return w;
}

FUZZ_REFERENCE bool same(const Walked& a, const Walked& b) {
  return a.layouts == b.layouts && a.records == b.records && a.issues == b.issues &&
         a.nonWarnings == b.nonWarnings && a.textBytes == b.textBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile report("report");
  static std::string console;
  if (size < 1) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto kind = static_cast<ReportKind>(data[0] & 0x03);
  const bool utf8 = (data[0] & 0x04) == 0;
  const bool show = (data[0] & 0x08) != 0;

  const Walked checked = walk(file, kind, ReportReading::check);
  const Walked shown = walk(file, kind, ReportReading::show);
  FUZZ_CHECK(same(walk(file, kind, ReportReading::check), checked) &&
                 same(walk(file, kind, ReportReading::show), shown),
             "a walk gives the same on the same bytes");

  // The program's own entry points read the file as the kind it tells.
  const ReportKind told = detectReportKind(file);
  const ReportReading reading = show ? ReportReading::show : ReportReading::check;
  const Walked& walked = show ? shown : checked;
  const Walked toldWalk = told == kind ? walked : walk(file, told, reading);
  report.assign(file);
  setConsoleSink(&console, utf8);
  console.clear();
  if (show) {
    FUZZ_CHECK((showReportFile(report.path()) == 0) == (toldWalk.nonWarnings == 0),
               "--show ends with status 0 exactly when its walk finds no error");
  } else {
    FUZZ_CHECK((checkReportFile(report.path()) == 0) == (toldWalk.nonWarnings == 0),
               "--check ends with status 0 exactly when the file has no error");
  }
  setConsoleSink(nullptr);
  return 0;
}
