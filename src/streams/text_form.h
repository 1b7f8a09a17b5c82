// The text-file form as pure functions over bytes in memory: no files, no
// threads, no state. Inside the stream module (its interface is
// streams/stream.h), which brings each block it reads into memory form and
// each block it writes into disk form with these.
//
// Disk form: a line feed is CR LF, and the first 0x1A ends the data. Memory
// form: CR LF is the line feed alone; a lone CR and every other byte stay.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned char kLineFeed = 0x0A;
inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kEndOfFile = 0x1A;

// How many line feeds of one block are noted; a block of more lines has the
// rest searched for by whoever hands the lines out.
inline constexpr std::size_t kLineEndCapacity = 4096;

// Where the line feeds of a block in memory form lie: the offsets of the
// first `count` of them from the block's start, in order, every one of them
// when `complete`. offsets has room for kLineEndCapacity (a block is shorter
// than 65536 bytes).
struct LineEnds {
  std::uint16_t* offsets = nullptr;
  std::size_t count = 0;
  bool complete = true;
};

// Turns every CR LF of bytes[0, length) into its line feed, in place (a lone
// CR stays, a CR at the end stays), and notes in ends where the line feeds
// now are. Returns the new length. Uses the wide instructions where the
// processor has them; the result is the same without them.
std::size_t joinLineEnds(unsigned char* bytes, std::size_t length, LineEnds& ends);

// What toMemoryForm made of a block.
struct MemoryFormBlock {
  std::size_t length = 0;           // bytes of memory form from the block's start
  bool last = false;                // the data ends in this block
  bool heldCarriageReturn = false;  // its last byte, a CR, was held back
};

// Brings one block of disk-form bytes[0, size) into memory form, in place:
// the data is cut at the first 0x1A; unless the data ends here (fileEnded, or
// the 0x1A), a CR as the last byte is held back, since the block after it may
// begin with its LF (the caller puts the CR in front of that block); every
// CR LF is joined as joinLineEnds does, the line feeds noted in ends.
MemoryFormBlock toMemoryForm(unsigned char* bytes, std::size_t size, bool fileEnded,
                             LineEnds& ends);

// Writes the disk form of memory-form bytes[0, size) to out, which has room
// for 2 * size bytes: every line feed as CR LF, every other byte unchanged.
// Returns the number of bytes written.
std::size_t toDiskForm(const unsigned char* bytes, std::size_t size, unsigned char* out);
