// The text-file form as tables of bytes: no files, no threads.
#include "streams/text_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_testing.h"

namespace {

// The bytes of text, at a real address even when there are none, as a block
// of the stream always is.
std::vector<unsigned char> bytesOf(const std::string& text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  bytes.reserve(bytes.size() + 1);
  return bytes;
}
std::string textOf(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The line feeds of memory-form text, as offsets.
std::vector<std::uint16_t> lineFeedsOf(const std::string& memory) {
  std::vector<std::uint16_t> offsets;
  for (std::size_t i = 0; i < memory.size(); ++i) {
    if (memory[i] == '\n') offsets.push_back(static_cast<std::uint16_t>(i));
  }
  return offsets;
}

// Room for the noted line ends, as the stream gives it.
struct NotedEnds {
  std::vector<std::uint16_t> room = std::vector<std::uint16_t>(kLineEndCapacity);
  LineEnds ends{room.data(), 99, false};
  std::vector<std::uint16_t> noted() const { return {room.begin(), room.begin() + ends.count}; }
};

// Runs body once on every path the processor has.
template <class Body>
void onEveryPath(Body body) {
  for (int k = 0; k < kVectorPaths; ++k) {
    const auto path = static_cast<VectorPath>(k);
    if (!vectorPathSupported(path)) continue;
    SCOPED_TRACE(vectorPathName(path));
    useVectorPath(path);
    body();
  }
  useBestVectorPath();
}

TEST(TextForm, OneBlockIntoMemoryForm) {
  struct Row {
    const char* why;
    std::string disk;
    bool fileEnded;
    std::string memory;
    bool last;
    bool held;
  };
  const std::vector<Row> rows = {
      {"nothing", "", false, "", false, false},
      {"nothing, at the end", "", true, "", true, false},
      {"CR LF becomes LF", "abc\r\ndef", false, "abc\ndef", false, false},
      {"CR CR LF keeps the first CR", "\r\r\n", false, "\r\n", false, false},
      {"lone CR stays", "a\rb", false, "a\rb", false, false},
      {"bare LF stays", "\n\na\n", false, "\n\na\n", false, false},
      {"CR LF first and last", "\r\nab\r\n", false, "\nab\n", false, false},
      {"CR LF CR LF", "\r\n\r\n", false, "\n\n", false, false},
      {"LF CR stays", "\n\r", true, "\n\r", true, false},
      {"0xFF and zero bytes are data", std::string("\xff\0a\xff\r\n\0", 7), false,
       std::string("\xff\0a\xff\n\0", 6), false, false},
      {"a last CR is held back for the next block", "ab\r", false, "ab", false, true},
      {"a block of one CR is held back whole", "\r", false, "", false, true},
      {"a last CR at the end of the file stays", "ab\r", true, "ab\r", true, false},
      {"a CR LF before the held CR is joined", "a\r\n\r", false, "a\n", false, true},
      {"0x1A ends the data", "ab\x1a" "cd\r\n", false, "ab", true, false},
      {"0x1A first", "\x1a" "abc", false, "", true, false},
      {"a CR before 0x1A stays", "a\r\x1a\n", false, "a\r", true, false},
      {"a CR LF behind 0x1A is not looked at", "a\x1a\r\n", false, "a", true, false},
  };
  onEveryPath([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      std::vector<unsigned char> block = bytesOf(row.disk);
      NotedEnds noted;
      const MemoryFormBlock form = toMemoryForm(block.data(), block.size(), row.fileEnded, noted.ends);
      EXPECT_EQ(textOf(block.data(), form.length), row.memory);
      EXPECT_EQ(form.last, row.last);
      EXPECT_EQ(form.heldCarriageReturn, row.held);
      EXPECT_EQ(noted.noted(), lineFeedsOf(row.memory));
      EXPECT_TRUE(noted.ends.complete);
    }
  });
}

// The CR LF pairs against a plain reference, with a pair, a lone CR and a
// lone line feed on every side of each 64-byte step and 256-byte span of
// the wide path, behind a pair dropped or none, and lone CRs and LFs around
// them.
TEST(TextForm, JoinLineEndsMatchesTheReferenceEverywhere) {
  auto reference = [](const std::string& disk) {
    std::string memory;
    for (std::size_t i = 0; i < disk.size(); ++i) {
      if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') continue;
      memory += disk[i];
    }
    return memory;
  };
  std::vector<std::string> disks;
  for (std::size_t at = 0; at < 600; ++at) {
    for (const char* end : {"\r\n", "\r", "\n"}) {
      disks.push_back(std::string(at, 'x') + end + std::string(600 - at, 'y'));
      disks.push_back("\r\n" + std::string(at, 'x') + end + std::string(600 - at, 'y'));
    }
  }
  std::mt19937 random(12);
  const char alphabet[] = {'\r', '\n', 'a', '\r', '\n', '\x1f'};
  for (int n = 0; n < 300; ++n) {
    std::string disk(random() % 400, ' ');
    for (char& c : disk) c = alphabet[random() % sizeof alphabet];
    disks.push_back(disk);
  }
  onEveryPath([&] {
    for (std::size_t n = 0; n < disks.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "disk " << n);
      std::vector<unsigned char> block = bytesOf(disks[n]);
      NotedEnds noted;
      const std::size_t length = joinLineEnds(block.data(), block.size(), noted.ends);
      const std::string memory = reference(disks[n]);
      ASSERT_EQ(textOf(block.data(), length), memory);
      ASSERT_EQ(noted.noted(), lineFeedsOf(memory));
    }
  });
}

TEST(TextForm, LineEndsBeyondTheCapacityAreLeftToASearch) {
  std::string disk;
  std::string memory;
  for (std::size_t n = 0; n < kLineEndCapacity + 10; ++n) {
    disk += "ab\r\n";
    memory += "ab\n";
  }
  onEveryPath([&] {
    std::vector<unsigned char> block = bytesOf(disk);
    NotedEnds noted;
    const std::size_t length = joinLineEnds(block.data(), block.size(), noted.ends);
    EXPECT_EQ(textOf(block.data(), length), memory);
    EXPECT_FALSE(noted.ends.complete);
    std::vector<std::uint16_t> first = lineFeedsOf(memory);
    first.resize(kLineEndCapacity);
    EXPECT_EQ(noted.noted(), first);
  });
}

TEST(TextForm, DiskFormOfMemoryBytes) {
  struct Row {
    const char* why;
    std::string memory;
    std::string disk;
  };
  const std::vector<Row> rows = {
      {"nothing", "", ""},
      {"LF becomes CR LF", "a\nb", "a\r\nb"},
      {"lone CR and 0x1A unchanged", "\r\x1a", "\r\x1a"},
      {"CR before LF", "\r\n", "\r\r\n"},
      {"LF first and last", "\nab\n", "\r\nab\r\n"},
      {"only line feeds: twice the size", "\n\n\n", "\r\n\r\n\r\n"},
      {"0xFF and zero bytes", std::string("\xff\0\n", 3), std::string("\xff\0\r\n", 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::vector<unsigned char> memory = bytesOf(row.memory);
    std::vector<unsigned char> out(2 * memory.size() + 1, 0xEE);
    const std::size_t size = toDiskForm(memory.data(), memory.size(), out.data());
    EXPECT_EQ(textOf(out.data(), size), row.disk);
    EXPECT_EQ(out[size], 0xEE) << "nothing written behind";
  }
}

// Longer texts, which go 64 bytes a step and the rest a line at a time: a
// line feed (or two, or none) at every place around the steps' edges and
// where the steps end, and texts of line feeds alone. The output has the
// room the contract gives, twice the text's size (and one byte to see that
// nothing is written behind the disk form).
TEST(TextForm, DiskFormAtEveryPlaceOfLongerTexts) {
  auto reference = [](const std::string& memory) {
    std::string disk;
    for (const char c : memory) disk += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return disk;
  };
  std::vector<std::string> texts;
  for (std::size_t length : {127u, 128u, 129u, 191u, 192u, 300u}) {
    texts.push_back(std::string(length, 'x'));
    texts.push_back(std::string(length, '\n'));
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = '\n';
      texts.push_back(text);
      if (at + 1 < length) text[at + 1] = '\n';
      texts.push_back(text);
    }
  }
  std::mt19937 random(7);
  for (int n = 0; n < 200; ++n) {
    std::string text(random() % 700, 'a');
    for (char& c : text) c = "\n\ra\xff"[random() % 4];
    texts.push_back(text);
  }
  for (std::size_t n = 0; n < texts.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "text " << n << " of " << texts[n].size() << " bytes");
    const std::vector<unsigned char> memory = bytesOf(texts[n]);
    std::vector<unsigned char> out(2 * memory.size() + 1, 0xEE);
    const std::size_t size = toDiskForm(memory.data(), memory.size(), out.data());
    ASSERT_EQ(textOf(out.data(), size), reference(texts[n]));
    ASSERT_EQ(std::count(out.begin() + static_cast<long>(size), out.end(), 0xEE),
              static_cast<long>(out.size() - size))
        << "nothing written behind";
  }
}

}  // namespace
