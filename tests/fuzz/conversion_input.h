// The input of the conversion targets (convert_fuzz and readback_fuzz), the
// conversion run over files in memory, and the checks of the report it
// writes that both targets make.
//
// Input: four bytes of options, then up to five sections separated by
// "|~|": title, /f name, cut file, split-control file, log (the last section
// is always the log; missing ones are empty).
//   byte 0: bit 0 /n, 1 /s, 2 /1, 3 /x, 4 /z, 5 /t, 6 /f, 7 a cut file
//   byte 1: bits 0-2 the /r mode (modulo 5), bit 3 a split-control file,
//           bit 4 the class code is bytes 2 and 3 (else the full-width space),
//           bits 5-6 the path of the byte loops (VectorPath; one the
//           processor lacks means its best path), bit 7 (read back only)
//           --show on a Shift-JIS console, else a UTF-8 one
// Title and name are taken as a command line gives them: no control bytes,
// cut to what the driver accepts.
//
// Checked here: no sanitizer finding, no failed stream; in every mode no 0x1A
// and no control byte but the mode's line break; in ZAU and memo modes the
// header, then one line per record that starts with the record's leading
// fields and ends with its record end, as many as convertLog counted, and a
// MEM1 that holds the title line, some text, no trailing 0x1F and never the
// two bytes `",`; in transfer mode its header and no line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charconv/devicecodes.h"
#include "engine/convert.h"
#include "engine/normalize.h"
#include "engine/run_options.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/keyboard.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"

inline const std::string kZauHeader =
    "\"I\",\"SCRT\",\"CLAS\",\"MEM1\",\"PRF1\",\"CLSC\"\r\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x83t\x83@\x83" "C\x83\x8b\x96\xbc\",\""
    "\x8e\xa9\x97R\x92\xa0\x93\xe0\x97" "e\",\"\x88\xf3\x8e\x9a\x8c`\x8e\xae\",\""
    "\x95\xaa\x97\xde\x83R\x81[\x83h\"\r\n";
inline const std::string kMemoHeader =
    "\"I\",\"SCRT\",\"CLSC\",\"CLAS\",\"MEM1\"\r\n"
    "\"T\",\"\x83V\x81[\x83N\x83\x8c\x83" "b\x83g\",\"\x95\xaa\x97\xde\x83R\x81[\x83h\",\""
    "\x95\xaa\x97\xde\x96\xbc\",\"\x83\x81\x83\x82\x93\xe0\x97" "e\"\r\n";
inline const std::string kTransferHeader = "##### dummy header #####\r";
inline const std::string kZauEnd = "\",,\"\x81\x40\"";
inline const std::string kMemoEnd = "\"";

// One input decoded: the run's options and values, and the files' bytes
// (views into the input).
struct ConversionInput {
  RunOptions options;
  std::string title;      // empty: no /t
  std::string field;      // the /f value in double quotes; empty: no /f
  std::string classCode;  // two bytes
  bool useCut = false;
  bool useSplit = false;
  VectorPath path = VectorPath::portable;
  bool shiftJisConsole = false;
  std::string_view log;
  std::string_view cut;
  std::string_view split;
};

// A command-line value as the driver takes it: control bytes gone (the driver
// refuses CR, LF and 0x1A), double quotes too when the value stands in a
// field of its own (/f and /1 refuse them), at most limit bytes.
FUZZ_REFERENCE inline void commandLineValue(std::string_view bytes, std::size_t limit,
                                            bool ownField, std::string& value) {
  value.clear();
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || (ownField && c == '"')) continue;
    if (value.size() < limit) value.push_back(c);
  }
}

// Decodes data into input. False for an input too short to hold the options.
FUZZ_REFERENCE inline bool decodeConversionInput(const std::uint8_t* data, std::size_t size,
                                                 ConversionInput& input) {
  if (size < 4) return false;
  const unsigned flags = data[0];
  const unsigned more = data[1];
  RunOptions& options = input.options;
  options = RunOptions{};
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
  input.log = parts[count - 1];
  input.cut = count > 3 ? parts[2] : std::string_view();
  input.split = count > 4 ? parts[3] : std::string_view();
  input.title.clear();
  if ((flags & 0x20) != 0 && count > 1) commandLineValue(parts[0], 255, false, input.title);
  input.field.clear();
  if ((flags & 0x40) != 0 && count > 2) {
    commandLineValue(parts[1], 253, true, input.field);
    input.field.insert(input.field.begin(), '"');
    input.field.push_back('"');
  }
  input.classCode.assign(kFullWidthSpaceCode);
  if ((more & 0x10) != 0 && data[2] >= 0x20 && data[3] >= 0x20 && data[2] != '"' &&
      data[3] != '"') {
    input.classCode.assign(reinterpret_cast<const char*>(data + 2), 2);
  }
  input.useCut = (flags & 0x80) != 0;
  input.useSplit = (more & 0x08) != 0;
  input.path = static_cast<VectorPath>((more >> 5 & 0x03) % kVectorPaths);
  input.shiftJisConsole = (more & 0x80) != 0;
  return true;
}

// The report file that runConversion has the program write.
inline MemoryFile& reportFile() {
  static MemoryFile report("report");
  return report;
}

// A file in memory that the program only reads, given its bytes again for
// every input: written only when they differ from the last ones (the
// control files mostly stay the same from one input to the next).
class InputFile {
 public:
  explicit InputFile(const char* label) : file_(label) {}
  const char* path() const { return file_.path(); }
  void assign(std::string_view bytes) {
    if (bytes == bytes_) return;
    file_.assign(bytes);
    bytes_.assign(bytes);
  }

 private:
  MemoryFile file_;
  std::string bytes_;
};

// Runs convertLog over the input's files in memory and leaves the report
// file's bytes in out. Returns the records it counted. The files stay open
// from one input to the next; a failed stream or any console output is a
// finding.
inline int runConversion(const ConversionInput& input, std::string& out) {
  static InputFile log("log");
  static InputFile cut("cut");
  static InputFile split("split");
  static std::string console;
  MemoryFile& report = reportFile();
  log.assign(input.log);
  cut.assign(input.cut);
  split.assign(input.split);

  setConsoleSink(&console);
  console.clear();
  setKeyboardScript("");
  streamResetForTest();
  // Every input opens the same files in the same slots: their buffers are
  // kept from one input to the next rather than allocated again.
  streamKeepMemoryForTest(true);
  MemoryFile::openInPlace();
  resetNewlineRun();
  if (!useVectorPath(input.path)) useBestVectorPath();
  const StreamHandle logStream = streamOpen(log.path(), "rt");
  const StreamHandle reportStream = streamOpen(report.path(), "wt");
  const StreamHandle cutStream = input.useCut ? streamOpen(cut.path(), "rt") : -1;
  const StreamHandle splitStream = input.useSplit ? streamOpen(split.path(), "rt") : -1;
  FUZZ_CHECK(logStream >= 0 && reportStream >= 0 && (!input.useCut || cutStream >= 0) &&
                 (!input.useSplit || splitStream >= 0),
             "the files in memory open");
  const int records = convertLog(input.options, logStream, reportStream, cutStream, splitStream,
                                 input.field, input.title, input.classCode);
  streamCloseAll();
  const std::size_t written = report.endAtWritten();
  FUZZ_CHECK(!streamFailed() && console.empty(), "a conversion in memory never fails");
  FUZZ_CHECK(records >= 0, "a count of records");
  report.contentsInto(out, written);
  setKeyboardScript(nullptr);
  setConsoleSink(nullptr);
  useBestVectorPath();
  return records;
}

// Checks the records and gathers the MEM1 text of each in texts.
FUZZ_REFERENCE inline void checkRecords(const ConversionInput& input, std::string_view out,
                                        int records, std::vector<std::string_view>& texts) {
  const RunOptions& options = input.options;
  const std::string& header = options.memoMode ? kMemoHeader : kZauHeader;
  FUZZ_CHECK(out.substr(0, header.size()) == header, "the report starts with its header");
  static std::string prefix;
  prefix.assign("\"D\",\" \",");
  if (options.memoMode) prefix.append("\"").append(input.classCode).append("\",");
  prefix.append(input.field).append(",\"");
  const std::string& end = options.memoMode ? kMemoEnd : kZauEnd;
  // The title as MEM1 shows it: the comma rule holds inside it too.
  static std::string titleLine;
  titleLine.assign(input.title);
  for (std::size_t i = 1; i < titleLine.size(); ++i) {
    if (titleLine[i] == ',' && titleLine[i - 1] == '"') titleLine[i] = '\xa4';
  }
  const std::string_view title = input.title;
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

// Checks the report file's bytes out as a whole, and in ZAU and memo modes
// its records (gathering each MEM1 text in texts).
FUZZ_REFERENCE inline void checkReport(const ConversionInput& input, std::string_view out,
                                       int records, std::vector<std::string_view>& texts) {
  const RunOptions& options = input.options;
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
    FUZZ_CHECK(out.substr(0, kTransferHeader.size()) == kTransferHeader,
               "the transfer header comes first");
    FUZZ_CHECK(out.find('\n') == std::string::npos, "transfer mode writes no line feed");
  } else if (!options.textMode) {
    checkRecords(input, out, records, texts);
  }
}

// What both targets do first with an input: decoded into input, converted,
// and the report checked. Leaves in file the report file's bytes with the
// end mark that a file on disk ends in, and in texts the MEM1 text of each
// record. False for an input too short to hold the options.
inline bool convertAndCheck(const std::uint8_t* data, std::size_t size, ConversionInput& input,
                            std::string& file, std::vector<std::string_view>& texts) {
  if (!decodeConversionInput(data, size, input)) return false;
  const int records = runConversion(input, file);
  // The end mark goes behind the report's bytes before the texts are taken
  // from them, so that they stay where they are.
  file.push_back('\x1a');
  texts.clear();
  checkReport(input, std::string_view(file).substr(0, file.size() - 1), records, texts);
  return true;
}
