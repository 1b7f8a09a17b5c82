/*
 * Checks fullPath, splitPath, splitPathWith, isPathArgument and searchPathList on POSIX names.
 * Tests that resolve or look up paths use a fixture that makes a scratch directory current, and
 * several build their expected results from its name, which differs between machines. The
 * splitting tests need no directory: each row goes through one helper that compares the parts and
 * joins them again. The PATH test changes the process's environment and puts it back at the end.
 */
#include "platform/paths.h"
#include "platform/platform_testing.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh directory that is the current directory for the length of a test.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The skip returns from SetUp and the test body does not run, but GoogleTest still calls
    // TearDown, which then gets a scratch_ that was never entered.
    GTEST_SKIP() << "POSIX names: \"/\" is the root and the only separator; the Windows forms "
                    "are tested in win/paths_win_test.cpp";
#endif
    cwd_ = enterScratchDirectory(scratch_, "kanvex-paths");
    // A fatal failure in SetUp keeps the test body from running, so no expected path is built on
    // an empty cwd_.
    ASSERT_FALSE(cwd_.empty());
  }
  void TearDown() override { leaveScratchDirectory(scratch_); }

  // Folds both outcomes of fullPath into one string, so that a table can hold either. The buffer
  // is larger than the longest accepted path, so a refusal here comes from the path and not from
  // lack of room.
  std::string full(std::string_view path) {
    char out[512];
    long length = fullPath(path, out, sizeof out);
    if (length < 0) return "<refused>";
    EXPECT_EQ(static_cast<std::size_t>(length), std::string(out).size());
    return out;
  }

  CurrentScratch scratch_;
  std::string cwd_;  // the scratch directory as the system names it
};

// Needs an absolute path. "/a/b" gives "/a"; "/a" leaves an empty string, which becomes "/", and
// the root is its own parent, so "../.." stays right for a shallow scratch directory.
std::string parentOf(const std::string& path) {
  std::string parent = path.substr(0, path.rfind('/'));
  return parent.empty() ? "/" : parent;
}

TEST_F(ScratchDirectory, FullPathResolvesLexicallyAgainstTheCurrentDirectory) {
  struct Case {
    std::string path, expected;
  };
  // Each ".." drops the component before it and is ignored at the root: in "/a/b/../../../c" the
  // first two drop b and a, the third finds nothing, and "/c" is left.
  const std::vector<Case> cases = {
      {"log.txt", cwd_ + "/log.txt"},
      {".", cwd_},
      {"./a/./b", cwd_ + "/a/b"},
      {"a/../b", cwd_ + "/b"},
      {"no/such/dir/../../x", cwd_ + "/no/x"},  // nothing is looked up on disk
      {"..", parentOf(cwd_)},
      {"../..", parentOf(parentOf(cwd_))},
      {"a/", cwd_ + "/a"},
      {"a//b///c", cwd_ + "/a/b/c"},
      {"/", "/"},
      {"//x///y/", "/x/y"},
      {"/..", "/"},
      {"/../../x/..", "/"},
      {"/a/b/../../../c", "/c"},
      {"", "<refused>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(full(c.path), c.expected);
  }
}

TEST_F(ScratchDirectory, FullPathAboveTheRootOfARootCurrentDirectory) {
  // The root already ends in a separator, so joining must not give "//x".
  fs::current_path("/");
  EXPECT_EQ(full("x"), "/x");
  EXPECT_EQ(full(".."), "/");
  EXPECT_EQ(full("../x/../y"), "/y");
}

TEST_F(ScratchDirectory, FullPathLimitIs259Bytes) {
  // The slash and 258 letters make 259 bytes, the longest result accepted.
  const std::string absolute259 = "/" + std::string(258, 'a');
  EXPECT_EQ(full(absolute259), absolute259);
  EXPECT_EQ(full(absolute259 + "b"), "<refused>");

  // Without this check the unsigned subtraction below could wrap round to a huge length.
  ASSERT_LT(cwd_.size() + 1, kMaxFullPath);
  // The 1 is the joining slash: with a 20-byte cwd_ the name has 238 bytes, and 20 + 1 + 238 =
  // 259.
  const std::string relative259(kMaxFullPath - cwd_.size() - 1, 'r');
  EXPECT_EQ(full(relative259), cwd_ + "/" + relative259);
  EXPECT_EQ(full(relative259 + "r"), "<refused>");

  // The limit applies to the result, not to the way there.
  EXPECT_EQ(full(std::string(300, 'a') + "/../b"), cwd_ + "/b");
}

TEST_F(ScratchDirectory, FullPathRefusesWhatOutCannotHold) {
  char out[8] = "garbage";
  // Seven bytes and the terminator fill out exactly; an eighth byte leaves no room for the
  // terminator. The refusal must also clear out, which still holds the first result.
  EXPECT_EQ(fullPath("/abcdef", out, 8), 7);
  EXPECT_STREQ(out, "/abcdef");
  EXPECT_EQ(fullPath("/abcdefg", out, 8), -1);
  EXPECT_STREQ(out, "");
}

struct SplitCase {
  const char* why;
  std::string path, directory, base, extension;
};

// Joining the parts must give back the path, so each separator and full stop belongs to exactly
// one part and none is lost.
void expectSplit(const SplitCase& c, const PathParts& parts) {
  SCOPED_TRACE(c.why);
  EXPECT_EQ(parts.drive, "");
  EXPECT_EQ(parts.directory, c.directory);
  EXPECT_EQ(parts.base, c.base);
  EXPECT_EQ(parts.extension, c.extension);
  EXPECT_EQ(std::string(parts.drive) + std::string(parts.directory) + std::string(parts.base) +
                std::string(parts.extension),
            c.path);
}

TEST(SplitPath, PartsOfAPath) {
  // The last full stop opens the extension unless only full stops, or nothing, stand before it in
  // the name: ".log.txt" splits at its second one, ".profile" and ".." not at all.
  const std::vector<SplitCase> cases = {
      {"plain", "/dir/log.txt", "/dir/", "log", ".txt"},
      {"no extension", "/dir/log", "/dir/", "log", ""},
      {"last full stop counts", "/dir/a.b.c", "/dir/", "a.b", ".c"},
      {"full stop in a directory only", "/x.y/log", "/x.y/", "log", ""},
      {"relative, no directory", "log.txt", "", "log", ".txt"},
      {"trailing full stop", "/dir/log.", "/dir/", "log", "."},
      {"leading full stop is a hidden name", "/dir/.profile", "/dir/", ".profile", ""},
      {"hidden name with an extension", "/dir/.log.txt", "/dir/", ".log", ".txt"},
      {"only full stops", "/dir/..", "/dir/", "..", ""},
      {"ends in a separator", "/dir/", "/dir/", "", ""},
      {"two-byte character before the extension", "/d/\x83\x41.txt", "/d/", "\x83\x41", ".txt"},
      {"lead byte before a slash is a lone byte", "/d\x81/x.t", "/d\x81/", "x", ".t"},
      {"lead byte before a full stop is a lone byte", "/d/x\x81.t", "/d/", "x\x81", ".t"},
  };
  for (const SplitCase& c : cases) expectSplit(c, splitPath(c.path));
}

// Passed to splitPathWith so that backslash splitting can be tested where "/" is the separator.
bool isBackslash(unsigned char byte) { return byte == '\\'; }

TEST(SplitPath, SecondByteIsNeverABackslashSeparator) {
  // 0x955C and 0x835C end in the byte of a backslash; they are characters,
  // not separators.
  const std::vector<SplitCase> cases = {
      {"second byte 0x5C inside a name", "dir\\\x95\x5C.txt", "dir\\", "\x95\x5C", ".txt"},
      {"second byte 0x5C ends a directory", "\\\x83\x5C\\log", "\\\x83\x5C\\", "log", ""},
      {"second byte 0x5C ends the path", "\\a\\\x95\x5C", "\\a\\", "\x95\x5C", ""},
      {"a lone backslash still splits", "\\a\\b.c", "\\a\\", "b", ".c"},
  };
  for (const SplitCase& c : cases) expectSplit(c, splitPathWith(c.path, isBackslash));
}

TEST_F(ScratchDirectory, PathArgumentsAreThoseWhoseFirstComponentIsADirectory) {
  ASSERT_TRUE(fs::create_directory("d"));
  std::FILE* file = std::fopen("file.txt", "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);

  struct Case {
    std::string arg;
    bool isPath;
  };
  // The rows starting "/c/" and "/tNifty/" rely on the root having no directory of that name. The
  // zero byte is added as a char because a string literal would end at it.
  const std::vector<Case> cases = {
      {cwd_ + "/log.txt", true},
      {cwd_ + "/d/out.ZAU", true},
      {cwd_ + "/d/", true},
      {"//x", true},  // the part before the last "/" is the root
      {"/n", false},
      {"/tLog", false},
      {"/c", false},
      {"/cmy.cut", false},
      {"/", false},
      {"/c" + cwd_ + "/d/kanvex.cut", false},  // an option whose value is a path
      {cwd_ + "/missing/log.txt", true},    // the first component is what counts
      {cwd_ + "/file.txt/log.txt", true},
      {"/tNifty/Log", false},
      {"/tmp", false},                      // no further separator
      {"d/log.txt", false},                  // relative names are file arguments anyway
      {"-" + cwd_.substr(1) + "/log.txt", false},
      {std::string(cwd_ + "/d") + '\0' + "/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("argument \"" + c.arg + "\"");
    EXPECT_EQ(isPathArgument(c.arg), c.isPath);
  }
}

TEST(SearchPathList, ReadsPath) {
  const char* saved = std::getenv("PATH");
  // Copied because changing the environment may invalidate the pointer from getenv.
  std::string restore = saved ? saved : "";
  setEnvironment("PATH", "/one:/two");
  ASSERT_NE(searchPathList(), nullptr);
  EXPECT_STREQ(searchPathList(), "/one:/two");
  clearEnvironment("PATH");
  EXPECT_EQ(searchPathList(), nullptr);
  // If PATH was unset at the start, the clearing above has already restored that state.
  if (saved) setEnvironment("PATH", restore.c_str());
}

}  // namespace
