#include "driver/naming.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory that is the current directory for the length of a test;
// PATH is put back afterwards.
class NamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    if (path) savedPath_ = path;
#ifdef _WIN32
    GTEST_SKIP() << "POSIX names: \"/\" roots, \":\" between PATH entries, no .EXE; the "
                    "Windows forms are tested in e2e/win/windows_e2e_test.cpp";
#endif
    cwd_ = enterScratchDirectory(scratch_, "kanvex-naming");
    ASSERT_FALSE(cwd_.empty());
  }
  void TearDown() override {
    if (savedPath_)
      setEnvironment("PATH", savedPath_->c_str());
    else
      clearEnvironment("PATH");
    leaveScratchDirectory(scratch_);
  }

  static void makeFile(const fs::path& name) {
    fs::create_directories(name.parent_path().empty() ? "." : name.parent_path());
    std::FILE* file = std::fopen(name.string().c_str(), "w");
    ASSERT_NE(file, nullptr) << name;
    std::fclose(file);
  }

  // The result of replaceExtension, or "<refused>" with a check that dest was
  // left empty.
  static std::string replaced(std::string_view source, std::string_view extension,
                              std::size_t destSize = 256) {
    std::vector<char> dest(destSize, 'x');
    long length = replaceExtension(source, extension, dest.data(), destSize);
    if (length < 0) {
      EXPECT_EQ(dest[0], '\0');
      return "<refused>";
    }
    EXPECT_EQ(static_cast<std::size_t>(length), std::string(dest.data()).size());
    return dest.data();
  }

  static std::string found(std::string_view name, std::size_t destSize = 256) {
    std::vector<char> dest(destSize, 'x');
    long length = findOnPath(name, dest.data(), destSize);
    if (length < 0) {
      EXPECT_EQ(dest[0], '\0');
      return "<not found>";
    }
    EXPECT_EQ(static_cast<std::size_t>(length), std::string(dest.data()).size());
    return dest.data();
  }

  std::optional<std::string> savedPath_;
  CurrentScratch scratch_;
  std::string cwd_;  // the scratch directory as the system names it
};

TEST_F(NamingTest, ReplaceExtensionFormsAFullPath) {
  struct Case {
    std::string source, extension, expected;
  };
  const std::vector<Case> cases = {
      {"log.txt", ".ZAU", cwd_ + "/log.ZAU"},
      {"log", ".ZAU", cwd_ + "/log.ZAU"},
      {"a.b.c", ".ZAU", cwd_ + "/a.b.ZAU"},
      {"LOG.TXT", ".ZAU", cwd_ + "/LOG.ZAU"},  // the base keeps its case
      {"log.txt", "CUT", cwd_ + "/log.CUT"},   // a full stop is put before
      {"sub/../x/./log.txt", ".ZAU", cwd_ + "/x/log.ZAU"},
      {"/x.y/log", ".ZAU", "/x.y/log.ZAU"},
      {"/x.y/log.", ".ZAU", "/x.y/log.ZAU"},
      {".profile", ".ZAU", cwd_ + "/.profile.ZAU"},  // a hidden name is a base name
      {".log.txt", ".ZAU", cwd_ + "/.log.ZAU"},
      {"/tmp/Kanvex", ".CUT", "/tmp/Kanvex.CUT"},
      {"/tmp/\x83\x41.txt", ".ZAU", "/tmp/\x83\x41.ZAU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("source \"" + c.source + "\", extension \"" + c.extension + "\"");
    EXPECT_EQ(replaced(c.source, c.extension), c.expected);
  }
}

TEST_F(NamingTest, ReplaceExtensionRefusesTheSourceItself) {
  for (const char* source : {"log.ZAU", "log.zau", "log.Zau", "/d/x.y.zAu"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(replaced(source, ".ZAU"), "<refused>");
  }
  // ASCII case only: the second bytes 0x41 and 0x61 make two different
  // characters, so the name formed is a different file.
  EXPECT_EQ(replaced("/d/log.\x83\x61", ".\x83\x41"), "/d/log.\x83\x41");
  EXPECT_EQ(replaced("/d/log.\x83\x41", ".\x83\x41"), "<refused>");
}

TEST_F(NamingTest, ReplaceExtensionRefusesWhatDoesNotFit) {
  // "/" + base + ".ZAU" is 255 bytes: the most a 256-byte field holds.
  const std::string base250(250, 'b');
  EXPECT_EQ(replaced("/" + base250 + ".txt", ".ZAU"), "/" + base250 + ".ZAU");
  EXPECT_EQ(replaced("/" + base250 + "b.txt", ".ZAU"), "<refused>");
  EXPECT_EQ(replaced("/" + base250 + "b", ".ZAU"), "<refused>");

  // With a larger dest the full-path limit of 259 bytes still holds.
  const std::string base254(254, 'b');
  EXPECT_EQ(replaced("/" + base254, ".ZAU", 400), "/" + base254 + ".ZAU");
  EXPECT_EQ(replaced("/" + base254 + "b", ".ZAU", 400), "<refused>");
  EXPECT_EQ(replaced("/" + base254 + "bbbbbb.x", ".ZAU", 400), "<refused>");

  EXPECT_EQ(replaced("", ".ZAU"), "<refused>");
}

TEST_F(NamingTest, FindOnPathLooksInTheCurrentDirectoryThenOnPath) {
  const std::string p1 = cwd_ + "/p1", p2 = cwd_ + "/p2";
  makeFile("p2/Kanvex");
  fs::create_directories("p1");

  struct Case {
    const char* why;
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {"second entry", p1 + ":" + p2, p2 + "/Kanvex"},
      {"empty entries skipped", "::" + p1 + "::" + p2 + ":", p2 + "/Kanvex"},
      {"entry ending in a separator", p2 + "/", p2 + "/Kanvex"},
      {"relative entry, as formed", "p1:p2", "p2/Kanvex"},
      {"not on the path", p1, "<not found>"},
      {"empty path", "", "<not found>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    setEnvironment("PATH", c.path.c_str());
    EXPECT_EQ(found("Kanvex"), c.expected);
  }

  clearEnvironment("PATH");
  EXPECT_EQ(found("Kanvex"), "<not found>");

  // A directory of that name is not the program file.
  fs::create_directories("p1/Kanvex");
  setEnvironment("PATH", (p1 + ":" + p2).c_str());
  EXPECT_EQ(found("Kanvex"), p2 + "/Kanvex");

  // Path order: the first entry that holds the file wins.
  makeFile("p3/Kanvex");
  setEnvironment("PATH", (cwd_ + "/p3:" + p2).c_str());
  EXPECT_EQ(found("Kanvex"), cwd_ + "/p3/Kanvex");

  // The current directory comes before every entry, also with PATH unset.
  makeFile("Kanvex");
  EXPECT_EQ(found("Kanvex"), cwd_ + "/Kanvex");
  clearEnvironment("PATH");
  EXPECT_EQ(found("Kanvex"), cwd_ + "/Kanvex");
}

TEST_F(NamingTest, FindOnPathNeedsRoomForTheName) {
  makeFile("Kanvex");
  const std::string expected = cwd_ + "/Kanvex";
  EXPECT_EQ(found("Kanvex", expected.size() + 1), expected);
  EXPECT_EQ(found("Kanvex", expected.size()), "<not found>");
  EXPECT_EQ(found(""), "<not found>");
}

// The companion control files are formed from the name that was found.
TEST_F(NamingTest, CompanionNameFromTheFoundProgramFile) {
  makeFile("bin/Kanvex");
  setEnvironment("PATH", "bin");
  const std::string program = found("Kanvex");
  ASSERT_EQ(program, "bin/Kanvex");
  EXPECT_EQ(replaced(program, ".CUT"), cwd_ + "/bin/Kanvex.CUT");
  EXPECT_EQ(replaced(program, ".ART"), cwd_ + "/bin/Kanvex.ART");
}

}  // namespace
