#include "driver/driver.h"

#include <cstring>
#include <string_view>

#include "charconv/halfwidth.h"
#include "driver/naming.h"
#include "driver/title.h"
#include "engine/convert.h"
#include "engine/run_options.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "streams/stream.h"

namespace {

// The usage text, one Shift-JIS line each; lines 12 and 14 take "EXE".
constexpr std::string_view kUsage[] = {
    "Kanvex    : Kanvex Utility                           Version 0.13\n",
    "            Copyright (C) 2026 the Kanvex developers\n",
    "  Function: \x92\xca\x90M\x82\xcc\x83\x8d\x83O\x93\x99\x82\xf0\x83U\x83" "E\x83\x8b\x83X\x82\xcc\x83\x8c\x83|\x81[\x83g\x8c`\x8e\xae\x81" "CPV-F1\x82\xcc\x83\x81\x83\x82\x8c`\x8e\xae\x82\xc9\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\n",
    "  Usage   : Kanvex  log-file [report-file] [/Option \xa5\xa5\xa5]\n",
    "                    report-file\x8f\xc8\x97\xaa\x8e\x9e\x82\xcdlog-file\x82\xcc\x8ag\x92\xa3\x8eq\x82\xf0ZAU\x82\xc9\x82\xb5\x82\xbd\xcc\xa7\xb2\xd9\x82\xc9\x8fo\x97\xcd\n",
    "  Option  : /f\xcc\xa7\xb2\xd9  \x8f\xc8\x97\xaa\x82\xb7\x82\xe9\x82\xc6\x88\xea\x8e\x9f\x95\xdb\x8a\xc7\x83t\x83@\x83" "C\x83\x8b\n",
    "            /t\xc0\xb2\xc4\xd9  \x83^\x83" "C\x83g\x83\x8b\x82\xc9\x82\xcd\x82Q\x8c\x8f\x96\xda\x88\xc8\x8d~\x98" "A\x94\xd4\x82\xaa\x95t\x89\xc1\x82\xb3\x82\xea\x82\xdc\x82\xb7\n",
    "                    $YMD$\x82\xcdYY/MM/DD\x82\xc9\x95\xcf\x8a\xb7    $MD$\x82\xcdMM/DD\x82\xc9\x95\xcf\x8a\xb7   (\x83V\x83X\x83" "e\x83\x80\x93\xfa\x95t)\n",
    "                    $S$\x82\xcd\x83X\x83y\x81[\x83X\x82\xc9\x95\xcf\x8a\xb7      ex. /tSun$S$$YMD$  ->  Sun 93/12/1\n",
    "                    \x8f\xc8\x97\xaa\x8e\x9e\x82\xcd\x83^\x83" "C\x83g\x83\x8b\x96\xb3\x82\xb5         /t$MD$(Nif)    ->  1/10(Nif)\n",
    "            /c[\xcc\xa7\xb2\xd9]\xb6\xaf\xc4\xcc\xa7\xb2\xd9\x82\xf0\x8eg\x97p\x82\xb7\x82\xe9        \xb6\xaf\xc4\xcc\xa7\xb2\xd9\x82\xc9\x91\xb6\x8d\xdd\x82\xb7\x82\xe9\x8ds\x82\xcd\x96\xb3\x8e\x8b\x82\xb5\x82\xdc\x82\xb7\n",
    "                    \xcc\xa7\xb2\xd9\x96\xbc\x8f\xc8\x97\xaa\x8e\x9e\x82\xcdKanvex.%s\x82\xc6\x93\xaf\x82\xb6\xc3\xde\xa8\xda\xb8\xc4\xd8\x82\xccKanvex.CUT\x82\xf0\x8eg\x97p\n",
    "            /a[\xcc\xa7\xb2\xd9]\xc3\xde\xb0\xc0\x95\xaa\x8a\x84\x97p\xba\xdd\xc4\xdb\xb0\xd9\xcc\xa7\xb2\xd9\x82\xf0\x8c\xb3\x82\xc9\x81" "A\x94\xad\x8c\xbe\x82\xcc\x8b\xe6\x90\xd8\x82\xe8\x93\x99\x82\xc5\xc3\xde\xb0\xc0\x82\xf0\x95\xaa\x8a\x84\x82\xb7\x82\xe9\n",
    "                    \xcc\xa7\xb2\xd9\x96\xbc\x8f\xc8\x97\xaa\x8e\x9e\x82\xcdKanvex.%s\x82\xc6\x93\xaf\x82\xb6\xc3\xde\xa8\xda\xb8\xc4\xd8\x82\xccKanvex.ART\x82\xf0\x8eg\x97p\n",
    "            /n      \x94\xbc\x8ap\x89\xbb\x82\xb5\x82\xc8\x82\xa2\n",
    "            /s      \x98" "A\x91\xb1\x83X\x83y\x81[\x83X\x8d\xed\x8f\x9c\x82\xb5\x82\xc8\x82\xa2\n",
    "            /r[n]   /r \x81" "F\x98" "A\x91\xb1\x89\xfc\x8ds\x8d\xed\x8f\x9c\x82\xb5\x82\xc8\x82\xa2      /r2\x81" "F\x91S\x89\xfc\x8ds\x8d\xed\x8f\x9c\n",
    "                    /r3\x81" "F\x95\xb6\x92\x86\x89\xfc\x8ds\x8d\xed\x8f\x9c(\x8ds\x8a\xd4\x82\xa0\x82\xe8)  /r4\x81" "F\x95\xb6\x92\x86\x89\xfc\x8ds\x8d\xed\x8f\x9c(\x8ds\x8a\xd4\x82\xc8\x82\xb5)\n",
    "            /1\x82\x98    1K\x83o\x83" "C\x83g\x95\xd2\x8fW\x83\x82\x81[\x83h\x81@\x81@   \x82\x98\x82\xcd\x95\xaa\x97\xde\x83R\x81[\x83h\n",
    "                    PV-F1\x82\xcc\x83\x81\x83\x82\x82\xe2\x83U\x83" "E\x83\x8b\x83X\x82\xcc\x8e\xa9\x97R\x92\xa0\x82\xc9\x93]\x91\x97\x89\xc2\x94\\\n",
    "            /z      KOBUSEND \x82\xc9\x82\xe6\x82\xe9\x92\xca\x90M\x8bL\x98^\x91\x97\x90M\x97p\x82\xcc\x83t\x83@\x83" "C\x83\x8b\x82\xf0\x8d\xec\x90\xac\x82\xb7\x82\xe9\n",
    "            /x      Text mode\x81@\x82y\x82`\x82t\x8c`\x8e\xae\x82\xcc\x83w\x83" "b\x83_\x93\x99\x82\xf0\x95t\x89\xc1\x82\xb5\x82\xc8\x82\xa2\n",
    "            /h      Help\n",
};

constexpr std::string_view kProgramExtension = "EXE";

// 分類コード:[%s]が不当です\n
constexpr std::string_view kBadClassCode = "\x95\xaa\x97\xde\x83R\x81[\x83h:[%s]\x82\xaa\x95s\x93\x96\x82\xc5\x82\xb7\n";
// ﾚﾎﾟｰﾄﾌｧｲﾙ名が自動生成できません\n
constexpr std::string_view kCannotFormReportName = "\xda\xce\xdf\xb0\xc4\xcc\xa7\xb2\xd9\x96\xbc\x82\xaa\x8e\xa9\x93\xae\x90\xb6\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// %sに書き出します\n
constexpr std::string_view kWritingTo = "%s\x82\xc9\x8f\x91\x82\xab\x8fo\x82\xb5\x82\xdc\x82\xb7\n";
// パラメータの数が違います\n
constexpr std::string_view kWrongArgumentCount = "\x83p\x83\x89\x83\x81\x81[\x83^\x82\xcc\x90\x94\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\n";
// LogFile:%sがオープンできません\n
constexpr std::string_view kCannotOpenLog = "LogFile:%s\x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// ReportFile:%sがオープンできません\n
constexpr std::string_view kCannotOpenReport = "ReportFile:%s\x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// Kanvex.%sが見つかりません!?\nｶﾚﾝﾄﾃﾞｨﾚｸﾄﾘかPATHの通った所に置いて下さい\n
constexpr std::string_view kProgramNotFound = "Kanvex.%s\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1!?\n\xb6\xda\xdd\xc4\xc3\xde\xa8\xda\xb8\xc4\xd8\x82\xa9PATH\x82\xcc\x92\xca\x82\xc1\x82\xbd\x8f\x8a\x82\xc9\x92u\x82\xa2\x82\xc4\x89\xba\x82\xb3\x82\xa2\n";
// CutFile:%sがオープンできません\n
constexpr std::string_view kCannotOpenCut = "CutFile:%s\x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// ArtFile:%sがオープンできません\n
constexpr std::string_view kCannotOpenArt = "ArtFile:%s\x82\xaa\x83I\x81[\x83v\x83\x93\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
// レポート%d件分のデータを処理しました\n
constexpr std::string_view kProcessedTextReports = "\x83\x8c\x83|\x81[\x83g%d\x8c\x8f\x95\xaa\x82\xcc\x83" "f\x81[\x83^\x82\xf0\x8f\x88\x97\x9d\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
// %d件のレポートを作成しました\n
constexpr std::string_view kCreatedReports = "%d\x8c\x8f\x82\xcc\x83\x8c\x83|\x81[\x83g\x82\xf0\x8d\xec\x90\xac\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
// パラメータが長すぎます\n
constexpr std::string_view kValueTooLong = "\x83p\x83\x89\x83\x81\x81[\x83^\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7\n";
// ReportFile:%sは入力ファイルと同じです\n
constexpr std::string_view kReportIsInput = "ReportFile:%s\x82\xcd\x93\xfc\x97\xcd\x83t\x83@\x83" "C\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x82\xc5\x82\xb7\n";
// Kanvex.%sのパス名が長すぎます\n: a companion control-file name too long to form.
constexpr std::string_view kCompanionTooLong = "Kanvex.%s\x82\xcc\x83p\x83X\x96\xbc\x82\xaa\x92\xb7\x82\xb7\x82\xac\x82\xdc\x82\xb7\n";

// The program file beside which the default control files lie.
constexpr std::string_view kProgramFile = "Kanvex";

// "　", the full-width space: the class code when /1 gives none.
constexpr std::string_view kFullWidthSpace = "\x81\x40";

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
};

// What the scan of the command line ends in.
enum class ScanResult { proceed, usage, failed };

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isHelp(std::string_view arg) {
  if (arg.size() != 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return upper(arg[1]) == 'H' || arg[1] == '?';
}

ScanResult valueTooLong() {
  consoleWrite(kValueTooLong);
  return ScanResult::failed;
}

// Applies the option letter with its value; returns false when the letter is
// no option.
bool applyOption(char letter, std::string_view value, Arguments& a, ScanResult& result) {
  RunOptions& o = a.options;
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
      o.reportSizeLimit = 997;
      if (!a.classCode.assign(value.empty() ? kFullWidthSpace : value)) {
        result = valueTooLong();
        return true;
      }
      if (a.classCode.length != 2) {
        consolePrint(kBadClassCode, a.classCode.view());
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
    const bool optionLike = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
    if (optionLike && !isPathArgument(arg)) {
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
  if (findOnPath(kProgramFile, program, sizeof program) < 0) return Companion::programNotFound;
  char formed[kFieldSize];
  const long length = replaceExtension(program, extension, formed, sizeof formed);
  if (length < 0) return Companion::tooLong;
  name.assign(std::string_view(formed, static_cast<std::size_t>(length)));
  return Companion::formed;
}

// Opens a requested control file, reporting the way it failed. Returns the
// stream, or -1 after a message.
StreamHandle openControlFile(Companion companion, std::string_view extensionText,
                             const TextField& name, std::string_view cannotOpen) {
  if (companion == Companion::programNotFound) {
    consolePrint(kProgramNotFound, kProgramExtension);
    return -1;
  }
  if (companion == Companion::tooLong) {
    consolePrint(kCompanionTooLong, extensionText);
    return -1;
  }
  const StreamHandle stream = streamOpen(name.bytes, "rt");
  if (stream == -1) consolePrint(cannotOpen, name.view());
  return stream;
}

int fail() {
  streamCloseAll();
  return 1;
}

}  // namespace

void printUsage() {
  for (std::size_t line = 0; line < std::size(kUsage); ++line) {
    if (line == 11 || line == 13) {
      consolePrint(kUsage[line], kProgramExtension);
    } else {
      consoleWrite(kUsage[line]);
    }
  }
}

int runKanvex(int count, const char* const* args) {
  static Arguments a;
  a = Arguments{};
  a.classCode.assign(kFullWidthSpace);

  if (count == 0) {
    printUsage();
    return 0;
  }
  switch (scanArguments(count, args, a)) {
    case ScanResult::usage:
      printUsage();
      return 0;
    case ScanResult::failed:
      return 1;
    case ScanResult::proceed:
      break;
  }

  if (a.fileArgumentCount == 1) {
    char formed[kFieldSize];
    const long length = replaceExtension(a.logFileName.view(), ".ZAU", formed, sizeof formed);
    if (length < 0) {
      consoleWrite(kCannotFormReportName);
      return 1;
    }
    a.reportFileName.assign(std::string_view(formed, static_cast<std::size_t>(length)));
    consolePrint(kWritingTo, a.reportFileName.view());
  } else if (a.fileArgumentCount != 2) {
    consoleWrite(kWrongArgumentCount);
    return 1;
  }

  RunOptions& o = a.options;
  o.lineBreakByte = o.transferMode ? 0x0D : (o.textMode ? 0x0A : 0x1F);

  const StreamHandle logStream = streamOpen(a.logFileName.bytes, "rt");
  if (logStream == -1) {
    consolePrint(kCannotOpenLog, a.logFileName.view());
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
  if (sameFile(report, a.logFileName.bytes) ||
      (a.cutRequested && cutName == Companion::formed && sameFile(report, a.cutFileName.bytes)) ||
      (a.splitRequested && splitName == Companion::formed &&
       sameFile(report, a.splitFileName.bytes))) {
    consolePrint(kReportIsInput, a.reportFileName.view());
    return fail();
  }

  const StreamHandle reportStream = streamOpen(report, "wt");
  if (reportStream == -1) {
    consolePrint(kCannotOpenReport, a.reportFileName.view());
    return fail();
  }
  StreamHandle cutStream = -1;
  if (a.cutRequested) {
    cutStream = openControlFile(cutName, "CUT", a.cutFileName, kCannotOpenCut);
    if (cutStream == -1) return fail();
  }
  StreamHandle splitStream = -1;
  if (a.splitRequested) {
    splitStream = openControlFile(splitName, "ART", a.splitFileName, kCannotOpenArt);
    if (splitStream == -1) return fail();
  }

  initHalfWidthTables();
  const int reportCount = convertLog(o, logStream, reportStream, cutStream, splitStream,
                                     a.fileNameField.view(), a.title.view(), a.classCode.view());
  if (streamFailed()) return fail();

  streamPutChar(0x1A, reportStream);
  streamCloseAll();
  if (streamFailed()) return 1;
  consolePrintNumber(o.textMode ? kProcessedTextReports : kCreatedReports, reportCount);
  return 0;
}
