#include "streams/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

enum class Direction { none, read, write };

struct StreamSlot {
  // The block of a read stream as read (disk form, see refill), the
  // memory-form bytes put into a write stream since its last flush. Null
  // exactly when the slot is free.
  unsigned char* buffer = nullptr;
  // Write streams: room for the disk form of one full buffer (every byte a
  // line feed doubles it).
  unsigned char* diskBuffer = nullptr;
  Direction direction = Direction::none;
  FileHandle file = -1;
  // Read streams: the next byte to deliver and how many follow it.
  unsigned char* cursor = nullptr;
  std::size_t remaining = 0;
  // Read streams: the last byte of the previous block was a CR, held back
  // until the next block shows whether a LF follows it.
  bool heldCarriageReturn = false;
  // Read streams: the data has ended (end of file, 0x1A or a read error);
  // the file is not read again.
  bool ended = false;
  // Write streams: bytes put since the last flush, 0 to kStreamBlockSize - 1
  // between calls.
  std::size_t pending = 0;
};

// The stream table; a StreamHandle is an index into it.
StreamSlot slots[kStreamSlots];
// Set by the first failed read or write of the run; only that one prints.
bool failed = false;

void reportFailure(Message message) {
  if (!failed) consoleWrite(message);
  failed = true;
}

StreamSlot* openSlot(StreamHandle stream, Direction direction) {
  if (stream < 0 || stream >= kStreamSlots) return nullptr;
  StreamSlot& slot = slots[stream];
  if (slot.buffer == nullptr || slot.direction != direction) return nullptr;
  return &slot;
}

void releaseBuffers(StreamSlot& slot) {
  std::free(slot.buffer);
  std::free(slot.diskBuffer);
  slot.buffer = nullptr;
  slot.diskBuffer = nullptr;
}

// Reads the next block of a read stream. The block stays in disk form: a CR
// LF pair is turned into its line feed as the bytes are delivered, which
// costs nothing extra since every delivered byte is copied once anyway. The
// data is cut at the first 0x1A, and a CR at the end of the block is held
// back, so that a CR LF pair always lies whole in one block. May leave
// nothing to deliver (a block that is one held-back CR); the caller refills
// again until there is data or the data has ended.
void refill(StreamSlot& slot) {
  slot.cursor = slot.buffer;
  slot.remaining = 0;
  if (slot.ended) return;

  // A CR held back from the previous block goes in front of this one.
  unsigned char* begin = slot.buffer;
  unsigned char* readAt = begin;
  if (slot.heldCarriageReturn) {
    *readAt++ = kCarriageReturn;
    slot.heldCarriageReturn = false;
  }
  const long got = fileRead(slot.file, readAt, kStreamBlockSize - (readAt - begin));
  if (got < 0) reportFailure(Message::readError);
  if (got <= 0) slot.ended = true;
  unsigned char* end = readAt + (got > 0 ? got : 0);

  // The first 0x1A ends the data; nothing behind it is ever delivered.
  if (auto* mark = static_cast<unsigned char*>(std::memchr(begin, kEndOfFile, end - begin))) {
    end = mark;
    slot.ended = true;
  }
  // A CR as the last byte may be the first half of a CR LF across the block
  // edge; at the end of the data it stays a CR.
  if (!slot.ended && end > begin && end[-1] == kCarriageReturn) {
    --end;
    slot.heldCarriageReturn = true;
  }
  slot.remaining = static_cast<std::size_t>(end - begin);
}

// True when the read stream has a byte to deliver, refilling as needed.
bool hasData(StreamSlot& slot) {
  while (slot.remaining == 0) {
    if (slot.ended) return false;
    refill(slot);
  }
  return true;
}

// Hands the pending bytes of a write stream to its file in disk form and
// empties the buffer. The bytes are dropped when the write fails.
bool flush(StreamSlot& slot) {
  const unsigned char* in = slot.buffer;
  const unsigned char* const inEnd = slot.buffer + slot.pending;
  unsigned char* out = slot.diskBuffer;
  while (in < inEnd) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(in, kLineFeed, inEnd - in));
    const unsigned char* runEnd = lf != nullptr ? lf : inEnd;
    const std::size_t length = static_cast<std::size_t>(runEnd - in);
    std::memcpy(out, in, length);
    out += length;
    if (lf == nullptr) break;
    *out++ = kCarriageReturn;
    *out++ = kLineFeed;
    in = lf + 1;
  }
  slot.pending = 0;
  const std::size_t size = static_cast<std::size_t>(out - slot.diskBuffer);
  if (size == 0 || fileWrite(slot.file, slot.diskBuffer, size)) return true;
  reportFailure(Message::writeError);
  return false;
}

}  // namespace

StreamHandle streamOpen(const char* name, const char* mode) {
  StreamHandle handle = 0;
  while (handle < kStreamSlots && slots[handle].buffer != nullptr) ++handle;
  if (handle == kStreamSlots) {
    consoleWrite(Message::mallocError);
    return -1;
  }
  StreamSlot& slot = slots[handle];
  const bool reading = mode[0] == 'r';
  slot.buffer = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
  if (!reading && slot.buffer != nullptr) {
    slot.diskBuffer = static_cast<unsigned char*>(std::malloc(2 * kStreamBlockSize));
  }
  if (slot.buffer == nullptr || (!reading && slot.diskBuffer == nullptr)) {
    releaseBuffers(slot);
    consoleWrite(Message::mallocError);
    return -1;
  }

  slot.file = reading ? fileOpenRead(name) : fileOpenWrite(name);
  if (slot.file < 0) {
    releaseBuffers(slot);
    return -1;
  }
  slot.cursor = slot.buffer;
  slot.remaining = 0;
  slot.pending = 0;
  slot.heldCarriageReturn = false;
  slot.ended = false;
  if (reading) {
    slot.direction = Direction::read;
    refill(slot);
  } else {
    slot.direction = Direction::write;
  }
  return handle;
}

void streamClose(StreamHandle stream) {
  if (stream < 0 || stream >= kStreamSlots || slots[stream].buffer == nullptr) return;
  StreamSlot& slot = slots[stream];
  if (slot.direction == Direction::write) {
    const bool written = flush(slot);
    // close can be the first report of a full disk; flush has spoken already
    // when it failed.
    if (!fileClose(slot.file) && written) reportFailure(Message::writeError);
  } else {
    fileClose(slot.file);
  }
  releaseBuffers(slot);
}

void streamCloseAll() {
  for (StreamHandle stream = 0; stream < kStreamSlots; ++stream) streamClose(stream);
}

int streamGetChar(StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::read);
  if (slot == nullptr || !hasData(*slot)) return kStreamEnd;
  // A CR at the very end of the block is the last byte of the data.
  if (slot->cursor[0] == kCarriageReturn && slot->remaining >= 2 &&
      slot->cursor[1] == kLineFeed) {
    ++slot->cursor;
    --slot->remaining;
  }
  --slot->remaining;
  return *slot->cursor++;
}

long streamGetLine(unsigned char* dest, std::size_t size, StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::read);
  if (slot == nullptr) return -1;
  if (size == 0) return 0;
  const std::size_t room = size - 1;
  std::size_t stored = 0;
  while (stored < room && hasData(*slot)) {
    // want memory-form bytes may still be stored; one more disk byte shows
    // whether a CR LF pair, which is one byte in memory, ends them.
    const std::size_t want = room - stored;
    const std::size_t window = std::min(want + 1, slot->remaining);
    const unsigned char* from = slot->cursor;
    const auto* lf = static_cast<const unsigned char*>(std::memchr(from, kLineFeed, window));
    if (lf != nullptr) {
      const auto at = static_cast<std::size_t>(lf - from);
      // With a CR before it the line is at most want bytes (the window's
      // size bounds at); without one it fits when at < want.
      const bool pair = at > 0 && from[at - 1] == kCarriageReturn;
      if (pair || at < want) {
        const std::size_t kept = pair ? at - 1 : at;
        std::memcpy(dest + stored, from, kept);
        dest[stored + kept] = kLineFeed;
        stored += kept + 1;
        slot->cursor += at + 1;
        slot->remaining -= at + 1;
        break;
      }
    }
    // No line end that fits: a full piece, or the rest of the block. Neither
    // ends inside a CR LF pair: that pair would have been found above, and a
    // block never ends in a CR before its LF.
    const std::size_t length = std::min(want, slot->remaining);
    std::memcpy(dest + stored, from, length);
    stored += length;
    slot->cursor += length;
    slot->remaining -= length;
  }
  dest[stored] = 0;
  if (stored == 0 && room > 0) return -1;
  return static_cast<long>(stored);
}

long streamGetLineInPlace(unsigned char* scratch, std::size_t size, StreamHandle stream,
                          unsigned char** line) {
  StreamSlot* slot = openSlot(stream, Direction::read);
  if (slot != nullptr && size >= 2 && slot->remaining > 0) {
    // The window streamGetLine looks at for a line end: size - 1 memory
    // bytes, and one disk byte more for a CR LF pair.
    unsigned char* from = slot->cursor;
    const std::size_t window = std::min(size, slot->remaining);
    auto* lf = static_cast<unsigned char*>(std::memchr(from, kLineFeed, window));
    if (lf != nullptr && lf > from && lf[-1] == kCarriageReturn) {
      const auto length = static_cast<std::size_t>(lf - from);
      lf[-1] = kLineFeed;
      lf[0] = 0;
      slot->cursor += length + 1;
      slot->remaining -= length + 1;
      *line = from;
      return static_cast<long>(length);
    }
  }
  *line = scratch;
  return streamGetLine(scratch, size, stream);
}

int streamPutChar(int byte, StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot == nullptr) return -1;
  slot->buffer[slot->pending++] = static_cast<unsigned char>(byte);
  if (slot->pending == kStreamBlockSize && !flush(*slot)) return -1;
  return static_cast<unsigned char>(byte);
}

int streamPutString(std::string_view bytes, StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot == nullptr) return -1;
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), kStreamBlockSize - slot->pending);
    std::memcpy(slot->buffer + slot->pending, bytes.data(), length);
    slot->pending += length;
    bytes.remove_prefix(length);
    if (slot->pending == kStreamBlockSize && !flush(*slot)) return -1;
  }
  return 0;
}

bool streamFailed() { return failed; }

int streamFile(StreamHandle stream) {
  if (stream < 0 || stream >= kStreamSlots || slots[stream].buffer == nullptr) return -1;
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
    if (slot.buffer == nullptr) continue;
    fileClose(slot.file);
    releaseBuffers(slot);
  }
  failed = false;
}
