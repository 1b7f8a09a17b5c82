#include "streams/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/platform_testing.h"
#include "streams/stream_testing.h"
#include "support/scratch.h"
#include "support/threads.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = kStreamBlockSize;
// The file is written in pieces that end at multiples of 64 KiB, but for
// the last.
constexpr std::size_t kWritePiece = 65536;

std::string repeat(std::size_t count, char byte) { return std::string(count, byte); }

// The fault hook's victims: the index of the read call and of the write call
// to fail, -1 for none, or kFailAll.
long failingRead = -1;
long failingWrite = -1;
constexpr long kFailAll = -2;

bool failChosenCalls(FileOperation operation, long callIndex) {
  if (operation != FileOperation::read && operation != FileOperation::write) return false;
  const long chosen = operation == FileOperation::read ? failingRead : failingWrite;
  return chosen == kFailAll || chosen == callIndex;
}

// Opens name for writing with the write call numbered failing (from 0; or
// kFailAll, every one) made to fail.
StreamHandle openFailingWrites(const std::string& name, long failing) {
  failingWrite = failing;
  setFileFaultHook(failChosenCalls);
  return streamOpen(name.c_str(), "wt");
}

// Read calls seen by countReads, which fails none.
std::atomic<long> readCalls{0};
bool countReads(FileOperation operation, long) {
  if (operation == FileOperation::read) ++readCalls;
  return false;
}

// Holds every write back for a while, so that writes are still in flight
// when the test goes on.
bool slowWrites(FileOperation operation, long) {
  if (operation == FileOperation::write) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  return false;
}

// The threads of this process now.
std::size_t threadCount() { return processThreadCount(); }

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeScratchDirectory("kanvex-stream");
    ASSERT_FALSE(dir_.empty());
    streamResetForTest();
    setConsoleSink(&console_);
  }
  void TearDown() override {
    streamResetForTest();
    // No parked thread is left to the next test (a death test forks).
    streamEndThreadsForTest();
    setFileFaultHook(nullptr);
    setUsableProcessorsForTest(0);
    failingRead = failingWrite = -1;
    setConsoleSink(nullptr);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes a fixture file; a failure here is a broken setup, not a finding.
  std::string writeFile(const std::string& name, const std::string& bytes) const {
    const std::string p = path(name);
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) ADD_FAILURE() << "setup: fixture " << p << " could not be written";
    return p;
  }

  static std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::uintmax_t sizeOnDisk(const std::string& p) { return fs::file_size(p); }

  // Every byte of a read stream through streamGetChar, up to kStreamEnd.
  static std::string readChars(StreamHandle stream) {
    std::string bytes;
    for (int c; (c = streamGetChar(stream)) != kStreamEnd;) {
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 255);
      bytes.push_back(static_cast<char>(c));
    }
    return bytes;
  }

  // How readPieces reads: streamGetLine, streamGetLineInPlace, or the lines
  // that streamLendLines lends, up to runOf at a time, and
  // streamGetLineInPlace for the others.
  struct Reading {
    const char* name;
    bool inPlace;
    std::size_t runOf;
  };
  static constexpr Reading kReadings[] = {
      {"copied", false, 0}, {"in place", true, 0}, {"lent in runs", true, 3}};

  // Every piece of a read stream through streamGetLine with the given size.
  // Checks that each piece is terminated and that nothing is written beyond
  // size bytes.
  // With inPlace, through streamGetLineInPlace, dest as its scratch; with
  // runOf too, through streamLendLines where it lends.
  static std::vector<std::string> readPieces(StreamHandle stream, std::size_t size,
                                             bool inPlace = false, std::size_t runOf = 0) {
    std::vector<std::string> pieces;
    // The buffer is filled with a marker byte before each call, and the 8
    // bytes past size must still hold it after; memset and memcmp do this
    // in one call each, which keeps the tests that read a file in thousands
    // of pieces quick under the sanitizers.
    constexpr unsigned char kMarker = 0xEE;
    constexpr std::size_t kGuard = 8;
    const std::vector<unsigned char> guard(kGuard, kMarker);
    std::vector<unsigned char> dest(size + kGuard);
    LentLine lent[4];
    while (true) {
      if (runOf > 0) {
        const std::size_t count = streamLendLines(stream, size, lent, runOf);
        EXPECT_LE(count, runOf);
        for (std::size_t i = 0; i < count; ++i) {
          EXPECT_GT(lent[i].length, 0u) << "a lent line is never empty";
          EXPECT_LT(lent[i].length, size);
          pieces.emplace_back(reinterpret_cast<const char*>(lent[i].bytes), lent[i].length);
        }
        if (count > 0) continue;
      }
      std::memset(dest.data(), kMarker, dest.size());
      const unsigned char* line = dest.data();
      const long length = inPlace ? streamGetLineInPlace(dest.data(), size, stream, &line)
                                  : streamGetLine(dest.data(), size, stream);
      if (std::memcmp(dest.data() + size, guard.data(), kGuard) != 0) ADD_FAILURE() << "written past size";
      if (length < 0) break;
      EXPECT_LT(static_cast<std::size_t>(length), size);
      // A line lent from the block is not terminated; a stored one is.
      if (line == dest.data()) {
        EXPECT_EQ(line[length], 0);
      }
      pieces.emplace_back(reinterpret_cast<const char*>(line), length);
    }
    return pieces;
  }

  fs::path dir_;
  std::string console_;
};

TEST_F(StreamTest, HandlesAreGivenLowestFirstUpToTen) {
  std::vector<StreamHandle> handles;
  for (int i = 0; i < 4; ++i) handles.push_back(streamOpen(path("f" + std::to_string(i)).c_str(), "wt"));
  EXPECT_EQ(handles, (std::vector<StreamHandle>{0, 1, 2, 3}));
  streamClose(1);
  EXPECT_EQ(streamFile(1), -1);
  EXPECT_EQ(streamOpen(path("again").c_str(), "wt"), 1);
  for (StreamHandle expected = 4; expected < kStreamSlots; ++expected) {
    EXPECT_EQ(streamOpen(path("g" + std::to_string(expected)).c_str(), "wt"), expected);
  }
  EXPECT_EQ(console_, "");

  EXPECT_EQ(streamOpen(path("eleventh").c_str(), "wt"), -1);
  EXPECT_EQ(console_, "kelbra:malloc error\n");
  EXPECT_FALSE(fs::exists(path("eleventh"))) << "no file is touched without a slot";

  // The ten stay open and usable.
  for (StreamHandle stream = 0; stream < kStreamSlots; ++stream) {
    EXPECT_GE(streamFile(stream), 0);
    EXPECT_EQ(streamPutString("x\n", stream), 0);
  }
  streamCloseAll();
  EXPECT_EQ(readFile(path("g9")), "x\r\n");
  EXPECT_EQ(readFile(path("again")), "x\r\n");
  EXPECT_FALSE(streamFailed());
}

TEST_F(StreamTest, FailedOpenIsSilentAndLeavesTheSlotFree) {
  EXPECT_EQ(streamOpen(path("missing").c_str(), "rt"), -1);
  EXPECT_EQ(streamOpen(dir_.string().c_str(), "rt"), -1);
  EXPECT_EQ(streamOpen(dir_.string().c_str(), "wt"), -1);
  EXPECT_EQ(streamOpen(path("no/dir/out").c_str(), "wt"), -1);
  EXPECT_EQ(console_, "");
  EXPECT_EQ(streamOpen(path("out").c_str(), "wt"), 0);

  // Closing -1, a free slot, and everything when little is open do nothing.
  streamClose(-1);
  streamClose(5);
  streamClose(kStreamSlots);
  EXPECT_EQ(streamFile(-1), -1);
  streamCloseAll();
  streamCloseAll();
  EXPECT_EQ(console_, "");
  EXPECT_FALSE(streamFailed());
}

TEST_F(StreamTest, OpeningForWritingEmptiesTheFile) {
  const std::string p = writeFile("old", "old contents\r\n");
  const StreamHandle stream = streamOpen(p.c_str(), "wt");
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(sizeOnDisk(p), 0u);
  streamClose(stream);
  EXPECT_EQ(readFile(p), "");
}

// Disk bytes against the bytes a reader receives, through both readers: the
// memory form of a block is tested in text_form_test.cpp, here the blocks
// are joined.
TEST_F(StreamTest, ReadingDeliversTheMemoryForm) {
  struct Row {
    const char* why;
    std::string disk;
    std::string memory;
  };
  const std::string x = repeat(kBlock - 1, 'x');
  const std::vector<Row> rows = {
      {"empty file", "", ""},
      {"CR LF, a lone CR, 0xFF and zero bytes", std::string("ab\r\n\r\xff\0\r", 8),
       std::string("ab\n\r\xff\0\r", 7)},
      {"0x1A ends the data", "ab\x1a" "cd\r\n", "ab"},
      {"CR LF across the block edge", x + "\r\n" + "y", x + "\ny"},
      {"lone CR at the block edge", x + "\rz", x + "\rz"},
      {"CR at the block edge, then CR LF", x + "\r\r\n", x + "\r\n"},
      {"CR at the block edge ends the file", x + "\r", x + "\r"},
      {"CR at the block edge, then 0x1A", x + "\r\x1a\n", x + "\r"},
      {"CR LF at the start of the second block", x + "x\r\n", x + "x\n"},
      {"CR LF across two block edges in a row",
       x + "\r\n" + repeat(kBlock - 3, 'y') + "\r\n", x + "\n" + repeat(kBlock - 3, 'y') + "\n"},
      {"0x1A first byte of the second block", x + "x\x1a" "more", x + "x"},
      // Lines of every length from 0 to 130 put a CR LF on every side of a
      // 64-byte edge.
      {"CR LF at every place", [] {
         std::string disk;
         for (std::size_t n = 0; n <= 130; ++n) disk += repeat(n, 'c') + "\r\n";
         return disk;
       }(), [] {
         std::string memory;
         for (std::size_t n = 0; n <= 130; ++n) memory += repeat(n, 'c') + "\n";
         return memory;
       }()},
  };
  // The reader joins the line ends with the wide instructions where the
  // processor has them, and without them.
  for (const bool wide : {true, false}) {
    if (wide) {
      useBestVectorPath();
    } else {
      useVectorPath(VectorPath::portable);
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.why << (wide ? "" : ", portable"));
      const std::string p = writeFile("in", row.disk);

      StreamHandle stream = streamOpen(p.c_str(), "rt");
      ASSERT_EQ(stream, 0);
      EXPECT_EQ(readChars(stream), row.memory);
      EXPECT_EQ(streamGetChar(stream), kStreamEnd) << "the end repeats";
      streamClose(stream);

      stream = streamOpen(p.c_str(), "rt");
      ASSERT_EQ(stream, 0);
      std::string joined;
      for (const std::string& piece : readPieces(stream, 2000)) joined += piece;
      EXPECT_EQ(joined, row.memory);
      streamClose(stream);
    }
  }
  useBestVectorPath();
  EXPECT_EQ(console_, "");
}

TEST_F(StreamTest, GetLineSplitsAtLineFeedsAndSize) {
  struct Row {
    const char* why;
    std::size_t size;
    std::string disk;
    std::vector<std::string> pieces;
  };
  // 29 lines of 1998 bytes and one of 998: the next line starts 1000 bytes
  // before the block edge.
  std::string filler;
  std::vector<std::string> fillerLines;
  for (int i = 0; i < 29; ++i) {
    filler += repeat(1998, 'f') + "\r\n";
    fillerLines.push_back(repeat(1998, 'f') + "\n");
  }
  filler += repeat(998, 'g') + "\r\n";
  fillerLines.push_back(repeat(998, 'g') + "\n");
  auto withFiller = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = fillerLines;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };

  const std::vector<Row> rows = {
      {"line with LF, then last line without", 2000, "abc\r\ndef", {"abc\n", "def"}},
      {"empty lines", 2000, "\r\n\r\n", {"\n", "\n"}},
      {"80 bytes and LF at size 81", 81, repeat(80, 'a') + "\r\n", {repeat(80, 'a'), "\n"}},
      {"79 bytes and LF at size 81", 81, repeat(79, 'a') + "\r\nb", {repeat(79, 'a') + "\n", "b"}},
      {"200 bytes at size 81", 81, repeat(200, 'a') + "\r\n",
       {repeat(80, 'a'), repeat(80, 'a'), repeat(40, 'a') + "\n"}},
      {"two-byte character split between pieces", 81, repeat(79, 'a') + "\x82\xa0" "b\r\n",
       {repeat(79, 'a') + "\x82", "\xa0" "b\n"}},
      {"CR LF split by the piece size", 81, repeat(80, 'a') + "\r\nb", {repeat(80, 'a'), "\n", "b"}},
      {"2000-byte line at size 2000", 2000, repeat(2000, 'a') + "\r\n",
       {repeat(1999, 'a'), "a\n"}},
      {"size 2 gives one byte at a time", 2, "ab\r\n", {"a", "b", "\n"}},
      {"0xFF inside and at the start of a line", 256, "a\xff" "b\r\n\xff\r\n", {"a\xff" "b\n", "\xff\n"}},
      {"zero bytes are counted", 256, std::string("a\0b\r\n\0", 6), {std::string("a\0b\n", 4), std::string(1, '\0')}},
      {"line across the block edge", 2000, filler + repeat(1500, 'x') + "\r\nz",
       withFiller({repeat(1500, 'x') + "\n", "z"})},
      {"line whose CR LF straddles the block edge", 2000, filler + repeat(999, 'x') + "\r\nz",
       withFiller({repeat(999, 'x') + "\n", "z"})},
      {"lone CR at the block edge inside a line", 2000, filler + repeat(999, 'x') + "\ryy\r\n",
       withFiller({repeat(999, 'x') + "\ryy\n"})},
      {"two-byte character across the block edge", 2000, filler + repeat(999, 'x') + "\x82\xa0\r\n",
       withFiller({repeat(999, 'x') + "\x82\xa0\n"})},
      {"piece full just before a CR LF across the block edge", 1000,
       filler + repeat(999, 'x') + "\r\nz", [&] {
         std::vector<std::string> all;
         for (int i = 0; i < 29; ++i) {
           all.insert(all.end(), {repeat(999, 'f'), repeat(999, 'f'), "\n"});
         }
         all.push_back(repeat(998, 'g') + "\n");
         all.insert(all.end(), {repeat(999, 'x'), "\n", "z"});
         return all;
       }()},
      // The reader notes where the first 4096 lines of a block end; the
      // lines after them are searched for.
      {"more lines in one block than are noted", 2000,
       [] {
         std::string disk;
         for (int i = 0; i < 6000; ++i) disk += i % 1000 == 999 ? repeat(150, 'l') + "\r\n" : "ab\r\n";
         return disk;
       }(),
       [] {
         std::vector<std::string> lines;
         for (int i = 0; i < 6000; ++i) lines.push_back(i % 1000 == 999 ? repeat(150, 'l') + "\n" : "ab\n");
         return lines;
       }()},
  };
  for (const Row& row : rows) {
    for (const bool inPlace : {false, true}) {
      for (const bool wide : {true, false}) {
        if (wide) {
          useBestVectorPath();
        } else {
          useVectorPath(VectorPath::portable);
        }
        SCOPED_TRACE(testing::Message() << row.why << (inPlace ? ", lent in place" : "")
                                        << (wide ? "" : ", portable"));
        const std::string p = writeFile("in", row.disk);
        const StreamHandle stream = streamOpen(p.c_str(), "rt");
        ASSERT_EQ(stream, 0);
        EXPECT_EQ(readPieces(stream, row.size, inPlace), row.pieces);
        unsigned char dest[4];
        EXPECT_EQ(streamGetLine(dest, sizeof dest, stream), -1) << "the end repeats";
        streamClose(stream);
      }
    }
  }
  useBestVectorPath();
}

// The reader turns each CR LF pair into its line feed as it reads a block;
// the pieces must be those of the memory form cut at every line feed and
// every size - 1 bytes.
std::vector<std::string> expectedPieces(const std::string& disk, std::size_t size) {
  // The memory form: the disk form up to its 0x1A, without the CR of each
  // CR LF pair. (Copied a run between CRs at a time: these files are long,
  // and the sanitizer suites check every call.)
  const std::size_t end = std::min(disk.find('\x1a'), disk.size());
  std::string memory;
  memory.reserve(end);
  for (std::size_t i = 0; i < end;) {
    const std::size_t cr = std::min(disk.find('\r', i), end);
    memory.append(disk, i, cr - i);
    if (cr == end) break;
    if (cr + 1 == disk.size() || disk[cr + 1] != '\n') memory += '\r';
    i = cr + 1;
  }
  // Each piece runs to its line feed, or is size - 1 bytes long if that is
  // shorter; the last one ends with the memory form.
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < memory.size();) {
    const std::size_t lineFeed = memory.find('\n', start);
    const std::size_t lineEnd = lineFeed == std::string::npos ? memory.size() : lineFeed + 1;
    const std::size_t length = std::min(lineEnd - start, size - 1);
    pieces.emplace_back(memory, start, length);
    start += length;
  }
  return pieces;
}

TEST_F(StreamTest, LineEndsAtBlockAndPieceEdges) {
  // A line of 1998 bytes and its CR LF is one 1999-byte piece with its line
  // feed; one byte more and the line feed comes alone. Each is placed so
  // that its CR, its LF or its last byte is a block's last or first byte.
  std::vector<std::string> disks;
  for (std::size_t shift : {0u, 1u, 2u, 3u}) {
    for (std::size_t line : {1997u, 1998u, 1999u}) {
      for (const char* end : {"\r\n", "\n", "\r", "\x82\xa0\r\n", "\r\r\n"}) {
        std::string disk = repeat(kBlock - line - shift, 'p') + "\r\n";
        disk += repeat(line, 'q') + end + "tail\r\n";
        disks.push_back(disk);
      }
    }
  }
  for (std::size_t k = 0; k < disks.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    const std::string p = writeFile("in", disks[k]);
    for (std::size_t size : {2000u, 1999u, 81u}) {
      const std::vector<std::string> expected = expectedPieces(disks[k], size);
      for (const Reading& reading : kReadings) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", " << reading.name);
        const StreamHandle stream = streamOpen(p.c_str(), "rt");
        ASSERT_EQ(stream, 0);
        EXPECT_EQ(readPieces(stream, size, reading.inPlace, reading.runOf), expected);
        streamClose(stream);
      }
    }
  }
}

TEST_F(StreamTest, SeededRandomFilesReadAsTheMemoryForm) {
  // Files of three blocks and more, from pieces weighted on what the reader
  // tells apart: CR LF pairs, lone CRs and LFs, two-byte characters, long
  // lines, and now and then a 0x1A.
  const char* parts[] = {"a", "bc", "\r\n", "\r", "\n", "\x82\xa0", "\r\r\n", "\n\r"};
  std::uint64_t state = 1999;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  for (int file = 0; file < 6; ++file) {
    std::string disk;
    while (disk.size() < 2 * kBlock + 5000) {
      const unsigned pick = next() % 100;
      if (pick < 2) {
        disk += repeat(1990 + next() % 20, 'L');
      } else {
        disk += parts[pick % (sizeof parts / sizeof parts[0])];
      }
    }
    if (file == 5) disk.insert(disk.size() - 3000, "\x1a");
    SCOPED_TRACE(testing::Message() << "file " << file);
    const std::string p = writeFile("in", disk);
    for (std::size_t size : {2000u, 256u, 81u, 2u}) {
      const std::vector<std::string> expected = expectedPieces(disk, size);
      for (const Reading& reading : kReadings) {
        SCOPED_TRACE(testing::Message() << "size " << size << ", " << reading.name);
        const StreamHandle stream = streamOpen(p.c_str(), "rt");
        ASSERT_EQ(stream, 0);
        EXPECT_EQ(readPieces(stream, size, reading.inPlace, reading.runOf), expected);
        streamClose(stream);
      }
    }
    const StreamHandle stream = streamOpen(p.c_str(), "rt");
    ASSERT_EQ(stream, 0);
    std::string memory;
    for (const std::string& piece : expectedPieces(disk, 2000)) memory += piece;
    EXPECT_EQ(readChars(stream), memory);
    streamClose(stream);
  }
}

TEST_F(StreamTest, SizeOneStoresOnlyTheTerminatorAndReadsNothing) {
  const std::string p = writeFile("in", "ab");
  const StreamHandle stream = streamOpen(p.c_str(), "rt");
  ASSERT_EQ(stream, 0);
  unsigned char dest[2] = {0xEE, 0xEE};
  EXPECT_EQ(streamGetLine(dest, 1, stream), 0);
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(dest[1], 0xEE);
  EXPECT_EQ(streamGetChar(stream), 'a');
}

TEST_F(StreamTest, WritingStoresTheDiskForm) {
  struct Row {
    const char* why;
    std::string memory;
    std::string disk;
  };
  const std::vector<Row> rows = {
      {"LF becomes CR LF", "a\nb", "a\r\nb"},
      {"lone CR and 0x1A unchanged", "\r\x1a", "\r\x1a"},
      {"CR before LF", "\r\n", "\r\r\n"},
      {"LF first and last", "\nab\n", "\r\nab\r\n"},
      {"0xFF and zero bytes", std::string("\xff\0\n", 3), std::string("\xff\0\r\n", 4)},
      {"nothing put", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Once through streamPutChar, once through streamPutString.
    for (int viaString = 0; viaString < 2; ++viaString) {
      const std::string p = path("out");
      const StreamHandle stream = streamOpen(p.c_str(), "wt");
      ASSERT_EQ(stream, 0);
      if (viaString) {
        EXPECT_EQ(streamPutString(row.memory, stream), 0);
      } else {
        for (char c : row.memory) {
          EXPECT_EQ(streamPutChar(static_cast<unsigned char>(c), stream), static_cast<unsigned char>(c));
        }
      }
      streamClose(stream);
      EXPECT_EQ(readFile(p), row.disk);
    }
  }
}

// When each put reaches the file: exactly at the 60000th byte since the last
// flush (handed to the writer then, on disk once it has written), and at close.
TEST_F(StreamTest, WriteStreamFlushesExactlyAtTheBlockSize) {
  struct Row {
    const char* why;
    std::vector<std::string> puts;  // one streamPutString each
    std::vector<std::uintmax_t> sizeAfterEach;
    std::uintmax_t sizeAfterClose;
  };
  const std::vector<Row> rows = {
      {"59999 then 1", {repeat(kBlock - 1, 'a'), "b"}, {0, kBlock}, kBlock},
      {"60001 in one string", {repeat(kBlock + 1, 'a')}, {kBlock}, kBlock + 1},
      {"two and a half blocks", {repeat(kBlock / 2, 'a'), repeat(2 * kBlock, 'b')}, {0, 2 * kBlock},
       5 * kBlock / 2},
      {"LF as the 60000th byte is written as CR LF",
       {repeat(kBlock - 1, 'a') + "\n", "z"}, {kBlock + 1, kBlock + 1}, kBlock + 2},
      {"counting is in memory form", {repeat(kBlock / 2, '\n'), repeat(kBlock / 2, '\n')},
       {0, 2 * kBlock}, 2 * kBlock},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string p = path("out");
    const StreamHandle stream = streamOpen(p.c_str(), "wt");
    ASSERT_EQ(stream, 0);
    for (std::size_t i = 0; i < row.puts.size(); ++i) {
      EXPECT_EQ(streamPutString(row.puts[i], stream), 0);
      streamWaitWritten(stream);
      EXPECT_EQ(sizeOnDisk(p), row.sizeAfterEach[i]) << "after put " << i;
    }
    streamClose(stream);
    EXPECT_EQ(sizeOnDisk(p), row.sizeAfterClose);
  }

  // The same by single bytes: nothing before the 60000th put, all of it then.
  const std::string p = path("chars");
  const StreamHandle stream = streamOpen(p.c_str(), "wt");
  ASSERT_EQ(stream, 0);
  for (std::size_t i = 1; i < kBlock; ++i) streamPutChar('c', stream);
  streamWaitWritten(stream);
  EXPECT_EQ(sizeOnDisk(p), 0u);
  EXPECT_EQ(streamLastPut(stream), 'c');
  EXPECT_EQ(streamPutChar('d', stream), 'd');
  streamWaitWritten(stream);
  EXPECT_EQ(sizeOnDisk(p), kBlock);
  EXPECT_EQ(streamLastPut(stream), 0) << "nothing pending after a flush";
  streamClose(stream);
  EXPECT_EQ(sizeOnDisk(p), kBlock);
  EXPECT_FALSE(streamFailed());
}

TEST_F(StreamTest, LastPutAndUnputWorkOnThePendingBytes) {
  const std::string p = path("out");
  const StreamHandle stream = streamOpen(p.c_str(), "wt");
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(streamLastPut(stream), 0);
  streamPutString("ab\xff", stream);
  EXPECT_EQ(streamLastPut(stream), 0xFF);
  streamUnput(stream);
  EXPECT_EQ(streamLastPut(stream), 'b');
  streamUnput(stream);
  streamPutChar('\n', stream);
  streamClose(stream);
  EXPECT_EQ(readFile(p), "a\r\n");
}

// A failed write is found behind: by the next flush, which drops its own
// block with the failed one, or by the close. From then on the stream puts
// and writes nothing: the file ends where the failure happened.
TEST_F(StreamTest, WriteFailureAtAFlushIsStickyAndTheFileEndsThere) {
  const std::string p = path("out");
  const StreamHandle stream = openFailingWrites(p, 0);
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(streamPutString(repeat(kBlock, 'a'), stream), 0) << "handed to the writer";
  streamWaitWritten(stream);
  EXPECT_EQ(console_, "") << "reported by the next flush, not by the writer";
  EXPECT_FALSE(streamFailed());
  EXPECT_EQ(streamPutString(repeat(kBlock, 'b') + "lost", stream), -1) << "the rest is not appended";
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_TRUE(streamFailed());

  EXPECT_EQ(streamPutString("not put\n", stream), -1);
  EXPECT_EQ(streamPutChar('x', stream), -1);
  streamClose(stream);
  EXPECT_EQ(readFile(p), "");
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_TRUE(streamFailed());
}

TEST_F(StreamTest, WriteFailureThroughPutChar) {
  const std::string p = path("out");
  const StreamHandle stream = openFailingWrites(p, 0);
  ASSERT_EQ(stream, 0);
  for (std::size_t i = 0; i < kBlock; ++i) ASSERT_EQ(streamPutChar('x', stream), 'x');
  streamWaitWritten(stream);
  for (std::size_t i = 1; i < kBlock; ++i) ASSERT_EQ(streamPutChar('a', stream), 'a');
  EXPECT_EQ(streamPutChar('a', stream), -1) << "the flush that finds the failed write";
  EXPECT_EQ(streamPutChar('b', stream), -1) << "and every put after it";
  streamClose(stream);
  EXPECT_EQ(readFile(p), "");
  EXPECT_EQ(console_, "kelbra:write error\n");
}

TEST_F(StreamTest, WriteFailureAtCloseIsReportedOncePerRun) {
  failingWrite = kFailAll;
  setFileFaultHook(failChosenCalls);
  const StreamHandle first = streamOpen(path("one").c_str(), "wt");
  const StreamHandle second = streamOpen(path("two").c_str(), "wt");
  ASSERT_EQ(first, 0);
  ASSERT_EQ(second, 1);
  streamPutString("abc", first);
  streamPutString("def", second);
  EXPECT_FALSE(streamFailed()) << "nothing written yet";
  streamCloseAll();
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_TRUE(streamFailed());
  EXPECT_EQ(readFile(path("one")), "");
  EXPECT_EQ(streamFile(0), -1) << "the slot is freed all the same";
  EXPECT_EQ(streamFile(1), -1);
}

TEST_F(StreamTest, WriteToAFullDeviceFailsAtClose) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const StreamHandle stream = streamOpen("/dev/full", "wt");
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(streamPutChar(0x1A, stream), 0x1A);
  streamClose(stream);
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_TRUE(streamFailed());
}

TEST_F(StreamTest, ReadFailureEndsTheDataOfThatStream) {
  struct Row {
    const char* why;
    long failingCall;
    std::string disk;
    std::string delivered;
  };
  const std::string x = repeat(kBlock - 1, 'x');
  const std::vector<Row> rows = {
      {"at the first block", 0, "abc\r\n", ""},
      {"at the second block", 1, x + "y" + "\r\nmore", x + "y"},
      {"behind a CR held at the block edge", 1, x + "\r\nmore", x + "\r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    streamResetForTest();
    console_.clear();
    const std::string p = writeFile("in", row.disk);
    failingRead = row.failingCall;
    setFileFaultHook(failChosenCalls);
    const StreamHandle stream = streamOpen(p.c_str(), "rt");
    ASSERT_EQ(stream, 0) << "a read error does not fail the open";
    EXPECT_EQ(readChars(stream), row.delivered);
    EXPECT_EQ(streamGetChar(stream), kStreamEnd);
    EXPECT_EQ(console_, "kelbra:read error\n");
    EXPECT_TRUE(streamFailed());
    streamClose(stream);
    EXPECT_EQ(console_, "kelbra:read error\n");
  }
}

// A regular file is read ahead: the data ends where it did, and the file is
// not read past its end, its first 0x1A or a failed read, however far the
// reader could have gone.
TEST_F(StreamTest, ReadAheadStopsWhereTheDataEnds) {
  struct Row {
    const char* why;
    std::string disk;
    std::string delivered;
    long reads;  // calls of fileRead for the whole stream
  };
  const std::string a = repeat(kBlock, 'a');
  const std::string b = repeat(kBlock, 'b');
  const std::vector<Row> rows = {
      {"two full blocks: a third read finds the end", a + b, a + b, 3},
      {"a short last block: one more read finds the end", a + "xyz", a + "xyz", 3},
      {"0x1A first in the second block", a + "\x1a" + b + b, a, 2},
      {"0x1A last in the first block", repeat(kBlock - 1, 'a') + "\x1a" + b + b,
       repeat(kBlock - 1, 'a'), 1},
      {"0x1A inside the third block", a + b + "cc\x1a" + a, a + b + "cc", 3},
      {"CR LF across two read-ahead blocks, 120001 bytes in four reads",
       repeat(kBlock - 1, 'a') + "\r\n" + b, repeat(kBlock - 1, 'a') + "\n" + b, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    streamResetForTest();
    const std::string p = writeFile("in", row.disk);
    readCalls = 0;
    setFileFaultHook(countReads);
    const StreamHandle stream = streamOpen(p.c_str(), "rt");
    ASSERT_EQ(stream, 0);
    EXPECT_EQ(readChars(stream), row.delivered);
    EXPECT_EQ(streamGetChar(stream), kStreamEnd) << "and again at the end";
    streamClose(stream);
    EXPECT_EQ(readCalls.load(), row.reads);
    setFileFaultHook(nullptr);
  }
  EXPECT_FALSE(streamFailed());
}

// Reading ahead never runs past the blocks the stream may hold: a stream
// closed after its first line has read no more than its ring of blocks.
TEST_F(StreamTest, ClosedEarlyAReadStreamStopsReading) {
  std::string disk;
  for (int n = 0; n < 20; ++n) disk += repeat(kBlock - 1, 'a' + n) + "\n";
  const std::string p = writeFile("in", disk);
  readCalls = 0;
  setFileFaultHook(countReads);
  const StreamHandle stream = streamOpen(p.c_str(), "rt");
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(readCalls.load(), 1) << "opening reads the first block only";
  unsigned char line[kBlock + 1];
  EXPECT_EQ(streamGetLine(line, sizeof line, stream), static_cast<long>(kBlock));
  streamClose(stream);
  EXPECT_LE(readCalls.load(), 5);
}

// A closed stream's thread is kept for the next stream of its slot: open
// and close many streams that read ahead and write behind, and there are
// never more threads than the first round started, one for each slot's
// side; ending them leaves none over.
TEST_F(StreamTest, ThreadsAreKeptForTheNextStreamsAndEndAtTheEnd) {
  if (threadCount() == 0) GTEST_SKIP() << "this host lists no threads of a process to count";
  const std::string p = writeFile("in", repeat(3 * kBlock, 'r'));
  // ThreadSanitizer starts a helper thread of its own with the process's
  // first thread: start one first, so that the count before holds it.
  std::thread([] {}).join();
  // GoogleTest on Windows watches a thread's first SCOPED_TRACE with a thread
  // of its own: take one first as well.
  { SCOPED_TRACE("before the count"); }
  // Under an emulator (qemu-user) a joined thread may stay listed a moment
  // longer: the counts are read once they have settled.
  const auto settled = [](auto done) {
    for (int wait = 0; wait < 200 && !done(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return threadCount();
  };
  const auto steady = [&settled] {
    std::size_t previous = 0;
    return settled([&] {
      const std::size_t now = threadCount();
      const bool same = now == previous;
      previous = now;
      return same;
    });
  };
  const std::size_t before = steady();
  std::size_t afterFirst = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kStreamSlots / 2; ++i) {
      ASSERT_EQ(streamOpen(p.c_str(), "rt"), 2 * i);
      ASSERT_EQ(streamOpen(path("out" + std::to_string(i)).c_str(), "wt"), 2 * i + 1);
      EXPECT_EQ(streamGetChar(2 * i), 'r');
      EXPECT_EQ(streamPutString(repeat(kBlock + 1, 'w'), 2 * i + 1), 0);
    }
    // Half closed one by one, the rest all at once.
    for (StreamHandle stream = 0; stream < kStreamSlots / 2; ++stream) streamClose(stream);
    streamCloseAll();
    if (round == 0) {
      afterFirst = steady();
      EXPECT_EQ(afterFirst, before + kStreamSlots) << "one thread for each stream of the round";
    }
  }
  EXPECT_EQ(threadCount(), afterFirst) << "the later rounds started no thread";
  EXPECT_EQ(sizeOnDisk(path("out4")), kBlock + 1);
  EXPECT_FALSE(streamFailed());
  streamEndThreadsForTest();
  EXPECT_EQ(settled([&] { return threadCount() <= before; }), before);
}

// A process that may use one processor only reads and writes every stream
// in the caller: no thread starts, and the bytes are those of a stream with
// threads, CR LF joined across the blocks' edges as everywhere.
TEST_F(StreamTest, OneProcessorReadsAndWritesWithoutThreads) {
  if (threadCount() == 0) GTEST_SKIP() << "this host lists no threads of a process to count";
  std::string text;
  while (text.size() < 3 * kBlock) text += "line of the log\r\n";
  const std::string p = writeFile("in", text);
  std::string memoryForm;
  for (std::size_t at = 0; at < text.size(); at += 17) memoryForm += "line of the log\n";
  setUsableProcessorsForTest(1);
  const std::size_t before = threadCount();
  const StreamHandle in = streamOpen(p.c_str(), "rt");
  const StreamHandle out = streamOpen(path("out").c_str(), "wt");
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  EXPECT_FALSE(streamReadsAhead(in));
  const std::string read = readChars(in);
  EXPECT_EQ(streamPutString(read, out), 0);
  EXPECT_EQ(threadCount(), before) << "no stream started a thread";
  streamCloseAll();
  setUsableProcessorsForTest(0);
  EXPECT_TRUE(read == memoryForm) << "the log as read, " << read.size() << " bytes";
  EXPECT_TRUE(readFile(path("out")) == text) << "the report as written";
  EXPECT_FALSE(streamFailed());
}

// The close waits for every write in flight before it writes the rest and
// closes the file, and the bytes are in order.
TEST_F(StreamTest, CloseWaitsForEveryWriteInFlight) {
  setFileFaultHook(slowWrites);
  const std::string p = path("out");
  const StreamHandle stream = streamOpen(p.c_str(), "wt");
  ASSERT_EQ(stream, 0);
  std::string expected;
  for (int n = 0; n < 6; ++n) {
    const std::string block = repeat(kBlock - 1, 'a' + n) + "\n";
    EXPECT_EQ(streamPutString(block, stream), 0);
    expected += block.substr(0, kBlock - 1) + "\r\n";
  }
  EXPECT_EQ(streamPutString("tail", stream), 0);
  streamClose(stream);
  EXPECT_EQ(readFile(p), expected + "tail");
  EXPECT_FALSE(streamFailed());
}

// The file is written in pieces that end at 64 KiB boundaries of its disk
// form, the rest at the close: with a writer thread and without one, a
// failed write leaves the pieces before it, and a clean close every byte,
// also where the line feeds' CRs make the disk form longer than what was
// put.
TEST_F(StreamTest, FileIsWrittenInPiecesEndingAt64KiBBoundaries) {
  std::string put;
  for (int n = 0; put.size() < 5 * kBlock; ++n) put += std::string(1 + n % 90, 'a' + n % 26) + "\n";
  std::string disk;
  for (const char c : put) disk += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const int processors : {1, 4}) {
    setUsableProcessorsForTest(processors);
    for (long failing = -1; failing < 4; ++failing) {
      SCOPED_TRACE(std::to_string(processors) + " processors, failing write " + std::to_string(failing));
      streamResetForTest();
      const std::string p = path("out");
      const StreamHandle stream = openFailingWrites(p, failing);
      ASSERT_EQ(stream, 0);
      streamPutString(put, stream);
      streamClose(stream);
      setFileFaultHook(nullptr);
      if (failing < 0) {
        EXPECT_TRUE(readFile(p) == disk) << "every byte";
        EXPECT_FALSE(streamFailed());
      } else {
        EXPECT_TRUE(readFile(p) == disk.substr(0, kWritePiece * static_cast<std::size_t>(failing)))
            << readFile(p).size() << " bytes";
        EXPECT_TRUE(streamFailed());
      }
    }
  }
}

// A write that fails while nothing more is flushed is found by the close,
// which drops the rest with it and reports it once.
TEST_F(StreamTest, WriteFailureFoundByTheClose) {
  const std::string p = path("out");
  const StreamHandle stream = openFailingWrites(p, 1);
  ASSERT_EQ(stream, 0);
  EXPECT_EQ(streamPutString(repeat(2 * kBlock, 'a') + "rest", stream), 0);
  EXPECT_EQ(console_, "");
  streamClose(stream);
  EXPECT_EQ(console_, "kelbra:write error\n");
  EXPECT_TRUE(streamFailed());
  EXPECT_EQ(readFile(p), repeat(kWritePiece, 'a'))
      << "what the write before the failed one wrote: the file to its first 64 KiB boundary";
}

// The program's way out on Escape: every stream closed, then exit at once,
// with writes still in flight. The writes finish and the exit is clean; an
// exit with a stream left open is clean too.
TEST_F(StreamTest, ExitWithWritesInFlight) {
#ifdef _WIN32
  GTEST_SKIP() << "a death test on Windows starts the program anew, whose fixture makes a "
                  "scratch directory of its own: the file written there is not found here";
#endif
  const std::string p = path("out");
  const std::string block = repeat(kBlock, 'e');
  for (const bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "streamCloseAll, then exit" : "exit with the stream open");
    EXPECT_EXIT(
        {
          setFileFaultHook(slowWrites);
          const StreamHandle stream = streamOpen(p.c_str(), "wt");
          for (int n = 0; n < 4; ++n) streamPutString(block, stream);
          streamPutString("end", stream);
          if (closeFirst) streamCloseAll();
          std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    if (closeFirst) {
      EXPECT_EQ(readFile(p), block + block + block + block + "end");
    }
  }
}

TEST_F(StreamTest, ResetForTestWritesNothingAndClearsTheFlag) {
  failingWrite = 0;
  setFileFaultHook(failChosenCalls);
  const std::string p = path("out");
  ASSERT_EQ(streamOpen(p.c_str(), "wt"), 0);
  streamPutString(repeat(kBlock, 'a'), 0);
  streamWaitWritten(0);
  streamPutString(repeat(kBlock, 'a') + "pending", 0);
  ASSERT_TRUE(streamFailed());
  streamResetForTest();
  EXPECT_FALSE(streamFailed());
  EXPECT_EQ(streamFile(0), -1);
  EXPECT_EQ(sizeOnDisk(p), 0u);
}

// A line lent after a part of it was read otherwise starts where that read
// stopped, and lines lent after it follow on, one at a time or in runs, in
// every block of the file.
TEST_F(StreamTest, LendingAfterOtherReadsGoesOnWhereTheyStopped) {
  std::string disk;
  std::string memory;
  for (int i = 0; disk.size() < 3 * kBlock; ++i) {
    const std::string line = repeat(static_cast<std::size_t>(i % 90), static_cast<char>('a' + i % 26));
    disk += line + "\r\n";
    memory += line + "\n";
  }
  const std::string p = writeFile("in", disk);
  const StreamHandle stream = streamOpen(p.c_str(), "rt");
  ASSERT_EQ(stream, 0);
  std::string delivered;
  unsigned char scratch[2000];
  for (int round = 0;; ++round) {
    // In turn: a byte alone, a piece of a line, then lent lines.
    if (round % 3 == 0) {
      const int c = streamGetChar(stream);
      if (c == kStreamEnd) break;
      delivered.push_back(static_cast<char>(c));
    } else if (round % 3 == 1) {
      const long n = streamGetLine(scratch, 4, stream);
      if (n < 0) break;
      delivered.append(reinterpret_cast<const char*>(scratch), static_cast<std::size_t>(n));
    }
    for (int k = 0; k < round % 4; ++k) {
      const unsigned char* line = nullptr;
      const long n = streamGetLineInPlace(scratch, sizeof scratch, stream, &line);
      if (n < 0) break;
      EXPECT_GT(n, 0) << "a lent line is never empty";
      delivered.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(n));
    }
    LentLine lent[8];
    const std::size_t count = streamLendLines(stream, sizeof scratch, lent, round % 9);
    for (std::size_t k = 0; k < count; ++k) {
      delivered.append(reinterpret_cast<const char*>(lent[k].bytes), lent[k].length);
    }
    if (delivered.size() > memory.size()) break;
  }
  streamClose(stream);
  EXPECT_EQ(delivered, memory);
}

}  // namespace
