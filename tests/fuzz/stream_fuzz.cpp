// Fuzz target: the stream reader against a plain decoding of the text-file
// form.
//
// Input: two bytes choose the line size (1 to 2000) and, by what lies above
// that, the path of the byte loops (the line ends are joined by each path
// this processor has) and whether lines are lent in place
// (streamGetLineInPlace) or copied; one layout byte: bit 4
// puts a line of filler in front so that the 60000-byte block edge falls 1 to
// 16 bytes into the data (bits 0-3), bits 5-7 take every k-th read with
// streamGetChar instead of streamGetLine; the rest is the file's content.
// A file of one block is a regular file (read in the caller). A file with
// the filler is read through a pipe (block by block in the caller), or, when
// bits 5-7 are all set, as a regular file by the reader thread: a thread
// costs more than the rest of an input, and the blocks' edges are the same
// either way. The filler line is taken whole, the data in pieces.
// Checked: the bytes delivered are the decoded file, every line piece but the
// last of a line holds size - 1 bytes, no piece crosses a line feed, and the
// reader never writes past the size it was given. A file that its first block
// shows to be UTF-8 or UTF-16 is decoded in one call first: the stream, which
// decodes it block by block, must deliver the same and count the same 〓.
// The filler is ASCII and ends a line, so a decoder past it is where it is
// after any one ASCII byte: the data is detected and decoded behind one "x"
// in its place, and the stream alone reads the 60000 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/encoding.h"
#include "platform/platform_testing.h"
#include "streams/stream.h"
#include "streams/stream_testing.h"

namespace {

// Decodes the whole of disk into converted, with the count of characters
// replaced, when its first detectSize bytes show it to be UTF-8 or UTF-16.
// False for a Shift-JIS file, which the stream takes as it is.
bool decodeUnicode(std::string_view disk, std::size_t detectSize, std::string& converted,
                   long* replaced) {
  *replaced = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(disk.data());
  const InputEncoding encoding = detectInputEncoding(bytes, std::min(disk.size(), detectSize));
  if (encoding == InputEncoding::shiftJis) return false;
  const InputDecoder decoder = inputDecoderOpen(encoding);
  FUZZ_CHECK(decoder >= 0, "a decoder is free");
  // Two bytes for each byte taken and the slack: room for all of it.
  converted.assign(2 * disk.size() + kInputDecodeMinRoom, '\0');
  std::size_t used = 0;
  converted.resize(inputDecode(decoder, bytes, disk.size(), true,
                               reinterpret_cast<unsigned char*>(converted.data()),
                               converted.size(), &used));
  FUZZ_CHECK(used == disk.size(), "the decoder takes the whole file");
  *replaced = inputDecoderReplaced(decoder);
  inputDecoderClose(decoder);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static MemoryFile file("stream-fuzz");
  static MemoryPipe pipeFile(2 * 65536);
  static std::string console;
  static std::vector<unsigned char> fillerLine(kStreamBlockSize);
  if (size < 3) return 0;
  const std::size_t sizeWord = (std::size_t{bytes[0]} << 8) | bytes[1];
  const std::size_t lineSize = sizeWord % 2000 + 1;
  const auto loopPath = static_cast<VectorPath>(sizeWord / 2000 % kVectorPaths);
  const bool inPlace = (sizeWord / (2000 * kVectorPaths)) % 2 != 0;
  if (!useVectorPath(loopPath)) useBestVectorPath();
  const unsigned layout = bytes[2];
  const unsigned charEvery = layout >> 5;  // 0: only streamGetLine

  const bool filler = (layout & 0x10) != 0;
  const bool readAhead = filler && charEvery == 7;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 3), size - 3);
  static std::string disk;
  disk.clear();
  std::size_t fillerLength = 0;  // the filler line in memory form
  std::size_t dataInFirstBlock = kStreamBlockSize;
  if (filler) {
    dataInFirstBlock = (layout & 0x0F) + 1;
    disk.assign(kStreamBlockSize - dataInFirstBlock - 2, 'x');
    disk += "\r\n";
    fillerLength = disk.size() - 1;
  }
  disk.append(data);
  const char* path = file.path();
  if (filler && !readAhead) {
    path = pipeFile.fill(disk);
  } else {
    file.assign(disk);
  }
  // The text the stream takes the data to be, in memory form.
  static std::string probe;
  probe.assign(filler ? "x" : "");
  probe.append(data);
  static std::string converted;
  long replaced = 0;
  const bool unicode = decodeUnicode(probe, probe.size() - data.size() + dataInFirstBlock,
                                     converted, &replaced);
  const std::string expected = decodeTextFile(
      unicode ? std::string_view(converted).substr(probe.size() - data.size()) : data);

  setConsoleSink(&console);
  console.clear();
  streamResetForTest();
  streamKeepMemoryForTest(true);
  // The file in memory is opened in place, the pipe by its path.
  MemoryFile::openInPlace();
  const StreamHandle stream = streamOpen(path, "rt");
  FUZZ_CHECK(stream == 0, "the only stream gets slot 0");

  if (filler) {
    const long n = streamGetLine(fillerLine.data(), fillerLine.size(), stream);
    FUZZ_CHECK(n == static_cast<long>(fillerLength), "the filler is one line");
    FUZZ_CHECK(std::memcmp(fillerLine.data(), disk.data(), fillerLength - 1) == 0 &&
                   fillerLine[fillerLength - 1] == '\n',
               "the filler line as it was");
  }
  static std::string delivered;
  delivered.clear();
  // Exactly lineSize bytes on the heap, so a write past them is a finding.
  std::vector<unsigned char> dest(lineSize);
  for (std::size_t call = 1;; ++call) {
    if (lineSize == 1 || (charEvery != 0 && call % (charEvery + 1) == 0)) {
      if (lineSize == 1) {
        dest[0] = 0x55;
        FUZZ_CHECK(streamGetLine(dest.data(), 1, stream) == 0, "size 1 stores nothing");
        FUZZ_CHECK(dest[0] == 0, "size 1 stores the terminator");
      }
      const int byte = streamGetChar(stream);
      if (byte == kStreamEnd) break;
      FUZZ_CHECK(byte >= 0 && byte <= 255, "a byte is 0 to 255");
      delivered.push_back(static_cast<char>(byte));
      continue;
    }
    // A lent line lies in the stream's block, the byte after it whatever
    // follows there; a copied one is terminated.
    const unsigned char* line = dest.data();
    const long n = inPlace ? streamGetLineInPlace(dest.data(), lineSize, stream, &line)
                           : streamGetLine(dest.data(), lineSize, stream);
    if (n < 0) break;
    FUZZ_CHECK(n > 0, "a piece holds at least one byte");
    FUZZ_CHECK(static_cast<std::size_t>(n) <= lineSize - 1, "a piece fits size - 1 bytes");
    FUZZ_CHECK(line != dest.data() || dest[static_cast<std::size_t>(n)] == 0,
               "a copied piece is zero-terminated");
    const std::string_view piece(reinterpret_cast<const char*>(line), static_cast<std::size_t>(n));
    const std::size_t lineFeed = piece.find('\n');
    FUZZ_CHECK(lineFeed == std::string_view::npos || lineFeed + 1 == piece.size(),
               "a line feed only ends a piece");
    delivered += piece;
    const bool endsLine = piece.back() == '\n';
    const bool lastOfData = delivered.size() >= expected.size();
    FUZZ_CHECK(endsLine || lastOfData || piece.size() == lineSize - 1,
               "a piece that ends no line holds size - 1 bytes");
    FUZZ_CHECK(delivered.size() <= expected.size(), "no more bytes than the file holds");
  }
  FUZZ_CHECK(delivered == expected, "the pieces put together are the decoded file");
  FUZZ_CHECK(streamGetChar(stream) == kStreamEnd, "the end stays the end");
  FUZZ_CHECK(streamGetLine(dest.data(), lineSize, stream) == (lineSize == 1 ? 0 : -1),
             "no line after the end");
  FUZZ_CHECK(!streamFailed() && console.empty(), "reading a good file never fails");
  FUZZ_CHECK(streamReplacedCharacters() == replaced, "the stream counts the same 〓");
  streamClose(stream);
  setConsoleSink(nullptr);
  useBestVectorPath();
  return 0;
}
