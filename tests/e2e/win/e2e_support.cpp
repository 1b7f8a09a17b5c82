// Windows: the end-to-end helpers on the system's own calls. File names in
// the tests are Shift-JIS bytes, as the program takes them; they reach the
// system as UTF-16. Kanvex.exe is started with CreateProcessW, its command
// line quoted as the C runtime splits it.
#include "e2e/e2e_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <set>
#include <thread>

namespace {

// Asks the system for the length first, then converts into a buffer of that size. Empty text
// returns early because the call fails on a zero length.
std::wstring widen(UINT codePage, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int units = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// Leaves *lost untouched for empty input, so callers set it to false first. The loss check is made
// only for code pages other than UTF-8, since the system rejects the used-default argument with
// CP_UTF8. Best fits are refused under the check, so that a look-alike character counts as lost
// instead of slipping through.
std::string narrow(UINT codePage, const std::wstring& wide, bool* lost = nullptr) {
  if (wide.empty()) return std::string();
  BOOL usedDefault = FALSE;
  const bool check = lost != nullptr && codePage != CP_UTF8;
  const int bytes = WideCharToMultiByte(codePage, check ? WC_NO_BEST_FIT_CHARS : 0, wide.data(),
                                        static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        check ? &usedDefault : nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, check ? WC_NO_BEST_FIT_CHARS : 0, wide.data(), static_cast<int>(wide.size()),
                      text.data(), bytes, nullptr, check ? &usedDefault : nullptr);
  if (lost != nullptr) *lost = usedDefault != FALSE;
  return text;
}

// A test's Shift-JIS name as the system takes it.
std::wstring systemName(const std::string& name) { return widen(932, name); }

// Appends arg to line quoted so that the C runtime's split gives it back:
// backslashes double only before a double quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument has to be quoted as "", or it would vanish from the child's argument list.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The run of backslashes is doubled and one more escapes the quote: a\"b is written a\\\"b
    // inside the outer quotes.
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The environment block for the child: this process's, less the variables
// removed, with those set; names compared without regard to case.
std::wstring environmentBlock(const RunSetup& setup) {
  std::set<std::wstring> removed;
  auto upper = [](std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  // The locale variables of the machine running the tests never reach the child by inheritance; a
  // test that wants LANG gives it in setup.environment.
  for (const char* always : {"LC_ALL", "LC_CTYPE", "LANG"}) removed.insert(upper(widen(CP_UTF8, always)));
  for (const std::string& name : setup.unset) removed.insert(upper(widen(CP_UTF8, name)));
  // A variable about to be set is dropped from the inherited ones first, so the block doesn't hold
  // it twice.
  for (const auto& [name, value] : setup.environment) removed.insert(upper(widen(CP_UTF8, name)));
  std::wstring block;
  wchar_t* all = GetEnvironmentStringsW();
  for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at 1 because the system keeps entries whose names begin with "=", such as
    // =C:=C:\dir, for the current directory of each drive.
    const std::size_t equals = text.find(L'=', 1);
    if (equals != std::wstring::npos && removed.count(upper(text.substr(0, equals))) != 0) continue;
    block += text;
    block += L'\0';
  }
  FreeEnvironmentStringsW(all);
  // Values such as PATH hold names: Shift-JIS bytes.
  for (const auto& [name, value] : setup.environment) {
    block += widen(CP_UTF8, name) + L"=" + systemName(value);
    block += L'\0';
  }
  // An empty string ends the block, after the null that closes the last entry.
  block += L'\0';
  return block;
}

// Runs on a thread of its own until the read fails, which happens once every write end of the pipe
// is closed.
void readAll(HANDLE pipe, std::string* sink) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink->append(buffer, got);
}

}  // namespace

std::string sjis(const std::string& utf8) {
  // The characters that the other hosts' converter also takes in their
  // second form, as the fixtures write them (〜 for ～ and the like).
  std::wstring wide = widen(CP_UTF8, utf8);
  // Code page 932 decodes the Shift-JIS bytes of these characters to the second form, so the first
  // has no exact way back: U+301C would count as lost, while U+FF5E gives 0x81 0x60.
  for (wchar_t& c : wide) {
    switch (c) {
      case 0x301C: c = 0xFF5E; break;
      case 0x2212: c = 0xFF0D; break;
      case 0x2016: c = 0x2225; break;
      case 0x00A2: c = 0xFFE0; break;
      case 0x00A3: c = 0xFFE1; break;
      case 0x00AC: c = 0xFFE2; break;
      case 0x2014: c = 0x2015; break;
      default: break;
    }
  }
  bool lost = false;
  const std::string out = narrow(932, wide, &lost);
  if (lost) {
    std::fprintf(stderr, "no Shift-JIS form for fixture text: %s\n", utf8.c_str());
    std::abort();
  }
  return out;
}

// Windows has no such locale: it hands a program its command line in UTF-16.
bool haveUtf8Locale() { return false; }

// runLine already stores the plain exit code, so there is no wait status to take apart.
int statusOf(int waitStatus) { return waitStatus; }

void setupFailure(const char* what) {
  std::fprintf(stderr, "%s failed: error %lu\n", what, GetLastError());
  std::abort();
}

ScratchDir::ScratchDir() {
  // Counts over the whole process, so several directories in one test differ; the process id keeps
  // test programs running at once apart.
  static long made = 0;
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0) setupFailure("GetTempPathW");
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = std::wstring(temp, length) + L"kanvex-e2e-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      bool lost = false;
      // The path is held as Shift-JIS like the tests' other names, and systemName must be able to
      // turn it back.
      path_ = narrow(932, name, &lost);
      if (lost) setupFailure("a temporary directory with a Shift-JIS name");
      return;
    }
    if (attempt > 1000) setupFailure("CreateDirectoryW");
  }
}

ScratchDir::~ScratchDir() {
  // With an error code the removal reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(systemName(path_)), ignored);
}

std::string ScratchDir::file(const std::string& name) const { return path_ + "\\" + name; }

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* out = _wfopen(systemName(path).c_str(), L"wb");
  // The result of fclose counts as well, since buffered bytes may reach the disk only then.
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write fixture %s\n", path.c_str());
    std::abort();
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::FILE* in = _wfopen(systemName(path).c_str(), L"rb");
  // A file that can't be opened gives nullopt, which a test can tell from an empty file.
  if (in == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(systemName(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

RunResult runLine(const std::string& program, const std::wstring& line, const RunSetup& setup);

}  // namespace

RunResult runCommand(const std::vector<std::string>& argv, const RunSetup& setup) {
  std::wstring line;
  // argv[0] goes into the line too, because the child's C runtime takes the first word as the
  // program name; argv must not be empty.
  for (const std::string& arg : argv) appendQuoted(line, systemName(arg));
  return runLine(argv[0], line, setup);
}

RunResult runBinaryUtf8(const std::vector<std::string>& args, const RunSetup& setup) {
  std::wstring line;
  appendQuoted(line, systemName(binaryPath()));
  // Widened from UTF-8, not Shift-JIS, so that a test can pass characters that code page 932
  // lacks.
  for (const std::string& arg : args) appendQuoted(line, widen(CP_UTF8, arg));
  return runLine(binaryPath(), line, setup);
}

namespace {

// Starts program with the command line line and waits for it.
RunResult runLine(const std::string& programName, const std::wstring& commandLine, const RunSetup& setup) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  HANDLE inRead = nullptr, inWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
    setupFailure("CreatePipe");
  // The child must inherit only its own ends. Were it to hold the write end of its input as well,
  // it would never see the end of that input.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // Three cases: given input goes through a pipe, no input reads NUL and ends at once, and
  // closeInput leaves the handle null.
  if (setup.input) {
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) setupFailure("CreatePipe");
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  } else if (!setup.closeInput) {
    inRead = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                         0, nullptr);
  }

  // CreateProcessW may write into the command line, so it gets a copy that can be changed.
  std::wstring line = commandLine;
  std::wstring environment = environmentBlock(setup);
  const std::wstring directory = systemName(setup.directory);

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = inRead;
  start.hStdOutput = outWrite;
  start.hStdError = errWrite;
  PROCESS_INFORMATION process{};
  const std::wstring program = systemName(programName);
  // Under wine a start now and then fails for no reason of the test's under
  // load (an internal error): it is tried again a few times.
  for (int attempt = 0;; ++attempt) {
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       environment.data(), directory.empty() ? nullptr : directory.c_str(), &start,
                       &process))
      break;
    // Any other error stops the tests at once; this one is given five tries, with 200 ms between
    // them.
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) setupFailure("CreateProcessW");
    Sleep(200);
  }
  // Closed only after the last try, which still needs them. If this process kept the write ends
  // open, readAll would never come to an end.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (inRead != nullptr) CloseHandle(inRead);

  RunResult result;
  // Both readers start before any input is sent. A child that fills an output pipe would otherwise
  // block, stop reading its input and leave the write below waiting forever.
  std::thread output(readAll, outRead, &result.output);
  std::thread errors(readAll, errRead, &result.errors);
  // Called on this thread before the input is written, so the child gets none of it until the
  // callback returns.
  if (setup.whileRunning) setup.whileRunning(static_cast<pid_t>(process.dwProcessId));
  if (inWrite != nullptr) {
    const std::string& input = *setup.input;
    std::size_t sent = 0;
    DWORD put = 0;
    // A write may take only part of the input, so sent moves on by what was taken. A child that
    // closes its input early just ends the loop.
    while (sent < input.size() &&
           WriteFile(inWrite, input.data() + sent, static_cast<DWORD>(input.size() - sent), &put, nullptr) &&
           put > 0)
      sent += put;
    // Closing the write end is what shows the child the end of its input.
    CloseHandle(inWrite);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // The readers append to result, so both must finish before it is returned and before their
  // handles are closed.
  output.join();
  errors.join();
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  // A crash code turns negative here: 0xC0000005 becomes -1073741819.
  result.status = static_cast<int>(status);
  return result;
}

}  // namespace
