// Fuzz target: the whole conversion, convertLog over files in memory, with
// any log bytes, any combination of options and optional control files.
//
// Input: four bytes of options, then up to five sections separated by
// "|~|": title, /f name, cut file, split-control file, log (the last section
// is always the log; missing ones are empty).
//   byte 0: bit 0 /n, 1 /s, 2 /1, 3 /x, 4 /z, 5 /t, 6 /f, 7 a cut file
//   byte 1: bits 0-2 the /r mode (modulo 5), bit 3 a split-control file,
//           bit 4 the class code is bytes 2 and 3 (else the full-width space),
//           bits 5-6 the path of the byte loops (VectorPath; one the
//           processor lacks means its best path)
// Title and name are taken as a command line gives them: no control bytes,
// cut to what the driver accepts.
//
// Checked: no sanitizer finding, no failed stream; in every mode no 0x1A and
// no control byte but the mode's line break; in ZAU and memo modes the
// header, then one line per record that starts with the record's leading
// fields and ends with its record end, as many as convertLog counted, and a
// MEM1 that holds the title line, some text, no trailing 0x1F and never the
// two bytes `",`; in transfer mode its header and no line feed. Then the file
// with its end mark read back: Kanvex --check finds no error in it, read as
// the kind its mode writes (and told as that kind from its first line,
// except in text mode, where the first line can look like anything), and
// Kanvex --show, in UTF-8, gives back each report's text, fields and size
// exactly as the engine wrote them, decoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charconv/devicecodes.h"
#include "driver/show.h"
#include "engine/convert.h"
#include "engine/normalize.h"
#include "engine/reportfile.h"
#include "engine/run_options.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/encoding.h"
#include "platform/keyboard.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"

namespace {

const std::string kZauHeader =
    "\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\r\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x83t\x83@\x83" "C\x83\x8b\x96\xbc\",\""
    "\x8e\xa9\x97R\x92\xa0\x93\xe0\x97" "e\",\"\x88\xf3\x8e\x9a\x8c`\x8e\xae\",\""
    "\x95\xaa\x97\xde\x83R\x81[\x83h\"\r\n";
const std::string kMemoHeader =
    "\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"\r\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x95\xaa\x97\xde\x83R\x81[\x83h\",\""
    "\x95\xaa\x97\xde\x96\xbc\",\"\x83\x81\x83\x82\x93\xe0\x97" "e\"\r\n";
const std::string kTransferHeader = "##### dummy header #####\r";
const std::string kZauEnd = "\",,\"\x81\x40\"";
const std::string kMemoEnd = "\"";

// A command-line value as the driver takes it: control bytes gone (the driver
// refuses CR, LF and 0x1A), double quotes too when the value stands in a
// field of its own (/f and /1 refuse them), at most limit bytes.
FUZZ_REFERENCE std::string commandLineValue(std::string_view bytes, std::size_t limit, bool ownField) {
  std::string value;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || (ownField && c == '"')) continue;
    if (value.size() < limit) value.push_back(c);
  }
  return value;
}

// Checks the records and gathers the MEM1 text of each in texts.
FUZZ_REFERENCE void checkRecords(const RunOptions& options, const std::string& out, int records,
                  const std::string& field, const std::string& title,
                  const std::string& classCode, std::vector<std::string_view>& texts) {
  const std::string& header = options.memoMode ? kMemoHeader : kZauHeader;
  FUZZ_CHECK(out.compare(0, header.size(), header) == 0, "the report starts with its header");
  const std::string prefix = options.memoMode
                                 ? "\"D\",\" \",\"" + classCode + "\"," + field + ",\""
                                 : "\"D\",\" \"," + field + ",\"";
  const std::string& end = options.memoMode ? kMemoEnd : kZauEnd;
  // The title as MEM1 shows it: the comma rule holds inside it too.
  std::string titleLine = title;
  for (std::size_t i = 1; i < titleLine.size(); ++i) {
    if (titleLine[i] == ',' && titleLine[i - 1] == '"') titleLine[i] = '\xa4';
  }
  int seen = 0;
  std::size_t at = header.size();
  while (at < out.size()) {
    const std::size_t lineEnd = out.find("\r\n", at);
    FUZZ_CHECK(lineEnd != std::string::npos, "every record line ends in CR LF");
    const std::string_view line(out.data() + at, lineEnd - at);
    at = lineEnd + 2;
    ++seen;
    FUZZ_CHECK(line.size() >= prefix.size() + end.size() &&
                   line.substr(0, prefix.size()) == prefix,
               "a record line starts with the record kind and its leading fields");
    FUZZ_CHECK(line.substr(line.size() - end.size()) == end,
               "a record line ends with its record end");
    const std::string_view mem1 =
        line.substr(prefix.size(), line.size() - prefix.size() - end.size());
    FUZZ_CHECK(mem1.find("\",") == std::string_view::npos, "no MEM1 holds the bytes \",");
    FUZZ_CHECK(mem1.substr(0, title.size()) == titleLine, "MEM1 begins with the title");
    FUZZ_CHECK(mem1.size() > (title.empty() ? 0 : title.size() + 1), "a record holds text");
    FUZZ_CHECK(mem1.back() != 0x1F, "no record text ends with a line break");
    texts.push_back(mem1);
  }
  FUZZ_CHECK(seen == records, "one record line for every record counted");
}

// What --show prints for the text of a report: its line breaks as line
// feeds, device codes back as their characters, in UTF-8, on whole lines.
std::string shownText(ReportKind kind, std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if ((c == '\x1f' && kind != ReportKind::text) || (c == '\r' && kind == ReportKind::transfer)) {
      lines.push_back('\n');
    } else if (crlf && kind == ReportKind::text) {
      lines.push_back('\n');
      ++i;
    } else {
      lines.push_back(c);
    }
  }
  const std::size_t size = lines.size();
  restoreDeviceCodes(reinterpret_cast<unsigned char*>(lines.data()), size);
  std::string utf8 = sjisToUtf8(lines);
  if (utf8.empty() || utf8.back() != '\n') utf8.push_back('\n');
  return std::to_string(size) + "\n" + utf8;
}

bool blank(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ') continue;
    if (value.substr(i, 2) != "\x81\x40") return false;
    ++i;
  }
  return true;
}

// Expects text at out[at] and moves at past it.
void expectAt(const std::string& out, std::size_t& at, const std::string& text, const char* what) {
  FUZZ_CHECK(out.compare(at, text.size(), text) == 0, what);
  at += text.size();
}

void readBack(const RunOptions& options, const std::string& file,
              std::vector<std::string_view>& texts, const std::string& field,
              const std::string& classCode) {
  static MemoryFile written("written");
  static std::string shown;
  const ReportKind kind = options.transferMode ? ReportKind::transfer
                          : options.textMode   ? ReportKind::text
                          : options.memoMode   ? ReportKind::memo
                                               : ReportKind::zau;
  const bool told = detectReportKind(file) == kind;
  FUZZ_CHECK(told || kind == ReportKind::text, "a report file is told by its first line");
  const long errors = readReportFile(file, kind, ReportReading::check, {});
  FUZZ_CHECK(errors == 0, "every file Kanvex writes passes its own check");
  if (!told) return;

  const std::string_view header = reportHeader(kind);
  std::string_view body(file);
  body = body.substr(0, body.size() - 1);  // the end mark
  if (kind == ReportKind::transfer) {
    body.remove_prefix(header.size());
    if (!body.empty()) texts.push_back(body);
  } else if (kind == ReportKind::text && !body.empty()) {
    texts.push_back(body);
  }

  written.assign(file);
  setConsoleSink(&shown, true);
  shown.clear();
  FUZZ_CHECK(showReportFile(written.path()) == 0, "--show reads every file Kanvex writes");
  const char* const kinds[] = {"種類: ZAU形式\n", "種類: メモ形式\n", "種類: 転送形式\n",
                               "種類: テキスト\n"};
  std::size_t at = 0;
  expectAt(shown, at, kinds[static_cast<int>(kind)], "--show names the kind");
  const long limit = kind == ReportKind::zau ? 2533 : kind == ReportKind::memo ? 997 : 0;
  const std::string_view name =
      field.empty() ? std::string_view() : std::string_view(field).substr(1, field.size() - 2);
  for (std::size_t n = 0; n < texts.size(); ++n) {
    expectAt(shown, at, "-------- レポート" + std::to_string(n + 1) + " --------\n",
             "--show numbers every report");
    if (kind == ReportKind::memo && !blank(classCode)) {
      expectAt(shown, at, "CLSC: " + sjisToUtf8(classCode) + "\n", "--show gives CLSC");
    }
    if ((kind == ReportKind::zau || kind == ReportKind::memo) && !blank(name)) {
      expectAt(shown, at, "CLAS: " + sjisToUtf8(name) + "\n", "--show gives CLAS");
    }
    const std::string text = shownText(kind, texts[n]);
    const std::size_t sizeEnd = text.find('\n');
    const long size = std::stol(text.substr(0, sizeEnd));
    std::string sizeLine = "サイズ: " + text.substr(0, sizeEnd);
    if (limit != 0) sizeLine += "/" + std::to_string(limit);
    sizeLine += size > limit && limit != 0 ? "バイト 制限超過\n" : "バイト\n";
    expectAt(shown, at, sizeLine, "--show gives the size of every report against its limit");
    expectAt(shown, at, text.substr(sizeEnd + 1),
             "--show gives back the text of every report as the engine wrote it");
  }
  expectAt(shown, at, "-------- 合計 --------\nレポート: " + std::to_string(texts.size()) + "件\n",
           "--show counts the reports");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile log("log");
  static MemoryFile report("report");
  static MemoryFile cut("cut");
  static MemoryFile split("split");
  static std::string console;
  if (size < 4) return 0;

  const unsigned flags = data[0];
  const unsigned more = data[1];
  RunOptions options;
  options.noHalfWidth = (flags & 0x01) != 0;
  options.keepSpaces = (flags & 0x02) != 0;
  options.memoMode = (flags & 0x04) != 0;
  if ((flags & 0x08) != 0) options.textMode = true;
  if ((flags & 0x10) != 0) options.transferMode = options.textMode = true;
  options.lineBreakMode = static_cast<int>((more & 0x07) % 5);
  deriveRunOptions(options);

  std::string_view parts[5];
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const std::size_t count = splitSections(rest, "|~|", parts, 5);
  const std::string_view logBytes = parts[count - 1];
  const std::string title = (flags & 0x20) != 0 && count > 1 ? commandLineValue(parts[0], 255, false) : "";
  const std::string field =
      (flags & 0x40) != 0 && count > 2 ? "\"" + commandLineValue(parts[1], 253, true) + "\"" : "";
  std::string classCode(kFullWidthSpaceCode);
  if ((more & 0x10) != 0 && data[2] >= 0x20 && data[3] >= 0x20 && data[2] != '"' &&
      data[3] != '"') {
    classCode = std::string(reinterpret_cast<const char*>(data + 2), 2);
  }
  const bool useCut = (flags & 0x80) != 0;
  const bool useSplit = (more & 0x08) != 0;

  log.assign(logBytes);
  cut.assign(count > 3 ? parts[2] : std::string_view());
  split.assign(count > 4 ? parts[3] : std::string_view());

  setConsoleSink(&console);
  console.clear();
  setKeyboardScript("");
  streamResetForTest();
  resetNewlineRun();
  const auto path = static_cast<VectorPath>((more >> 5 & 0x03) % kVectorPaths);
  if (!useVectorPath(path)) useBestVectorPath();
  const StreamHandle logStream = streamOpen(log.path(), "rt");
  const StreamHandle reportStream = streamOpen(report.path(), "wt");
  const StreamHandle cutStream = useCut ? streamOpen(cut.path(), "rt") : -1;
  const StreamHandle splitStream = useSplit ? streamOpen(split.path(), "rt") : -1;
  FUZZ_CHECK(logStream >= 0 && reportStream >= 0 && (!useCut || cutStream >= 0) &&
                 (!useSplit || splitStream >= 0),
             "the files in memory open");
  const int records = convertLog(options, logStream, reportStream, cutStream, splitStream,
                                 field, title, classCode);
  streamCloseAll();
  FUZZ_CHECK(!streamFailed() && console.empty(), "a conversion in memory never fails");
  FUZZ_CHECK(records >= 0, "a count of records");

  const std::string out = report.contents();
  std::vector<std::string_view> texts;
  FUZZ_CHECK(out.find('\x1a') == std::string::npos, "no end mark inside the report");
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (b >= 0x20) continue;
    if (b == 0x1F) {
      FUZZ_CHECK(!options.textMode, "no 0x1F in text and transfer modes");
      continue;
    }
    const bool crlf = (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') ||
                      (b == '\n' && i > 0 && out[i - 1] == '\r');
    const bool transferBreak = options.transferMode && b == '\r';
    FUZZ_CHECK(crlf || transferBreak, "no control byte but a line break");
  }
  if (options.transferMode) {
    FUZZ_CHECK(out.compare(0, kTransferHeader.size(), kTransferHeader) == 0,
               "the transfer header comes first");
    FUZZ_CHECK(out.find('\n') == std::string::npos, "transfer mode writes no line feed");
  } else if (!options.textMode) {
    checkRecords(options, out, records, field, title, classCode, texts);
  }
  readBack(options, out + "\x1a", texts, field, classCode);
  setKeyboardScript(nullptr);
  setConsoleSink(nullptr);
  useBestVectorPath();
  return 0;
}
