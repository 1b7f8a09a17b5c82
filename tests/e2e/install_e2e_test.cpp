// What a user gets beside the program: the installed files and the manual
// page, through the POSIX tools that install and show them.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// The build must define this macro as a string literal; the originals of the installed files are
// read from below it.
const std::string kSource = KANVEX_SOURCE_DIR;

// Output and exit status of a shell command.
struct Shell {
  std::string output;
  // Stays -1 when the command could not be started or was ended by a signal, so a check for 0
  // fails in both cases.
  int status = -1;
};

// Only standard output comes through the pipe, so a caller that wants error messages too adds its
// own redirection. Reading goes on to the end before pclose, so a command with much output cannot
// block on a full pipe.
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

TEST(Install, PutsTheProgramAndTheManualPageInPlace) {
  const std::filesystem::path build = std::filesystem::path(binaryPath()).parent_path();
  // CMake writes this script into the build directory; it is looked for beside the program, and
  // without it there is nothing to install from.
  if (!std::filesystem::exists(build / "cmake_install.cmake")) GTEST_SKIP() << "no install script";
  if (!haveCommand("cmake")) GTEST_SKIP() << "cmake is not on PATH";
  ScratchDir prefix;
  const Shell install =
      shell("cmake --install '" + build.string() + "' --prefix '" + prefix.path() + "' 2>&1");
  ASSERT_EQ(install.status, 0) << install.output;

  const std::string program = prefix.file("bin/Kanvex");
  struct stat st;
  // Must hold before st is looked at, since a failed stat leaves it unset.
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(readFile(prefix.file("share/man/man1/Kanvex.1")), readFile(kSource + "/doc/Kanvex.1"));
  for (const char* example : {"sample.log", "Kanvex.CUT", "Kanvex.ART"}) {
    SCOPED_TRACE(example);
    EXPECT_EQ(readFile(prefix.file(std::string("share/doc/Kanvex/examples/") + example)),
              readFile(kSource + "/examples/" + example));
  }
  // Without an emulator the list is empty, the prefix stays empty and the program is run directly.
  std::string emulator;
  for (const std::string& word : emulatorWords()) emulator += "'" + word + "' ";
  const Shell version = shell(emulator + "'" + program + "' --version");
  EXPECT_EQ(version.output, "Kanvex    : Kanvex Utility                           Version 0.13\n");
  EXPECT_EQ(version.status, 0);
}

TEST(Manual, RendersWithoutWarnings) {
  if (!haveCommand("man")) GTEST_SKIP() << "man is not installed";
  const std::string page = kSource + "/doc/Kanvex.1";
  // The order of the redirections matters: standard error goes to the pipe first, then standard
  // output is thrown away, so only warnings are captured. The other way round both would be lost.
  const Shell warnings = shell("MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.output, "");
  // The second run does the opposite and keeps only the rendered page, so that headings can be
  // looked up in it.
  const Shell text = shell("MANWIDTH=80 man -l '" + page + "' 2>/dev/null");
  for (const char* section : {"SYNOPSIS", "OPTIONS", "OUTPUT MODES", "CONTROL FILES", "EXIT STATUS",
                              "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_NE(text.output.find(section), std::string::npos) << section;
  }
}

}  // namespace
