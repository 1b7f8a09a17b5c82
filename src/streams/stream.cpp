#include "streams/stream.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "streams/block_io.h"
#include "streams/stream_testing.h"
#include "streams/text_form.h"

// The stream table and the interface of streams/stream.h. The bytes are
// brought into and out of the text-file form by streams/text_form.h, and
// read ahead and written behind by streams/block_io.h.

namespace {

enum class Direction { none, read, write };

struct StreamSlot {
  bool inUse = false;
  Direction direction = Direction::none;
  FileHandle file = -1;

  // Read streams: the blocks and their reading, the next byte of the
  // block being delivered, how many follow it, and whether it is the last.
  ReadAhead reader;
  unsigned char* cursor = nullptr;
  std::size_t remaining = 0;
  bool currentIsLast = false;
  // The line feeds of the block being delivered (see ReadBlock), and the
  // first of them not yet behind the cursor, as far as known.
  const unsigned char* blockBegin = nullptr;
  const std::uint16_t* lineEnds = nullptr;
  std::size_t lineEndCount = 0;
  std::size_t nextLineEnd = 0;
  bool lineEndsComplete = true;
  // The reader is yet to be let ahead: opening reads one block only, the
  // first delivery lets the reader fill the ring.
  bool widenDue = false;

  // Write streams: the memory-form bytes put since the last flush, and how
  // many; 0 to kStreamBlockSize - 1 between calls; and their writing.
  unsigned char* buffer = nullptr;
  std::size_t pending = 0;
  WriteBehind writer;
  // A flush or the close found a failed write: from then on nothing is
  // put or written, and the file ends where the failure happened.
  bool writeFailed = false;
};

// The stream table; a StreamHandle is an index into it.
StreamSlot slots[kStreamSlots];
// Set by the first failed read or write of the run; only that one prints.
// The thread that reads a log beside the table's own (see stream.h) may set
// it too.
std::atomic<bool> failed{false};
// What the read streams opened next take their files to be.
StreamInputEncoding inputEncoding = StreamInputEncoding::detect;
// Characters of UTF files replaced by 〓 in the blocks delivered so far.
long replacedCharacters = 0;
// Called while a read in this thread waits for a pipe or a terminal.
StreamWaitHook waitHook = nullptr;
// A closed stream's memory is kept for the next stream of its slot (tests).
bool keepMemory = false;

void reportFailure(Message message) {
  if (!failed.exchange(true)) consoleWrite(message);
}

StreamSlot* openSlot(StreamHandle stream, Direction direction) {
  if (stream < 0 || stream >= kStreamSlots) return nullptr;
  StreamSlot& slot = slots[stream];
  if (!slot.inUse || slot.direction != direction) return nullptr;
  return &slot;
}

// Ends the slot's work on its threads (a write not begun is dropped) and,
// unless a test keeps it for the next stream of the slot, frees its memory:
// a run closes its control files before the report's writer needs its
// blocks, which then take the same memory. The threads are kept for the
// next stream of the slot either way. The slot is free.
void releaseSlot(StreamSlot& slot) {
  readAheadEnd(slot.reader);
  writeBehindEnd(slot.writer);
  if (!keepMemory) {
    readAheadFree(slot.reader);
    writeBehindFree(slot.writer);
    std::free(slot.buffer);
    slot.buffer = nullptr;
  }
  slot.inUse = false;
}

// ---------------------------------------------------------------------------
// Reading

// Makes block the one being delivered. Its read error is reported here, in
// the order of the data, however early the block was read.
void takeBlock(StreamSlot& slot, const ReadBlock& block) {
  slot.cursor = block.begin;
  slot.remaining = block.length;
  slot.currentIsLast = block.last;
  slot.blockBegin = block.begin;
  slot.lineEnds = block.lineEnds.offsets;
  slot.lineEndCount = block.lineEnds.count;
  slot.nextLineEnd = 0;
  slot.lineEndsComplete = block.lineEnds.complete;
  replacedCharacters += block.replaced;
  if (block.failed) reportFailure(Message::readError);
}

// Lets the reader fill the whole ring (at the first delivery).
[[gnu::noinline]] void widenReadAhead(StreamSlot& slot) {
  slot.widenDue = false;
  readAheadWiden(slot.reader);
}

// The read stream of a handle, ready to deliver; nullptr for anything else.
inline StreamSlot* readSlot(StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::read);
  if (slot != nullptr && slot->widenDue) widenReadAhead(*slot);
  return slot;
}

// Moves on to the next block when the current one is used up. False once
// the data has ended.
bool hasData(StreamSlot& slot) {
  while (slot.remaining == 0) {
    if (slot.currentIsLast) return false;
    takeBlock(slot, readAheadNext(slot.reader, waitHook));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

// Hands the pending bytes of a write stream to be written and empties the
// buffer. False when a write failed: these bytes are dropped with it.
bool flush(StreamSlot& slot) {
  const bool written = writeBehindFlush(slot.writer, slot.buffer, slot.pending);
  slot.pending = 0;
  if (!written) {
    slot.writeFailed = true;
    reportFailure(Message::writeError);
  }
  return written;
}

// Ends a write stream: writes the rest after every block handed before,
// ends the writer and closes the file. close can be the first report of a
// full disk.
void closeWriteStream(StreamSlot& slot) {
  const bool written = writeBehindFinish(slot.writer, slot.buffer, slot.pending) && !slot.writeFailed;
  slot.pending = 0;
  const bool closed = fileClose(slot.file);
  if (!written || !closed) reportFailure(Message::writeError);
}

}  // namespace

StreamHandle streamOpen(const char* name, const char* mode) {
  StreamHandle handle = 0;
  while (handle < kStreamSlots && slots[handle].inUse) ++handle;
  if (handle == kStreamSlots) {
    consoleWrite(Message::mallocError);
    return -1;
  }
  StreamSlot& slot = slots[handle];
  const bool reading = mode[0] == 'r';
  bool obtained;
  // Memory of the other direction, from an earlier stream, is given back.
  if (reading) {
    writeBehindFree(slot.writer);
    std::free(slot.buffer);
    slot.buffer = nullptr;
    obtained = readAheadReserve(slot.reader);
  } else {
    readAheadFree(slot.reader);
    if (slot.buffer == nullptr) slot.buffer = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
    obtained = slot.buffer != nullptr && writeBehindReserve(slot.writer);
  }
  if (!obtained) {
    releaseSlot(slot);
    consoleWrite(Message::mallocError);
    return -1;
  }

  slot.file = reading ? fileOpenRead(name) : fileOpenWrite(name);
  if (slot.file < 0) {
    releaseSlot(slot);
    return -1;
  }
  slot.inUse = true;
  slot.cursor = nullptr;
  slot.remaining = 0;
  slot.currentIsLast = false;
  slot.widenDue = false;
  slot.pending = 0;
  slot.writeFailed = false;
  if (reading) {
    slot.direction = Direction::read;
    takeBlock(slot, readAheadStart(slot.reader, slot.file, inputEncoding));
    slot.widenDue = readAheadThreaded(slot.reader) && !slot.currentIsLast;
  } else {
    slot.direction = Direction::write;
    writeBehindStart(slot.writer, slot.file);
  }
  return handle;
}

void streamClose(StreamHandle stream) {
  if (stream < 0 || stream >= kStreamSlots || !slots[stream].inUse) return;
  StreamSlot& slot = slots[stream];
  if (slot.direction == Direction::write) {
    closeWriteStream(slot);
  } else {
    readAheadEnd(slot.reader);
    fileClose(slot.file);
  }
  releaseSlot(slot);
}

void streamCloseAll() {
  for (StreamHandle stream = 0; stream < kStreamSlots; ++stream) streamClose(stream);
}

int streamGetChar(StreamHandle stream) {
  StreamSlot* slot = readSlot(stream);
  if (slot == nullptr || !hasData(*slot)) return kStreamEnd;
  --slot->remaining;
  return *slot->cursor++;
}

long streamGetLine(unsigned char* dest, std::size_t size, StreamHandle stream) {
  StreamSlot* slot = readSlot(stream);
  if (slot == nullptr) return -1;
  if (size == 0) return 0;
  const std::size_t room = size - 1;
  std::size_t stored = 0;
  while (stored < room && hasData(*slot)) {
    // At most want more bytes may be stored; a line feed among them ends the line.
    const std::size_t want = std::min(room - stored, slot->remaining);
    const unsigned char* from = slot->cursor;
    const auto* lf = static_cast<const unsigned char*>(std::memchr(from, kLineFeed, want));
    const std::size_t length = lf != nullptr ? static_cast<std::size_t>(lf - from) + 1 : want;
    std::memcpy(dest + stored, from, length);
    stored += length;
    slot->cursor += length;
    slot->remaining -= length;
    if (lf != nullptr) break;
  }
  dest[stored] = 0;
  if (stored == 0 && room > 0) return -1;
  return static_cast<long>(stored);
}

namespace {

// streamGetLineInPlace for every line but the usual one: a line end to step
// over or to search for, a line too long to lend, one across blocks, the end
// of the data, a slot that is no read stream.
[[gnu::noinline]] long lendLineOrRead(unsigned char* scratch, std::size_t size,
                                      StreamHandle stream, const unsigned char** line) {
  StreamSlot* slot = readSlot(stream);
  if (slot != nullptr && size >= 2 && slot->remaining > 0) {
    // A line that ends in the block within size - 1 bytes is lent as it
    // lies; nothing is written into the block. Its end is known from the
    // read, or else searched for.
    const unsigned char* from = slot->cursor;
    const auto at = static_cast<std::size_t>(from - slot->blockBegin);
    while (slot->nextLineEnd < slot->lineEndCount && slot->lineEnds[slot->nextLineEnd] < at) {
      ++slot->nextLineEnd;
    }
    std::size_t length = 0;
    if (slot->nextLineEnd < slot->lineEndCount) {
      length = slot->lineEnds[slot->nextLineEnd] - at + 1;
      // Lent, the line uses its end up, and the next call need not step
      // over it; a line too long to lend is read on in pieces up to it.
      if (length <= size - 1) ++slot->nextLineEnd;
    } else if (!slot->lineEndsComplete) {
      const std::size_t window = std::min(size - 1, slot->remaining);
      if (const auto* lf = static_cast<const unsigned char*>(std::memchr(from, kLineFeed, window))) {
        length = static_cast<std::size_t>(lf - from) + 1;
      }
    }
    if (length != 0 && length <= size - 1) {
      slot->cursor += length;
      slot->remaining -= length;
      *line = from;
      return static_cast<long>(length);
    }
  }
  *line = scratch;
  return streamGetLine(scratch, size, stream);
}

}  // namespace

std::size_t streamLendLines(StreamHandle stream, std::size_t size, LentLine* lines,
                            std::size_t most) {
  if (stream < 0 || stream >= kStreamSlots) return 0;
  StreamSlot& slot = slots[stream];
  if (!slot.inUse || slot.direction != Direction::read || slot.widenDue) return 0;
  // The usual line, in few steps: the next noted line end of the block being
  // delivered is this line's, and the line is short enough to lend.
  std::size_t count = 0;
  unsigned char* from = slot.cursor;
  std::size_t at = static_cast<std::size_t>(from - slot.blockBegin);
  std::size_t next = slot.nextLineEnd;
  while (count < most && next < slot.lineEndCount) {
    const std::size_t end = slot.lineEnds[next];
    if (end < at || end - at + 2 > size) break;
    const std::size_t length = end - at + 1;
    lines[count++] = LentLine{from, length};
    from += length;
    at += length;
    ++next;
  }
  slot.nextLineEnd = next;
  slot.remaining -= static_cast<std::size_t>(from - slot.cursor);
  slot.cursor = from;
  return count;
}

long streamGetLineInPlace(unsigned char* scratch, std::size_t size, StreamHandle stream,
                          const unsigned char** line) {
  LentLine lent;
  if (streamLendLines(stream, size, &lent, 1) == 1) {
    *line = lent.bytes;
    return static_cast<long>(lent.length);
  }
  return lendLineOrRead(scratch, size, stream, line);
}

int streamPutChar(int byte, StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot == nullptr || slot->writeFailed) return -1;
  slot->buffer[slot->pending++] = static_cast<unsigned char>(byte);
  if (slot->pending == kStreamBlockSize && !flush(*slot)) return -1;
  return static_cast<unsigned char>(byte);
}

int streamPutString(std::string_view bytes, StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot == nullptr || slot->writeFailed) return -1;
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), kStreamBlockSize - slot->pending);
    std::memcpy(slot->buffer + slot->pending, bytes.data(), length);
    slot->pending += length;
    bytes.remove_prefix(length);
    if (slot->pending == kStreamBlockSize && !flush(*slot)) return -1;
  }
  return 0;
}

void streamWaitWritten(StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot != nullptr) writeBehindDrain(slot->writer);
}

void streamSetInputEncoding(StreamInputEncoding encoding) { inputEncoding = encoding; }

long streamReplacedCharacters() { return replacedCharacters; }

void streamSetWaitHook(StreamWaitHook hook) { waitHook = hook; }

bool streamFailed() { return failed.load(); }

bool streamReadsAhead(StreamHandle stream) {
  const StreamSlot* slot = openSlot(stream, Direction::read);
  return slot != nullptr && (slot->widenDue || slot->reader.blockCount > 1);
}

bool streamWriteFailed(StreamHandle stream) {
  const StreamSlot* slot = openSlot(stream, Direction::write);
  return slot != nullptr && slot->writeFailed;
}

int streamFile(StreamHandle stream) {
  if (stream < 0 || stream >= kStreamSlots || !slots[stream].inUse) return -1;
  return slots[stream].file;
}

int streamLastPut(StreamHandle stream) {
  const StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot == nullptr || slot->pending == 0) return 0;
  return slot->buffer[slot->pending - 1];
}

void streamUnput(StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot != nullptr && slot->pending > 0) --slot->pending;
}

void streamResetForTest() {
  for (StreamSlot& slot : slots) {
    if (!slot.inUse) continue;
    releaseSlot(slot);  // ends the threads before the file is closed
    fileClose(slot.file);
  }
  failed.store(false);
  inputEncoding = StreamInputEncoding::detect;
  replacedCharacters = 0;
  waitHook = nullptr;
}

void streamEndThreadsForTest() {
  for (StreamSlot& slot : slots) {
    if (slot.inUse) continue;
    workerEndThread(slot.reader.worker);
    workerEndThread(slot.writer.worker);
  }
}

void streamKeepMemoryForTest(bool keep) { keepMemory = keep; }
