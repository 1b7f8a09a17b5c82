// What a user gets beside the program: the installed files, the manual page
// and the example control files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

const std::string kSource = KANVEX_SOURCE_DIR;

// Output and exit status of a shell command.
struct Shell {
  std::string output;
  int status = -1;
};

Shell shell(const std::string& command) {
  Shell result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool haveCommand(const std::string& name) {
  return shell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, at - start));
    start = at + 2;
  }
  lines.push_back(bytes.substr(start));
  return lines;
}

TEST(Install, PutsTheProgramAndTheManualPageInPlace) {
  const std::filesystem::path build = std::filesystem::path(binaryPath()).parent_path();
  if (!std::filesystem::exists(build / "cmake_install.cmake")) GTEST_SKIP() << "no install script";
  if (!haveCommand("cmake")) GTEST_SKIP() << "cmake is not on PATH";
  ScratchDir prefix;
  const Shell install =
      shell("cmake --install '" + build.string() + "' --prefix '" + prefix.path() + "' 2>&1");
  ASSERT_EQ(install.status, 0) << install.output;

  const std::string program = prefix.file("bin/Kanvex");
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(readFile(prefix.file("share/man/man1/Kanvex.1")), readFile(kSource + "/doc/Kanvex.1"));
  for (const char* example : {"sample.log", "Kanvex.CUT", "Kanvex.ART"}) {
    SCOPED_TRACE(example);
    EXPECT_EQ(readFile(prefix.file(std::string("share/doc/Kanvex/examples/") + example)),
              readFile(kSource + "/examples/" + example));
  }
  std::string emulator;
  for (const std::string& word : emulatorWords()) emulator += "'" + word + "' ";
  const Shell version = shell(emulator + "'" + program + "' --version");
  EXPECT_EQ(version.output, "Kanvex    : Kanvex Utility                           Version 0.13\n");
  EXPECT_EQ(version.status, 0);
}

TEST(Manual, RendersWithoutWarnings) {
  if (!haveCommand("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = kSource + "/doc/Kanvex.1";
  const Shell warnings = shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.output, "");
  const Shell text = shell("MANWIDTH=80 man -l '" + page + "' 2>/dev/null");
  for (const char* section : {"SYNOPSIS", "OPTIONS", "OUTPUT MODES", "CONTROL FILES", "EXIT STATUS",
                              "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_NE(text.output.find(section), std::string::npos) << section;
  }
}

TEST(Examples, ControlFilesCutTheBannerAndSplitAtEveryMessage) {
  const std::string examples = kSource + "/examples/";
  for (const char* name : {"Kanvex.CUT", "Kanvex.ART"}) {
    SCOPED_TRACE(name);
    const auto bytes = readFile(examples + name);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(bytes->size() - 2), "\r\n");
    for (std::size_t at = bytes->find('\n'); at != std::string::npos; at = bytes->find('\n', at + 1)) {
      EXPECT_TRUE(at > 0 && (*bytes)[at - 1] == '\r') << "a line feed without CR at " << at;
    }
  }

  ScratchDir dir;
  const RunResult r = runBinary({examples + "sample.log", "out.ZAU", "/n", "/c" + examples + "Kanvex.CUT",
                                 "/a" + examples + "Kanvex.ART"},
                                in(dir.path()));
  EXPECT_EQ(r.output, sjis("4件のレポートを作成しました\n"));
  EXPECT_EQ(r.status, 0);
  const auto report = readFile(dir.file("out.ZAU"));
  ASSERT_TRUE(report.has_value());
  const std::vector<std::string> lines = splitLines(*report);
  ASSERT_EQ(lines.size(), 7u);  // two header lines, four records, the 0x1A
  const std::string record = "\"D\",\" \",,\"";
  EXPECT_EQ(lines[2].rfind(record + sjis("ログ取得日時"), 0), 0u) << "the banner line is cut";
  EXPECT_EQ(lines[3].rfind(record + "01234/01234 ABC01234", 0), 0u);
  EXPECT_EQ(lines[4].rfind(record + "01235/01235 DEF05678", 0), 0u);
  EXPECT_EQ(lines[5].rfind(record + "01236/01236 GHI09012", 0), 0u);
  EXPECT_EQ(lines[6], "\x1a");
}

}  // namespace
