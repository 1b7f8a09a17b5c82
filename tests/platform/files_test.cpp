/*
 * Tests the file layer on real files in a scratch directory: opening, reading, writing and closing
 * by handle, the queries on paths, and the hook that makes chosen calls fail. Fixtures are written
 * and results read back through the standard streams, so the functions under test are not used to
 * judge themselves and the hook's call counts stay untouched.
 */
#include "platform/files.h"
#include "platform/platform_testing.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory("kanvex-files");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    // The hook outlives a test that stops early at a failed ASSERT, so it is cleared here for
    // whichever test comes next.
    setFileFaultHook(nullptr);
    std::error_code ignored;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the teardown.
    fs::remove_all(dir_, ignored);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  std::string write(const char* name, const std::string& bytes) const {
    const std::string p = path(name);
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    // Closing before the check flushes the buffer, so a write that fails only at that point shows
    // in the stream's state too.
    out.close();
    EXPECT_TRUE(out) << "fixture " << p << " could not be written";
    return p;
  }

  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(FilesTest, OpenReadRefusesMissingFileAndDirectory) {
  EXPECT_EQ(fileOpenRead(path("missing").c_str()), -1);
  EXPECT_EQ(fileOpenRead(dir_.string().c_str()), -1);
  // errno has to be read before the next open, which may set it anew.
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(fileOpenWrite(dir_.string().c_str()), -1);
  EXPECT_EQ(fileOpenWrite(path("no/such/dir").c_str()), -1);
}

TEST_F(FilesTest, ReadFillsTheWholeRequestAndThenReportsTheEnd) {
  // 150000 bytes read in requests of 100000 give 100000, then the 50000 left, then 0 for the end.
  // The marked last byte, 149999 in the file, lands at 49999 in the second read.
  std::string bytes(150000, 'x');
  bytes[0] = '\0';
  bytes[149999] = '\xff';
  const std::string p = write("in", bytes);
  const FileHandle f = fileOpenRead(p.c_str());
  ASSERT_GE(f, 0);
  std::vector<char> buffer(100000);
  ASSERT_EQ(fileRead(f, buffer.data(), 100000), 100000);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(fileRead(f, buffer.data(), 100000), 50000);
  EXPECT_EQ(buffer[49999], '\xff');
  EXPECT_EQ(fileRead(f, buffer.data(), 100000), 0);
  EXPECT_TRUE(fileClose(f));
}

TEST_F(FilesTest, OpenWriteCreatesOrEmptiesAndWritesEveryByte) {
  // The old contents make the difference visible between a file that is emptied on opening and one
  // that is merely opened.
  const std::string p = write("out", "old contents");
  FileHandle f = fileOpenWrite(p.c_str());
  ASSERT_GE(f, 0);
  EXPECT_TRUE(fileClose(f));
  EXPECT_EQ(read(p), "");

  std::string bytes(200000, 'y');
  bytes[5] = '\0';
  f = fileOpenWrite(path("new").c_str());
  ASSERT_GE(f, 0);
  EXPECT_TRUE(fileWrite(f, bytes.data(), bytes.size()));
  EXPECT_TRUE(fileClose(f));
  EXPECT_EQ(read(path("new")), bytes);
}

TEST_F(FilesTest, WriteToAFullDeviceFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const FileHandle f = fileOpenWrite("/dev/full");
  ASSERT_GE(f, 0);
  EXPECT_FALSE(fileWrite(f, "abc", 3));
  // Checked before the close, which could change errno.
  EXPECT_EQ(errno, ENOSPC);
  fileClose(f);
}

TEST_F(FilesTest, ExistenceAndIdentityQueries) {
  const std::string a = write("a", "1");
  const std::string b = write("b", "1");
  fs::create_hard_link(a, path("hard"));
  // Windows grants symbolic links to some accounts only, and wine makes none:
  // there the checks through one are left out.
  std::error_code noLink;
  fs::create_symlink(a, path("soft"), noLink);
  const bool symlinks = !noLink;
#ifndef _WIN32
  ASSERT_TRUE(symlinks) << noLink.message();
#endif
  fs::create_directory(path("sub"));

  EXPECT_TRUE(fileExists(a.c_str()));
  if (symlinks) {
    EXPECT_TRUE(fileExists(path("soft").c_str()));
  }
  EXPECT_FALSE(fileExists(path("sub").c_str()));
  EXPECT_FALSE(fileExists(path("missing").c_str()));
  EXPECT_TRUE(isDirectory(path("sub").c_str()));
  EXPECT_FALSE(isDirectory(a.c_str()));
  EXPECT_FALSE(isDirectory(path("missing").c_str()));

  EXPECT_TRUE(sameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(sameFile(a.c_str(), path("hard").c_str()));
  if (symlinks) {
    EXPECT_TRUE(sameFile(path("soft").c_str(), a.c_str()));
  }
  // The same file under another spelling, so comparing the path strings would not be enough. The
  // directory sub must exist for the path to resolve.
  EXPECT_TRUE(sameFile(a.c_str(), (dir_ / "sub" / ".." / "a").string().c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), path("missing").c_str()));
  // Equal paths are not enough either: a file that is missing is not the same as itself.
  EXPECT_FALSE(sameFile(path("missing").c_str(), path("missing").c_str()));
}

// Fails the second read and the first write after the hook is set.
bool failSecondReadFirstWrite(FileOperation operation, long callIndex) {
  // callIndex starts at 0 and runs separately for each operation: the first write below still gets
  // index 0 although three reads came before it.
  return operation == FileOperation::read ? callIndex == 1
                                          : operation == FileOperation::write && callIndex == 0;
}

TEST_F(FilesTest, FaultHookFailsTheChosenReadsAndWritesAsTheSystemWould) {
  const std::string p = write("in", "abcdef");
  const FileHandle in = fileOpenRead(p.c_str());
  const FileHandle out = fileOpenWrite(path("out").c_str());
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  setFileFaultHook(failSecondReadFirstWrite);
  char buffer[4];

  EXPECT_EQ(fileRead(in, buffer, 2), 2);
  EXPECT_EQ(fileRead(in, buffer, 2), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fileRead(in, buffer, 2), 2);  // the failed call consumed nothing
  EXPECT_EQ(std::string(buffer, 2), "cd");

  EXPECT_FALSE(fileWrite(out, "xy", 2));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fileWrite(out, "z", 1));

  // Setting the hook again counts from 0 again.
  setFileFaultHook(failSecondReadFirstWrite);
  EXPECT_FALSE(fileWrite(out, "w", 1));
  setFileFaultHook(nullptr);
  EXPECT_TRUE(fileWrite(out, "v", 1));

  EXPECT_TRUE(fileClose(in));
  EXPECT_TRUE(fileClose(out));
  // Only the writes that succeeded left bytes: "xy" and "w" failed and added nothing, not even in
  // part.
  EXPECT_EQ(read(path("out")), "zv");
}

// The open or close call numbered failingCall of its kind fails.
FileOperation failingKind = FileOperation::open;
// The hook is a plain function, so the tests choose its call through these variables; -1 matches
// no call.
long failingCall = -1;
bool failChosenCall(FileOperation operation, long callIndex) {
  return operation == failingKind && callIndex == failingCall;
}

TEST_F(FilesTest, FaultHookFailsTheChosenOpensAndClosesAsTheSystemWould) {
  const std::string old = write("old", "old contents");
  const std::string in = write("in", "abc");

  // An open that fails touches nothing: the file to write is neither
  // created nor emptied. Opens of both kinds count together.
  failingKind = FileOperation::open;
  // One round for each open below: call 0 is the read of in, 1 the write to old, 2 the write to
  // new.
  for (long call = 0; call < 3; ++call) {
    SCOPED_TRACE("open " + std::to_string(call));
    failingCall = call;
    setFileFaultHook(failChosenCall);
    // A braced list is evaluated from left to right, so the place in the array is also the call's
    // index in the hook.
    FileHandle files[3] = {fileOpenRead(in.c_str()), fileOpenWrite(old.c_str()),
                           fileOpenWrite(path("new").c_str())};
    setFileFaultHook(nullptr);
    for (long n = 0; n < 3; ++n) {
      if (n == call) {
        EXPECT_EQ(files[n], -1);
        // The opens and closes that came after the failed open have succeeded in between; the
        // check relies on them leaving errno alone.
        EXPECT_EQ(errno, EACCES);
      } else {
        ASSERT_GE(files[n], 0);
        EXPECT_TRUE(fileClose(files[n]));
      }
    }
    // old keeps its contents only in the round where its own open failed; in the other two,
    // opening it for writing has emptied it.
    EXPECT_EQ(read(old), call == 1 ? "old contents" : "");
    EXPECT_EQ(fs::exists(path("new")), call != 2);
    // Puts both files back as they were, since the next round again expects old to be full and new
    // to be absent.
    write("old", "old contents");
    fs::remove(path("new"));
  }

  // A close that fails has closed the file all the same: its descriptor is
  // free and its bytes are on disk.
  failingKind = FileOperation::close;
  // Index 1 is the second close, not the second file opened: third is closed first as call 0, so
  // the failure falls on second.
  failingCall = 1;
  setFileFaultHook(failChosenCall);
  const FileHandle first = fileOpenWrite(path("first").c_str());
  const FileHandle second = fileOpenWrite(path("second").c_str());
  const FileHandle third = fileOpenWrite(path("third").c_str());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  EXPECT_TRUE(fileWrite(second, "kept", 4));
  EXPECT_TRUE(fileClose(third));
  EXPECT_FALSE(fileClose(second));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read(path("second")), "kept");
  const FileHandle reused = fileOpenRead(in.c_str());
  // A new descriptor takes the lowest free number. With both closed that is the smaller of the
  // two; had the failed close kept second open, third's number would normally come back instead.
  EXPECT_EQ(reused, std::min(second, third)) << "the failed close freed the descriptor";
  // The hook is still set here, but these closes are calls 2 and 3 and pass.
  EXPECT_TRUE(fileClose(reused));
  EXPECT_TRUE(fileClose(first));
}

}  // namespace
