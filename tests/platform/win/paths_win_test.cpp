// Windows file names: drives, both separators, the second byte 0x5C of a
// two-byte character, and the full-path limits.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string full(const std::string& path) {
  // Room for the longest accepted path and its terminator, so the buffer is never the reason for a
  // failure.
  char out[kMaxFullPath + 1];
  const long length = fullPath(path, out, sizeof out);
  return length < 0 ? "<fails>" : std::string(out, static_cast<std::size_t>(length));
}

TEST(WindowsPaths, SplitKeepsTheDriveAndNeverSplitsASecondByte5C) {
  // 表 is 0x95 0x5C, ソ 0x83 0x5C.
  const std::string path = "c:\\\x95\x5C\\\x83\x5C/a.b.log";
  // The two-byte characters are each followed by a real separator, so the directory must keep both
  // 0x5C second bytes and the final slash unchanged.
  const PathParts parts = splitPath(path);
  EXPECT_EQ(parts.drive, "c:");
  EXPECT_EQ(parts.directory, "\\\x95\x5C\\\x83\x5C/");
  EXPECT_EQ(parts.base, "a.b");
  EXPECT_EQ(parts.extension, ".log");
  // The whole path is one character; splitting at its second byte would leave the base empty.
  const PathParts named = splitPath("\x95\x5C");
  EXPECT_EQ(named.directory, "");
  EXPECT_EQ(named.base, "\x95\x5C");
}

TEST(WindowsPaths, FullPathsOfDrivesAndDots) {
  // The drive letter comes back in upper case and slashes as single backslashes. Going above the
  // root fails here, while the POSIX form stays at the root. The longest path is 3 + 256 = 259
  // bytes. The Q: row needs a machine without that drive.
  const struct {
    const char* why;
    std::string path;
    std::string expected;
  } cases[] = {
      {"root of a drive", "c:\\", "C:\\"},
      {"both separators, repeated", "C:/a\\\\b//c", "C:\\a\\b\\c"},
      {"dots resolved", "C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"dot-dot back to the root", "C:\\a\\..", "C:\\"},
      {"dot-dot above the root", "C:\\..", "<fails>"},
      {"a drive that does not exist", "Q:\\a", "<fails>"},
      {"a directory named with a second byte 0x5C", "C:\\\x95\x5C\\..\\x", "C:\\x"},
      {"the longest full path", "C:\\" + std::string(256, 'a'), "C:\\" + std::string(256, 'a')},
      {"one byte longer", "C:\\" + std::string(257, 'a'), "<fails>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(full(c.path), c.expected);
  }
}

TEST(WindowsPaths, NoArgumentIsAPathThatLooksLikeAnOption) {
  // False even where such a directory exists on the current drive, since a leading slash marks an
  // option.
  EXPECT_FALSE(isPathArgument("/windows/system32"));
  EXPECT_EQ(std::string(kProgramFileName), "Kanvex.EXE");
  EXPECT_EQ(kPathListSeparator, ';');
}

}  // namespace
