// Fuzz target: the scan of the command line and the checks of the option
// values, a whole run of runKanvex with its log and its report in memory.
//
// Input: the command-line words that follow the log and report names,
// separated by zero bytes (at most 16 words). An input is passed over when a
// /c or /a value names a path or standard input, so that the run reads no file
// but its own. The run takes its locale from LC_ALL=C.UTF-8 (set before the
// first run): values typed in UTF-8 are converted to Shift-JIS.
//
// Checked, whatever the words:
// - a run that wrote its report saw only values a record can hold: in the
//   bytes the run uses (UTF-8 converted to Shift-JIS, anything else as typed),
//   no /t, /f or /1 value with CR, LF or 0x1A, no /f or /1 value with a double
//   quote, no value without a Shift-JIS form;
// - that report is whole: the two header lines, then record lines ending in
//   CR LF with as many fields as the "I" line names, each field empty or
//   quoted, CLAS the last /f value in quotes (empty without /f), in memo mode
//   CLSC the last /1 code, and one 0x1A, the last byte;
// - a run that ends with status 1 before it opened the report printed one
//   message line; the message of a byte that breaks a record comes before any
//   file is opened, and only when a value holds such a byte; a lone /t, /f or
//   /1 word whose value holds one gets that message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "driver/driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "platform/platform_testing.h"
#include "streams/stream_testing.h"
#include "support/scratch.h"

namespace {

constexpr std::size_t kMaxWords = 16;

// "パラメータに使えない文字があります\n" in Shift-JIS.
const std::string kForbiddenByteMessage =
    "\x83p\x83\x89\x83\x81\x81[\x83^\x82\xc9\x8e" "g\x82\xa6\x82\xc8\x82\xa2\x95\xb6\x8e\x9a"
    "\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\n";
const std::string kFullWidthSpace = "\x81\x40";
// What the report file holds before the run: any change shows it was opened.
const std::string kUntouched = "untouched report\x1a";

// An option word of the command line: its letter in upper case and the
// bytes typed after it.
struct Option {
  char letter;
  std::string_view typed;
};

// isPathArgument of a word, remembered: the directories it looks for do not
// change during the run, and asking the file system costs a call for every
// word with a second "/". A word with no "/" after its first byte names no
// directory at all.
bool isPathWord(const std::string& word) {
  if (word.find('/', 1) == std::string::npos) return false;
  static std::unordered_map<std::string, bool> known;
  if (const auto found = known.find(word); found != known.end()) return found->second;
  if (known.size() >= 4096) known.clear();
  return known.emplace(word, isPathArgument(word)).first->second;
}

// The option words of words, in order. A word is an option when it starts
// with '/' or '-', has a letter after it and is not a path to a file in an
// existing directory.
void optionsOf(const std::vector<std::string>& words, std::vector<Option>& options) {
  options.clear();
  for (const std::string& word : words) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-') || isPathWord(word)) continue;
    char letter = word[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    options.push_back({letter, std::string_view(word).substr(2)});
  }
}

bool holdsText(char letter) { return letter == 'T' || letter == 'F' || letter == '1'; }

// The bytes the run uses for a typed value: its Shift-JIS form when it is
// UTF-8 in a UTF-8 locale, else the bytes as typed. mappable is false for
// UTF-8 with a character that Shift-JIS lacks.
std::string usedBytes(std::string_view typed, bool& mappable) {
  mappable = true;
  if (!localeIsUtf8()) return std::string(typed);
  std::string sjis;
  switch (utf8ToSjis(typed, sjis)) {
    case TextConversion::ok:
      return sjis;
    case TextConversion::unmappable:
      mappable = false;
      return std::string(typed);
    case TextConversion::invalid:
      break;
  }
  return std::string(typed);
}

// A byte in value that a record of the letter's field cannot hold.
bool breaksRecord(char letter, std::string_view value) {
  const std::string_view forbidden =
      letter == 'T' ? std::string_view("\r\n\x1a", 3) : std::string_view("\r\n\x1a\"", 4);
  return value.find_first_of(forbidden) != std::string_view::npos;
}

// Splits a record line (without its CR LF) into its fields: a quoted field
// runs to the next quote that stands before a comma or at the end of the
// line; any other field must be empty. Returns false when the line is not
// such a list.
bool splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t at = 0;
  for (;;) {
    std::size_t end;
    if (at < line.size() && line[at] == '"') {
      end = line.find("\",", at + 1);
      if (end == std::string_view::npos) {
        if (line.size() < at + 2 || line.back() != '"') return false;
        end = line.size() - 1;
      }
      ++end;  // past the closing quote
    } else {
      end = at;
    }
    fields.push_back(line.substr(at, end - at));
    if (end == line.size()) return true;
    if (line[end] != ',') return false;
    at = end + 1;
  }
}

// The report of a run that accepted every value: header and records as the
// options ask.
void checkReport(const std::string& report, const std::vector<Option>& options) {
  FUZZ_CHECK(!report.empty() && report.back() == '\x1a' &&
                 report.find('\x1a') == report.size() - 1,
             "one end mark, the last byte of the report");
  bool textMode = false;
  bool memoMode = false;
  std::string field;
  std::string classCode = kFullWidthSpace;
  for (const Option& option : options) {
    bool mappable = true;
    if (option.letter == 'X' || option.letter == 'Z') textMode = true;
    if (option.letter == 'F') field = "\"" + usedBytes(option.typed, mappable) + "\"";
    if (option.letter == '1') {
      memoMode = true;
      classCode = option.typed.empty() ? kFullWidthSpace : usedBytes(option.typed, mappable);
    }
  }
  if (textMode) return;

  std::vector<std::string> lines;
  const std::string_view body(report.data(), report.size() - 1);
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t end = body.find("\r\n", at);
    FUZZ_CHECK(end != std::string_view::npos, "every line of the report ends in CR LF");
    lines.emplace_back(body.substr(at, end - at));
    at = end + 2;
  }
  FUZZ_CHECK(lines.size() >= 3, "two header lines and a record");
  std::vector<std::string_view> names;
  FUZZ_CHECK(splitFields(lines[0], names) && names[0] == "\"I\"", "the \"I\" line names fields");
  std::size_t clas = names.size(), clsc = names.size(), mem1 = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "\"CLAS\"") clas = i;
    if (names[i] == "\"CLSC\"") clsc = i;
    if (names[i] == "\"MEM1\"") mem1 = i;
  }
  FUZZ_CHECK(clas < names.size() && clsc < names.size() && mem1 < names.size(),
             "the header names CLAS, CLSC and MEM1");
  FUZZ_CHECK((clsc < mem1) == memoMode, "the layout of the mode (memo: CLSC before MEM1)");
  std::vector<std::string_view> fields;
  FUZZ_CHECK(splitFields(lines[1], fields) && fields.size() == names.size() &&
                 fields[0] == "\"T\"",
             "the \"T\" line has a title for each field");
  for (std::size_t n = 2; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "no CR or LF inside a record");
    FUZZ_CHECK(splitFields(line, fields) && fields.size() == names.size(),
               "a record has the fields the header names");
    FUZZ_CHECK(fields[0] == "\"D\"", "a record line is a data record");
    FUZZ_CHECK(fields[clas] == field, "CLAS is the last /f value, quoted");
    FUZZ_CHECK(fields[mem1].size() >= 2 && fields[mem1].front() == '"',
               "MEM1 is a quoted text");
    if (memoMode) {
      FUZZ_CHECK(fields[clsc] == "\"" + classCode + "\"", "CLSC is the last /1 code");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool localeSet = (setEnvironment("LC_ALL", "C.UTF-8"), true);
  static MemoryFile log("log");
  static MemoryFile report("report");
  static std::string console;
  static const SystemDate date = {1994, 12, 1};
  (void)localeSet;

  static const bool logWritten = (log.assign("first report\r\n\fsecond report\r\n"), true);
  (void)logWritten;
  // Kept from input to input, so that their memory is reused.
  static std::vector<std::string> words;
  static std::vector<Option> options;
  static std::vector<const char*> args;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t count = 0;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    if (++count > kMaxWords) return 0;
    if (words.size() < count) words.emplace_back();
    words[count - 1].assign(input.substr(at, end - at));
    at = end + 1;
  }
  words.resize(count);
  optionsOf(words, options);
  for (const Option& option : options) {
    if ((option.letter == 'C' || option.letter == 'A') &&
        (option.typed.find('/') != std::string_view::npos || option.typed == "-")) {
      return 0;
    }
  }

  // The last run may have written the report behind the memory file's back.
  report.overwrite(kUntouched);
  args.assign({log.path(), report.path()});
  for (const std::string& word : words) args.push_back(word.c_str());

  setConsoleSink(&console);
  console.clear();
  setKeyboardScript("");
  setSystemDateForTest(&date);
  streamResetForTest();
  const int status = runKanvex(static_cast<int>(args.size()), args.data());
  setSystemDateForTest(nullptr);
  setKeyboardScript(nullptr);
  setConsoleSink(nullptr);

  const std::string written = report.contents();
  bool valueBreaksRecord = false;
  bool valueUnmappable = false;
  for (const Option& option : options) {
    if (!holdsText(option.letter)) continue;
    bool mappable = true;
    const std::string used = usedBytes(option.typed, mappable);
    valueBreaksRecord = valueBreaksRecord || breaksRecord(option.letter, used);
    valueUnmappable = valueUnmappable || !mappable;
  }

  FUZZ_CHECK(status == 0 || status == 1, "the run ends with status 0 or 1");
  if (written != kUntouched) {
    if (status == 0) {
      FUZZ_CHECK(!valueBreaksRecord, "no value with a byte that breaks a record is written");
      FUZZ_CHECK(!valueUnmappable, "no value without a Shift-JIS form is written");
      checkReport(written, options);
    }
  } else if (status == 1) {
    FUZZ_CHECK(!console.empty() && console.find('\n') == console.size() - 1,
               "a refusal before any file is opened is one message line");
  }
  if (words.size() == 1 && options.size() == 1 && holdsText(options[0].letter) &&
      valueBreaksRecord && !valueUnmappable) {
    FUZZ_CHECK(console == kForbiddenByteMessage, "a value that breaks a record is refused");
  }
  if (console == kForbiddenByteMessage) {
    FUZZ_CHECK(status == 1 && written == kUntouched,
               "a value that breaks a record is refused before any file is opened");
    FUZZ_CHECK(valueBreaksRecord, "the message comes only for a value that breaks a record");
  }
  return 0;
}
