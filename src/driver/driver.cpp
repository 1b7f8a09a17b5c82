#include "driver/driver.h"

#include <cstring>
#include <string>
#include <string_view>

#include "charconv/halfwidth.h"
#include "driver/naming.h"
#include "driver/show.h"
#include "driver/title.h"
#include "driver/values.h"
#include "engine/convert.h"
#include "engine/run_options.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "streams/stream.h"

namespace {

constexpr std::size_t kFieldSize = 256;  // 255 bytes and a terminator

// One of the driver's text values: at most 255 bytes, zero-terminated.
struct TextField {
  char bytes[kFieldSize] = {};
  std::size_t length = 0;

  bool assign(std::string_view value) {
    if (value.size() >= kFieldSize) return false;
    std::memcpy(bytes, value.data(), value.size());
    length = value.size();
    bytes[length] = 0;
    return true;
  }
  bool empty() const { return length == 0; }
  std::string_view view() const { return {bytes, length}; }
};

// Everything the command line decides.
struct Arguments {
  RunOptions options;
  TextField logFileName;
  TextField reportFileName;
  TextField cutFileName;
  TextField splitFileName;
  TextField title;
  TextField fileNameField;
  TextField classCode;
  bool cutRequested = false;
  bool splitRequested = false;
  int fileArgumentCount = 0;
  StreamInputEncoding inputEncoding = StreamInputEncoding::detect;
};

// What the scan of the command line ends in.
enum class ScanResult { proceed, usage, version, show, check, failed };

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isHelp(std::string_view arg) {
  if (arg.size() != 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return upper(arg[1]) == 'H' || arg[1] == '?';
}

ScanResult valueTooLong() {
  consoleWrite(Message::valueTooLong);
  return ScanResult::failed;
}

// Applies the option letter with its value; returns false when the letter is
// no option.
bool applyOption(char letter, std::string_view typed, Arguments& a, ScanResult& result) {
  RunOptions& o = a.options;
  std::string prepared;
  switch (prepareOptionValue(letter, typed, localeIsUtf8(), prepared)) {
    case ValueCheck::ok:
      break;
    case ValueCheck::notShiftJis:
      consoleWrite(Message::valueNotShiftJis);
      result = ScanResult::failed;
      return true;
    case ValueCheck::forbiddenByte:
      consoleWrite(Message::valueForbiddenByte);
      result = ScanResult::failed;
      return true;
  }
  const std::string_view value = prepared;
  switch (letter) {
    case 'F': {
      if (value.size() + 2 >= kFieldSize) {
        result = valueTooLong();
        return true;
      }
      char quoted[kFieldSize];
      quoted[0] = '"';
      std::memcpy(quoted + 1, value.data(), value.size());
      quoted[value.size() + 1] = '"';
      a.fileNameField.assign(std::string_view(quoted, value.size() + 2));
      return true;
    }
    case 'T': {
      char expanded[kFieldSize];
      const long length = expandTitle(value, expanded, sizeof expanded);
      if (length < 0) {
        result = valueTooLong();
        return true;
      }
      a.title.assign(std::string_view(expanded, static_cast<std::size_t>(length)));
      return true;
    }
    case 'C':
      if (!a.cutFileName.assign(value)) result = valueTooLong();
      a.cutRequested = true;
      return true;
    case 'A':
      if (!a.splitFileName.assign(value)) result = valueTooLong();
      a.splitRequested = true;
      return true;
    case 'N':
      o.noHalfWidth = true;
      return true;
    case 'S':
      o.keepSpaces = true;
      return true;
    case 'R':
      o.lineBreakMode = 1;
      if (!value.empty() && value[0] >= '2' && value[0] <= '4') o.lineBreakMode = value[0] - '0';
      return true;
    case 'Z':
      o.transferMode = true;
      o.textMode = true;
      return true;
    case 'X':
      o.textMode = true;
      return true;
    case '1':
      o.memoMode = true;
      if (!a.classCode.assign(value.empty() ? kFullWidthSpaceCode : value)) {
        result = valueTooLong();
        return true;
      }
      if (a.classCode.length != 2) {
        // Shown as typed, whatever its Shift-JIS form.
        consolePrint(Message::badClassCode, typed);
        result = ScanResult::failed;
      }
      return true;
    default:
      return false;
  }
}

ScanResult scanArguments(int count, const char* const* args, Arguments& a) {
  for (int i = 0; i < count; ++i) {
    const std::string_view arg(args[i]);
    // The long forms a user of this host tries first.
    if (arg == "--help") return ScanResult::usage;
    if (arg == "--version") return ScanResult::version;
    if (arg == "--show") return ScanResult::show;
    if (arg == "--check") return ScanResult::check;
    // What every input file is written in, instead of what it shows.
    if (arg == "--sjis" || arg == "--utf8") {
      a.inputEncoding = arg == "--sjis" ? StreamInputEncoding::shiftJis : StreamInputEncoding::utf8;
      continue;
    }
    const bool optionLike = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
    // "-" in the log's place is standard input, as for the GNU tools;
    // anywhere else it stays an ignored option.
    const bool standardInput = arg == "-" && a.fileArgumentCount == 0;
    if (optionLike && !standardInput && !isPathArgument(arg)) {
      if (isHelp(arg)) return ScanResult::usage;
      ScanResult result = ScanResult::proceed;
      if (arg.size() >= 2 && applyOption(upper(arg[1]), arg.substr(2), a, result)) {
        if (result != ScanResult::proceed) return result;
      }
      continue;  // an unknown option is ignored
    }
    ++a.fileArgumentCount;
    if (a.fileArgumentCount == 1 && !a.logFileName.assign(arg)) return valueTooLong();
    if (a.fileArgumentCount == 2 && !a.reportFileName.assign(arg)) return valueTooLong();
  }
  return ScanResult::proceed;
}

// How forming a companion control-file name went.
enum class Companion { formed, programNotFound, tooLong };

Companion formCompanionName(std::string_view extension, TextField& name) {
  char program[kFieldSize * 2];
  if (findOnPath(kProgramFileName, program, sizeof program) < 0) return Companion::programNotFound;
  char formed[kFieldSize];
  const long length = replaceExtension(program, extension, formed, sizeof formed);
  if (length < 0) return Companion::tooLong;
  name.assign(std::string_view(formed, static_cast<std::size_t>(length)));
  return Companion::formed;
}

// Opens a requested control file, reporting the way it failed. Returns the
// stream, or -1 after a message.
StreamHandle openControlFile(Companion companion, std::string_view extensionText,
                             const TextField& name, Message cannotOpen) {
  if (companion == Companion::programNotFound) {
    consolePrint(Message::programNotFound, kProgramFileName);
    return -1;
  }
  if (companion == Companion::tooLong) {
    consolePrint(Message::companionTooLong, extensionText);
    return -1;
  }
  const StreamHandle stream = streamOpen(name.bytes, "rt");
  if (stream == -1) consolePrint(cannotOpen, name.view());
  return stream;
}

// Kanvex --show FILE and Kanvex --check FILE: the option first, the file
// alone after it.
int readBack(int count, const char* const* args) {
  const std::string_view option(args[0]);
  if (count != 2 || (option != "--show" && option != "--check") || args[1][0] == 0) {
    consoleWrite(Message::wrongArgumentCount);
    return 1;
  }
  return option == "--show" ? showReportFile(args[1]) : checkReportFile(args[1]);
}

// True when the two names reach the same file: the same full path, whether
// the file exists yet or not, or the same existing file under two names (a
// hard or symbolic link).
bool sameTarget(const char* first, const char* second) {
  if (sameFile(first, second)) return true;
  char firstPath[kMaxFullPath + 1];
  char secondPath[kMaxFullPath + 1];
  const long firstLength = fullPath(first, firstPath, sizeof firstPath);
  const long secondLength = fullPath(second, secondPath, sizeof secondPath);
  return firstLength >= 0 && firstLength == secondLength &&
         std::memcmp(firstPath, secondPath, static_cast<std::size_t>(firstLength)) == 0;
}

int fail() {
  streamCloseAll();
  return 1;
}

}  // namespace

void printUsage() {
  for (std::size_t line = 0; line < kUsageLineCount; ++line) {
    if (line == 11 || line == 13) {
      consolePrint(usageLine(line), kProgramFileName);
    } else {
      consoleWrite(usageLine(line));
    }
  }
}

int runKanvex(int count, const char* const* args) {
  // A failed write is reported wherever it happens and never ends the run by
  // a signal. A count that cannot be printed fails nothing: the report is
  // complete and closed by then.
  ignoreWriteSignals();
  static Arguments a;
  a = Arguments{};
  a.classCode.assign(kFullWidthSpaceCode);

  if (count == 0) {
    printUsage();
    return 0;
  }
  switch (scanArguments(count, args, a)) {
    case ScanResult::usage:
      printUsage();
      return 0;
    case ScanResult::version:
      consoleWrite(usageLine(0));
      return 0;
    case ScanResult::show:
    case ScanResult::check:
      return readBack(count, args);
    case ScanResult::failed:
      return 1;
    case ScanResult::proceed:
      break;
  }

  const bool logIsStandardInput = a.logFileName.view() == "-";
  if (a.fileArgumentCount == 1 && logIsStandardInput) {
    consoleWrite(Message::cannotFormReportName);
    return 1;
  }
  if (a.fileArgumentCount == 1) {
    char formed[kFieldSize];
    const long length = replaceExtension(a.logFileName.view(), ".ZAU", formed, sizeof formed);
    if (length < 0) {
      consoleWrite(Message::cannotFormReportName);
      return 1;
    }
    a.reportFileName.assign(std::string_view(formed, static_cast<std::size_t>(length)));
    consolePrint(Message::writingTo, a.reportFileName.view());
  } else if (a.fileArgumentCount != 2) {
    consoleWrite(Message::wrongArgumentCount);
    return 1;
  }

  RunOptions& o = a.options;
  deriveRunOptions(o);

  // Keys come from a terminal chosen now, before the first file takes a
  // descriptor; standard input as the log is never the keyboard.
  keyboardChooseSource(logIsStandardInput);

  streamSetInputEncoding(a.inputEncoding);
  const char* log = logIsStandardInput ? kStandardInputName : a.logFileName.bytes;
  const StreamHandle logStream = streamOpen(log, "rt");
  if (logStream == -1) {
    consolePrint(Message::cannotOpenLog, a.logFileName.view());
    return fail();
  }

  // Companion names are formed before the report is opened, so that the
  // report can be checked against every file the run reads.
  Companion cutName = Companion::formed;
  Companion splitName = Companion::formed;
  if (a.cutRequested && a.cutFileName.empty()) cutName = formCompanionName(".CUT", a.cutFileName);
  if (a.splitRequested && a.splitFileName.empty()) {
    splitName = formCompanionName(".ART", a.splitFileName);
  }
  const char* report = a.reportFileName.bytes;
  if (sameTarget(report, log) ||
      (a.cutRequested && cutName == Companion::formed && sameTarget(report, a.cutFileName.bytes)) ||
      (a.splitRequested && splitName == Companion::formed &&
       sameTarget(report, a.splitFileName.bytes))) {
    consolePrint(Message::reportIsInput, a.reportFileName.view());
    return fail();
  }

  const StreamHandle reportStream = streamOpen(report, "wt");
  if (reportStream == -1) {
    consolePrint(Message::cannotOpenReport, a.reportFileName.view());
    return fail();
  }
  StreamHandle cutStream = -1;
  if (a.cutRequested) {
    cutStream = openControlFile(cutName, "CUT", a.cutFileName, Message::cannotOpenCut);
    if (cutStream == -1) return fail();
  }
  StreamHandle splitStream = -1;
  if (a.splitRequested) {
    splitStream = openControlFile(splitName, "ART", a.splitFileName, Message::cannotOpenArt);
    if (splitStream == -1) return fail();
  }

  initHalfWidthTables();
  const int reportCount = convertLog(o, logStream, reportStream, cutStream, splitStream,
                                     a.fileNameField.view(), a.title.view(), a.classCode.view());
  if (streamFailed()) return fail();

  streamPutChar(0x1A, reportStream);
  streamCloseAll();
  if (streamFailed()) {
    // Every byte may have reached the file before its close failed: take the
    // end byte back, so that the report never looks complete.
    fileDropLastByte(a.reportFileName.bytes, 0x1A);
    return 1;
  }
  consolePrintNumber(o.textMode ? Message::processedTextReports : Message::createdReports,
                     reportCount);
  if (const long replaced = streamReplacedCharacters(); replaced > 0) {
    consolePrintNumber(Message::replacedCharacters, replaced);
  }
  return 0;
}
