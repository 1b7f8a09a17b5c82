// The cut file and the split-control file in a whole run: named on the
// command line, or the companions Kanvex.CUT and Kanvex.ART found beside the
// program file through the current directory and the search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

// A chat log: two messages that begin with a time stamp, an advertisement
// that also looks like a time stamp, and a line of noise.
const std::string kLog =
    "12:00 alice\r\n"
    "hello\r\n"
    "99:99 spam\r\n"
    "-- ad --\r\n"
    "still alice\r\n"
    "12:05 bob\r\n"
    "bye\r\n";

// The report file for these records, each given as its converted lines.
std::string report(const std::vector<std::vector<std::string>>& records) {
  std::string out = zauHeader();
  for (const auto& lines : records) {
    std::string mem1;
    for (const std::string& line : lines) mem1 += (mem1.empty() ? "" : "\x1f") + line;
    out += zauRecord(mem1);
  }
  return out + "\x1a";
}

std::string created(std::size_t count) {
  return std::to_string(count) + sjis("件のレポートを作成しました\n");
}

TEST(ControlFiles, NamedCutAndSplitFiles) {
  const struct {
    const char* why;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> records;
  } cases[] = {
      {"the cut file drops its lines", {"/cnamed.cut"},
       {{"12:00 alice", "hello", "still alice", "12:05 bob", "bye"}}},
      {"each matching line opens a report; the first one adds no empty report", {"/anamed.art"},
       {{"12:00 alice", "hello"}, {"99:99 spam", "-- ad --", "still alice"}, {"12:05 bob", "bye"}}},
      {"a cut line that matches a pattern is dropped and opens no report",
       {"/cnamed.cut", "/anamed.art"},
       {{"12:00 alice", "hello", "still alice"}, {"12:05 bob", "bye"}}},
      {"no running number is used up by the matching first line",
       {"/cnamed.cut", "/anamed.art", "/tLog"},
       {{"Log", "12:00 alice", "hello", "still alice"}, {"Log 1", "12:05 bob", "bye"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), kLog);
    // Control files may end their lines with a line feed alone.
    writeFile(dir.file("named.cut"), "99:99 spam\n-- ad --\n");
    writeFile(dir.file("named.art"), "; a message begins with its time\r\n%%:%%\r\n");
    std::vector<std::string> args = {"log.txt", "out.ZAU"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runBinary(args, in(dir.path()));
    EXPECT_EQ(r.output, created(c.records.size()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), report(c.records));
  }
}

// Where the program file and the companions lie for one run: "." is the
// current directory, "bin" a directory beside it. The companions differ by
// place, so the report shows which ones were read.
struct Places {
  std::vector<std::string> program;  // directories holding the program file
  std::string path;                  // PATH, with @ standing for the scratch directory
};

void lay(const ScratchDir& dir, const Places& places, RunSetup& setup) {
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("bin")));
  writeFile(dir.file("log.txt"), kLog);
  for (const std::string& at : places.program) writeFile(dir.file(at + "/Kanvex"), "");
  std::string path = places.path;
  for (std::size_t at = path.find('@'); at != std::string::npos; at = path.find('@'))
    path.replace(at, 1, dir.path());
  setup.environment["PATH"] = path;
}

TEST(ControlFiles, CompanionsBesideTheProgramFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX program file: Kanvex without .EXE, \":\" between PATH entries";
#endif
  const std::vector<std::string> fromHereCut = {"12:00 alice", "hello", "99:99 spam",
                                                "still alice", "12:05 bob", "bye"};
  const std::vector<std::string> fromBinCut = {"12:00 alice", "99:99 spam", "-- ad --",
                                               "still alice", "12:05 bob", "bye"};
  const struct {
    const char* why;
    Places places;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> records;
  } cases[] = {
      {"program file in the current directory", {{"."}, "@/bin"}, {"/c"}, {fromHereCut}},
      {"program file on PATH: its companion, not the one in the current directory",
       {{"bin"}, "@/bin"}, {"/c"}, {fromBinCut}},
      {"program file in both: the current directory wins", {{".", "bin"}, "@/bin"}, {"/a"},
       {{"12:00 alice", "hello", "99:99 spam", "-- ad --", "still alice"}, {"12:05 bob", "bye"}}},
      {"empty and missing PATH entries are passed over", {{"bin"}, ":@/none::@/bin"}, {"/a"},
       {{"12:00 alice", "hello", "99:99 spam", "-- ad --"}, {"still alice", "12:05 bob", "bye"}}},
      {"a relative PATH entry, both companions", {{"bin"}, "bin"}, {"/c", "/a"},
       {{"12:00 alice", "99:99 spam", "-- ad --"}, {"still alice", "12:05 bob", "bye"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    RunSetup setup = in(dir.path());
    ASSERT_NO_FATAL_FAILURE(lay(dir, c.places, setup));
    writeFile(dir.file("Kanvex.CUT"), "-- ad --\r\n");
    writeFile(dir.file("Kanvex.ART"), "12:05\r\n");
    writeFile(dir.file("bin/Kanvex.CUT"), "hello\r\n");
    writeFile(dir.file("bin/Kanvex.ART"), "still\r\n");
    std::vector<std::string> args = {"log.txt", "out.ZAU"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runBinary(args, setup);
    EXPECT_EQ(r.output, created(c.records.size()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), report(c.records));
  }
}

TEST(ControlFiles, CompanionNameIsAFullPath) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX program file: Kanvex without .EXE, \":\" between PATH entries";
#endif
  const struct {
    const char* why;
    Places places;
    const char* option;
    std::string message;  // @ stands for the scratch directory
  } cases[] = {
      {"beside a program file in the current directory", {{"."}, "@/bin"}, "/c",
       sjis("CutFile:@/Kanvex.CUTがオープンできません\n")},
      {"beside a program file found through a relative PATH entry", {{"bin"}, "bin"}, "/a",
       sjis("ArtFile:@/bin/Kanvex.ARTがオープンできません\n")},
      {"a PATH entry ending in a separator", {{"bin"}, "@/bin/"}, "/c",
       sjis("CutFile:@/bin/Kanvex.CUTがオープンできません\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    RunSetup setup = in(dir.path());
    ASSERT_NO_FATAL_FAILURE(lay(dir, c.places, setup));
    std::string message = c.message;
    message.replace(message.find('@'), 1, dir.path());
    const RunResult r = runBinary({"log.txt", "out.ZAU", c.option}, setup);
    EXPECT_EQ(r.output, message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), "");
  }
}

TEST(SplitPatterns, TwoByteCharactersMatchAsThemselves) {
  // With /n the lines keep their characters; a full-width space at the start
  // of a line becomes two spaces and is dropped.
  const struct {
    const char* why;
    const char* pattern;
    const char* line;
    std::vector<std::vector<std::string>> records;
  } cases[] = {
      {"a full-width space matches itself", "　", "　x", {{"start"}, {"x"}}},
      {"a full-width space does not match 、", "　", "、x", {{"start", sjis("、x")}}},
      {"a full-width space does not match 。", "　", "。x", {{"start", sjis("。x")}}},
      {"ァ matches itself", "ァ", "ァx", {{"start"}, {sjis("ァx")}}},
      {"ァ does not match ア", "ァ", "アx", {{"start", sjis("アx")}}},
      {"a digit wildcard before a literal pair", "%　", "1　x", {{"start"}, {"1 x"}}},
      {"a digit wildcard before a literal pair, other character", "%　", "1、x",
       {{"start", sjis("1、x")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    writeFile(dir.file("log.txt"), "start\r\n" + sjis(c.line) + "\r\n");
    writeFile(dir.file("split.art"), sjis(c.pattern) + "\r\n");
    const RunResult r = runBinary({"log.txt", "out.ZAU", "/asplit.art", "/n"}, in(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("out.ZAU")), report(c.records));
  }
}

}  // namespace
