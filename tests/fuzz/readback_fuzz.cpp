// Fuzz target: the reports the conversion writes, read back by the report
// reader. The input and the conversion are convert_fuzz's (see
// fuzz/conversion_input.h), and so are the checks of the written bytes; then
// the file with its end mark is read back: Kanvex --check finds no error in
// it, read as the kind its mode writes (and told as that kind from its first
// line, except in text mode, where the first line can look like anything),
// and Kanvex --show gives back each report's text, fields and size exactly as
// the engine wrote them: on a UTF-8 console decoded, or, with bit 7 of byte 1
// set, on a Shift-JIS console as they are.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charconv/devicecodes.h"
#include "driver/show.h"
#include "engine/reportfile.h"
#include "fuzz/conversion_input.h"
#include "platform/encoding.h"

namespace {

// What --show prints for the text of a report, in lines: its line breaks as
// line feeds, on whole lines; on a UTF-8 console device codes back as their
// characters, in UTF-8. Returns the size --show gives: the bytes of the text
// with its line breaks as line feeds, before decoding.
FUZZ_REFERENCE std::size_t shownText(ReportKind kind, std::string_view text, bool utf8,
                                     std::string& lines) {
  static std::string breaks;
  breaks.clear();
  if (kind == ReportKind::text) {
    // Every CR LF a line feed.
    std::size_t from = 0;
    for (std::size_t pair; (pair = text.find("\r\n", from)) != std::string_view::npos;
         from = pair + 2) {
      breaks.append(text.substr(from, pair - from)).push_back('\n');
    }
    breaks.append(text.substr(from));
  } else {
    // Every 0x1F a line feed, in transfer files every CR too.
    breaks.assign(text);
    for (const char lineBreak : {'\x1f', '\r'}) {
      if (lineBreak == '\r' && kind != ReportKind::transfer) break;
      for (std::size_t at = breaks.find(lineBreak); at != std::string::npos;
           at = breaks.find(lineBreak, at + 1)) {
        breaks[at] = '\n';
      }
    }
  }
  const std::size_t size = breaks.size();
  if (utf8) {
    restoreDeviceCodes(reinterpret_cast<unsigned char*>(breaks.data()), size);
    lines.clear();
    appendSjisAsUtf8(breaks, lines);
  } else {
    lines.assign(breaks);
  }
  if (lines.empty() || lines.back() != '\n') lines.push_back('\n');
  return size;
}

FUZZ_REFERENCE bool blank(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ') continue;
    if (value.substr(i, 2) != "\x81\x40") return false;
    ++i;
  }
  return true;
}

// Expects text at out[at] and moves at past it.
FUZZ_REFERENCE void expectAt(std::string_view out, std::size_t& at, std::string_view text,
                             const char* what) {
  FUZZ_CHECK(out.substr(at, text.size()) == text, what);
  at += text.size();
}

// Appends n in decimal to line.
FUZZ_REFERENCE void appendNumber(std::string& line, std::size_t n) {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, n);
  line.append(digits, written.ptr);
}

// The words of --show around the reports, in the console's form.
struct ShownWords {
  std::string kinds[4];  // by ReportKind
  std::string report;    // before a report's number
  std::string reportEnd;
  std::string size;      // before a report's size
  std::string bytes;
  std::string overLimit;
  std::string total;     // before the count of reports
  std::string countEnd;
};

ShownWords makeShownWords(bool utf8) {
  const auto form = [utf8](std::string_view text) {
    if (utf8) return std::string(text);
    std::string sjis;
    FUZZ_CHECK(utf8ToSjis(text, sjis) == TextConversion::ok, "the words of --show in Shift-JIS");
    return sjis;
  };
  return {{form("種類: ZAU形式\n"), form("種類: メモ形式\n"), form("種類: 転送形式\n"),
           form("種類: テキスト\n")},
          form("-------- レポート"),
          form(" --------\n"),
          form("サイズ: "),
          form("バイト\n"),
          form("バイト 制限超過\n"),
          form("-------- 合計 --------\nレポート: "),
          form("件\n")};
}

// A value of a field as --show prints it, into shown.
void shownValue(std::string_view value, bool utf8, std::string& shown) {
  shown.clear();
  if (utf8) {
    appendSjisAsUtf8(value, shown);
  } else {
    shown.assign(value);
  }
}

void readBack(const ConversionInput& input, std::string_view file,
              std::vector<std::string_view>& texts) {
  static std::string shown;
  static std::string line;
  static std::string lines;
  const RunOptions& options = input.options;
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
  std::string_view body = file.substr(0, file.size() - 1);  // the end mark
  if (kind == ReportKind::transfer) {
    body.remove_prefix(header.size());
    if (!body.empty()) texts.push_back(body);
  } else if (kind == ReportKind::text && !body.empty()) {
    texts.push_back(body);
  }

  static const ShownWords utf8Words = makeShownWords(true);
  static const ShownWords sjisWords = makeShownWords(false);
  const bool utf8 = !input.shiftJisConsole;
  const ShownWords& words = utf8 ? utf8Words : sjisWords;
  // --show reads the report file the conversion wrote, its end mark put
  // behind it.
  reportFile().writeAt(file.substr(file.size() - 1), file.size() - 1);
  setConsoleSink(&shown, utf8);
  shown.clear();
  FUZZ_CHECK(showReportFile(reportFile().path()) == 0, "--show reads every file Kanvex writes");
  setConsoleSink(nullptr);
  std::size_t at = 0;
  expectAt(shown, at, words.kinds[static_cast<int>(kind)], "--show names the kind");
  const std::size_t limit = kind == ReportKind::zau ? 2533 : kind == ReportKind::memo ? 997 : 0;
  const std::string_view field = input.field;
  const std::string_view name = field.empty() ? std::string_view() : field.substr(1, field.size() - 2);
  const bool showsCode = kind == ReportKind::memo && !blank(input.classCode);
  const bool showsName = (kind == ReportKind::zau || kind == ReportKind::memo) && !blank(name);
  static std::string code, nameShown;
  if (showsCode) shownValue(input.classCode, utf8, code);
  if (showsName) shownValue(name, utf8, nameShown);
  for (std::size_t n = 0; n < texts.size(); ++n) {
    line.assign(words.report);
    appendNumber(line, n + 1);
    line.append(words.reportEnd);
    expectAt(shown, at, line, "--show numbers every report");
    if (showsCode) {
      line.assign("CLSC: ").append(code).push_back('\n');
      expectAt(shown, at, line, "--show gives CLSC");
    }
    if (showsName) {
      line.assign("CLAS: ").append(nameShown).push_back('\n');
      expectAt(shown, at, line, "--show gives CLAS");
    }
    const std::size_t size = shownText(kind, texts[n], utf8, lines);
    line.assign(words.size);
    appendNumber(line, size);
    if (limit != 0) {
      line.push_back('/');
      appendNumber(line, limit);
    }
    line.append(size > limit && limit != 0 ? words.overLimit : words.bytes);
    expectAt(shown, at, line, "--show gives the size of every report against its limit");
    expectAt(shown, at, lines, "--show gives back the text of every report as the engine wrote it");
  }
  line.assign(words.total);
  appendNumber(line, texts.size());
  line.append(words.countEnd);
  expectAt(shown, at, line, "--show counts the reports");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ConversionInput input;
  static std::string file;
  static std::vector<std::string_view> texts;
  if (convertAndCheck(data, size, input, file, texts)) readBack(input, file, texts);
  return 0;
}
