#include "streams/stream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/files.h"

#if KANVEX_WIDE
#include <immintrin.h>
#endif

namespace {

constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;

// Blocks of a read stream that reads ahead: the one being delivered and the
// ones a background thread reads meanwhile.
constexpr std::size_t kReadBlocks = 4;
// A read block has one byte in front of the 60000 read, for a CR held back
// from the block before.
constexpr std::size_t kReadBufferSize = kStreamBlockSize + 1;
// Behind the bytes of a read block lie the places of its first line feeds,
// found when the block is read, so that a line is handed out without a
// search. A block of more, shorter lines has the rest searched for.
constexpr std::size_t kLineEndCapacity = 4096;
constexpr std::size_t kLineEndsAt = (kReadBufferSize + 63) / 64 * 64;
constexpr std::size_t kReadAllocation = kLineEndsAt + kLineEndCapacity * sizeof(std::uint16_t);
// Flushes of a write stream that may be in the writer thread's hands at
// once, each a memory-form buffer that the writer encodes and writes.
constexpr std::size_t kWriteBlocks = 3;
// The disk form of a full buffer: every byte a line feed doubles it.
constexpr std::size_t kDiskBufferSize = 2 * kStreamBlockSize;
// Rounds the owner of a stream checks again before it sleeps, when it waits
// for its thread: that is usually a few microseconds from done, and a sleep
// costs two system calls. The threads themselves wait for the owner's next
// block, which is far off, and sleep at once.
constexpr int kOwnerSpinRounds = 200;
// How often a sleeping thread looks for work of its own accord. The owner
// wakes it only when it must wait for it (or stops it): a wake-up from the
// owner costs the owner a system call and the other processor an interrupt,
// while a thread that looks every 100 microseconds keeps ahead of an owner
// that takes about that long per block.
constexpr std::chrono::microseconds kWorkerPoll{100};

enum class Direction { none, read, write };

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Where one side of a stream sleeps until the other side has moved on. The
// other side rings after every move, but the ring costs a system call only
// when the waiter sleeps. Each bell has one waiter.
class Doorbell {
 public:
  // Returns once ready() holds: it is checked spinRounds times, then around
  // sleeps until a ring. ready() must read what the ringing side writes
  // before it rings, with sequentially consistent atomics.
  template <class Ready>
  void waitUntil(Ready ready, int spinRounds) {
    for (int round = 0; round < spinRounds; ++round) {
      if (ready()) return;
      relax();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    while (!ready()) woken_.wait(lock);
    sleeping_.store(false);
  }

  // Returns once ready() holds, checking it at least every poll while it
  // sleeps, so that it needs no ring to go on.
  template <class Ready>
  void pollUntil(Ready ready, std::chrono::microseconds poll) {
    std::unique_lock<std::mutex> lock(mutex_);
    sleeping_.store(true);
    while (!ready()) woken_.wait_for(lock, poll);
    sleeping_.store(false);
  }

  // Wakes the waiter when it sleeps. Called after the move it waits for.
  // Taking the lock first makes sure that a waiter which saw the old state
  // has gone to sleep and hears the ring.
  void ring() {
    if (!sleeping_.load()) return;
    { const std::lock_guard<std::mutex> lock(mutex_); }
    woken_.notify_one();
  }

 private:
  std::atomic<bool> sleeping_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

// One block of a read stream in memory form (see fillBlock): cut at the
// first 0x1A, without a CR at its end that may be the first half of a CR LF,
// every CR LF joined into its line feed.
struct ReadBlock {
  unsigned char* buffer = nullptr;  // kReadAllocation bytes
  unsigned char* begin = nullptr;   // the first byte to deliver
  std::size_t length = 0;           // bytes to deliver from begin
  bool last = false;                // nothing follows: end of file, 0x1A or a read error
  bool failed = false;              // the read of this block failed
  // The line feeds' offsets from begin, in order: lineEndCount of them,
  // every one of the block when lineEndsComplete.
  std::uint16_t* lineEnds = nullptr;
  std::size_t lineEndCount = 0;
  bool lineEndsComplete = true;
};

// The memory-form bytes of one flush of a write stream, handed to the writer.
struct HandedBlock {
  unsigned char* bytes = nullptr;  // kStreamBlockSize bytes
  std::size_t size = 0;
};

struct StreamSlot {
  StreamSlot() = default;
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  ~StreamSlot();

  bool inUse = false;
  Direction direction = Direction::none;
  FileHandle file = -1;

  // Read streams. The blocks form a ring: block number n lies in
  // blocks[n % blockCount]. Without a background thread there is one.
  ReadBlock blocks[kReadBlocks];
  std::size_t blockCount = 1;
  // The number of the block being delivered, its next byte, how many
  // follow it, and whether it is the last block.
  std::uint32_t current = 0;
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
  // Kept by whoever reads the file (the thread while it runs): the last
  // byte of the previous block was a CR, held back until the next block
  // shows whether a LF follows it.
  bool heldCarriageReturn = false;
  // Blocks read so far (advanced by the reader, read by the deliverer).
  std::atomic<std::uint32_t> filled{0};
  // Blocks delivered and given back for reading (advanced by the deliverer).
  std::atomic<std::uint32_t> released{0};
  // Blocks the reader may hold beyond those given back: 1, then blockCount.
  std::atomic<std::uint32_t> window{1};

  // Write streams: the memory-form bytes put since the last flush, and how
  // many; 0 to kStreamBlockSize - 1 between calls.
  unsigned char* buffer = nullptr;
  std::size_t pending = 0;
  // Where a flush is encoded into disk form: by the owner without a writer
  // thread, else by the writer (kDiskBufferSize bytes).
  unsigned char* diskBuffer = nullptr;
  // With a writer thread: the flushes in its hands. A flush swaps the
  // buffer being filled with the free one of its block.
  HandedBlock handedBlocks[kWriteBlocks];
  std::size_t handedCount = 0;
  // Flushes handed to the writer and flushes it has finished with; the
  // block of flush n lies in handedBlocks[n % handedCount].
  std::atomic<std::uint32_t> handed{0};
  std::atomic<std::uint32_t> written{0};
  // Set by the writer at a failed write and kept until the owner has
  // reported it; blocks handed meanwhile are dropped with the failed one.
  std::atomic<bool> writeFailed{false};

  // The background thread of the stream, if it runs; it ends when asked
  // to stop, at the end of a read file, or never before for a writer.
  std::thread worker;
  std::atomic<bool> stopping{false};
  // The thread waits here for the owner, the owner for the thread.
  Doorbell workerBell;
  Doorbell ownerBell;
};

// The stream table; a StreamHandle is an index into it.
StreamSlot slots[kStreamSlots];
// Set by the first failed read or write of the run; only that one prints.
bool failed = false;

void reportFailure(Message message) {
  if (!failed) consoleWrite(message);
  failed = true;
}

// Stops the background thread of a slot and waits for its end. A writer
// drops what it has not begun to write: callers wait for the writes first.
void stopWorker(StreamSlot& slot) {
  if (!slot.worker.joinable()) return;
  slot.stopping.store(true);
  slot.workerBell.ring();
  slot.worker.join();
}

// A slot left open when the program ends has its thread stopped, since a
// running std::thread destroyed at exit would end the program abnormally.
StreamSlot::~StreamSlot() { stopWorker(*this); }

StreamSlot* openSlot(StreamHandle stream, Direction direction) {
  if (stream < 0 || stream >= kStreamSlots) return nullptr;
  StreamSlot& slot = slots[stream];
  if (!slot.inUse || slot.direction != direction) return nullptr;
  return &slot;
}

void releaseBuffers(StreamSlot& slot) {
  for (ReadBlock& block : slot.blocks) {
    std::free(block.buffer);
    block.buffer = nullptr;
  }
  for (HandedBlock& block : slot.handedBlocks) {
    std::free(block.bytes);
    block.bytes = nullptr;
  }
  std::free(slot.diskBuffer);
  slot.diskBuffer = nullptr;
  std::free(slot.buffer);
  slot.buffer = nullptr;
  slot.inUse = false;
}

// Starts body on a new thread of the slot with every signal blocked there,
// so that signals and their handlers stay with the program's own thread.
// Returns false when no thread can be had.
template <class Body>
bool startWorker(StreamSlot& slot, Body body) {
  slot.stopping.store(false);
  const SignalMask previous = blockSignalsInThisThread();
  bool started = true;
  try {
    slot.worker = std::thread(body, &slot);
  } catch (const std::system_error&) {
    started = false;
  }
  restoreSignals(previous);
  return started;
}

// ---------------------------------------------------------------------------
// Reading

// Notes a line feed at offset of the block's joined bytes.
inline void noteLineEnd(ReadBlock& block, std::size_t offset) {
  if (block.lineEndCount < kLineEndCapacity) {
    block.lineEnds[block.lineEndCount++] = static_cast<std::uint16_t>(offset);
  } else {
    block.lineEndsComplete = false;
  }
}

#if KANVEX_WIDE
// joinLineEnds 64 bytes at a time: the CRs of the pairs are found as bit
// masks and packed out by one compress instruction.
KANVEX_WIDE_TARGET std::size_t joinLineEndsWide(ReadBlock& block, unsigned char* bytes,
                                                std::size_t length) {
  std::size_t to = 0;
  for (std::size_t from = 0; from < length; from += 64) {
    const std::size_t size = length - from < 64 ? length - from : 64;
    const std::uint64_t lanes = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size));
    const __m512i v = _mm512_maskz_loadu_epi8(lanes, bytes + from);
    const std::uint64_t lineFeeds = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\n'));
    const std::uint64_t returns = _mm512_mask_cmpeq_epi8_mask(lanes, v, _mm512_set1_epi8('\r'));
    // The byte after the chunk is still as read: only bytes before it are
    // written by the time it is looked at.
    const std::uint64_t nextIsLineFeed =
        from + size < length && bytes[from + size] == kLineFeed ? 1 : 0;
    const std::uint64_t dropped = returns & (lineFeeds >> 1 | nextIsLineFeed << (size - 1));
    const std::uint64_t kept = lanes & ~dropped;
    const auto count = static_cast<std::size_t>(_mm_popcnt_u64(kept));
    _mm512_mask_storeu_epi8(bytes + to, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count)),
                            _mm512_maskz_compress_epi8(kept, v));
    for (std::uint64_t rest = lineFeeds; rest != 0; rest &= rest - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(rest));
      noteLineEnd(block, to + at - static_cast<std::size_t>(_mm_popcnt_u64(_bzhi_u64(dropped, at))));
    }
    to += count;
  }
  return to;
}
#endif

// Turns every CR LF pair of block's bytes[0, length) into its line feed,
// in place (a lone CR stays), and notes where the line feeds are; returns
// the new length.
std::size_t joinLineEnds(ReadBlock& block, unsigned char* bytes, std::size_t length) {
  block.lineEnds = reinterpret_cast<std::uint16_t*>(block.buffer + kLineEndsAt);
  block.lineEndCount = 0;
  block.lineEndsComplete = true;
#if KANVEX_WIDE
  if (cpuHasWideBytes()) return joinLineEndsWide(block, bytes, length);
#endif
  const unsigned char* const end = bytes + length;
  // Bytes move forward by the CRs dropped so far: from is the next byte to
  // look at, to where it goes.
  unsigned char* to = bytes;
  const unsigned char* from = bytes;
  while (const auto* lf =
             static_cast<const unsigned char*>(std::memchr(from, kLineFeed, end - from))) {
    // The byte before the LF is still as read: only bytes before from have
    // been written.
    const bool pair = lf > from && lf[-1] == kCarriageReturn;
    const std::size_t kept = static_cast<std::size_t>(lf - from) - (pair ? 1 : 0);
    if (to != from) std::memmove(to, from, kept);
    to += kept;
    *to++ = kLineFeed;
    noteLineEnd(block, static_cast<std::size_t>(to - 1 - bytes));
    from = lf + 1;
  }
  if (to != from) std::memmove(to, from, static_cast<std::size_t>(end - from));
  return static_cast<std::size_t>(to - bytes) + static_cast<std::size_t>(end - from);
}

// Reads the next block of a read stream into block and brings it into
// memory form: the data is cut at the first 0x1A, a CR at the end of the
// block is held back for the next one (so that a CR LF pair always lies
// whole in one block), and every CR LF becomes its line feed. This work is
// done by the reader thread when there is one, well before the lines are
// asked for. May leave nothing to deliver (a block that is one held-back CR).
void fillBlock(StreamSlot& slot, ReadBlock& block) {
  unsigned char* const readAt = block.buffer + 1;
  unsigned char* begin = readAt;
  if (slot.heldCarriageReturn) {
    *--begin = kCarriageReturn;
    slot.heldCarriageReturn = false;
  }
  const long got = fileRead(slot.file, readAt, kStreamBlockSize);
  block.failed = got < 0;
  block.last = got <= 0;
  unsigned char* end = readAt + (got > 0 ? got : 0);

  // The first 0x1A ends the data; nothing behind it is ever delivered.
  if (auto* mark = static_cast<unsigned char*>(std::memchr(begin, kEndOfFile, end - begin))) {
    end = mark;
    block.last = true;
  }
  // A CR as the last byte may be the first half of a CR LF across the block
  // edge; at the end of the data it stays a CR.
  if (!block.last && end > begin && end[-1] == kCarriageReturn) {
    --end;
    slot.heldCarriageReturn = true;
  }
  block.begin = begin;
  block.length = joinLineEnds(block, begin, static_cast<std::size_t>(end - begin));
}

// Makes block the one being delivered. Its read error is reported here, in
// the order of the data, however early the block was read.
void takeBlock(StreamSlot& slot, const ReadBlock& block) {
  slot.cursor = block.begin;
  slot.remaining = block.length;
  slot.currentIsLast = block.last;
  slot.blockBegin = block.begin;
  slot.lineEnds = block.lineEnds;
  slot.lineEndCount = block.lineEndCount;
  slot.nextLineEnd = 0;
  slot.lineEndsComplete = block.lineEndsComplete;
  if (block.failed) reportFailure(Message::readError);
}

// The background reader: fills the blocks of the ring in file order while
// the deliverer has given them back, until the last block or a stop. All
// reads of the file are made here, so they keep their order in any trace.
void readAhead(StreamSlot* slot) {
  std::uint32_t next = 0;
  while (true) {
    slot->workerBell.pollUntil(
        [slot, next] {
          return slot->stopping.load() || next - slot->released.load() < slot->window.load();
        },
        kWorkerPoll);
    if (slot->stopping.load()) return;
    ReadBlock& block = slot->blocks[next % slot->blockCount];
    fillBlock(*slot, block);
    slot->filled.store(++next);
    slot->ownerBell.ring();
    if (block.last) return;
  }
}

// Reads the first block of a new read stream. A regular file gets a reader
// thread, which reads this block and, from the first delivery on, the ones
// after it. Other files (pipes, terminals), whose reads may wait for ever,
// are read in the caller when their data is needed; so is a regular file
// when the memory or the thread for reading ahead cannot be had.
void readFirstBlock(StreamSlot& slot) {
  if (fileIsRegular(slot.file)) {
    bool obtained = true;
    for (std::size_t i = 1; i < kReadBlocks && obtained; ++i) {
      slot.blocks[i].buffer = static_cast<unsigned char*>(std::malloc(kReadAllocation));
      obtained = slot.blocks[i].buffer != nullptr;
    }
    if (obtained) {
      slot.blockCount = kReadBlocks;
      if (startWorker(slot, readAhead)) {
        slot.ownerBell.waitUntil([&slot] { return slot.filled.load() > 0; }, kOwnerSpinRounds);
        takeBlock(slot, slot.blocks[0]);
        slot.widenDue = !slot.currentIsLast;
        return;
      }
      slot.blockCount = 1;
    }
  }
  fillBlock(slot, slot.blocks[0]);
  takeBlock(slot, slot.blocks[0]);
}

// Lets the reader fill the whole ring (at the first delivery).
[[gnu::noinline]] void widenReadAhead(StreamSlot& slot) {
  slot.widenDue = false;
  slot.window.store(static_cast<std::uint32_t>(slot.blockCount));
  slot.workerBell.ring();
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
    if (!slot.worker.joinable()) {
      fillBlock(slot, slot.blocks[0]);
      takeBlock(slot, slot.blocks[0]);
      continue;
    }
    const std::uint32_t next = ++slot.current;
    slot.released.store(next);
    if (slot.filled.load() <= next) slot.workerBell.ring();
    slot.ownerBell.waitUntil([&slot, next] { return slot.filled.load() > next; },
                             kOwnerSpinRounds);
    takeBlock(slot, slot.blocks[next % slot.blockCount]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing

// Writes the disk form of bytes[0, size) into out; returns its size.
std::size_t encode(const unsigned char* bytes, std::size_t size, unsigned char* out) {
  const unsigned char* in = bytes;
  const unsigned char* const inEnd = bytes + size;
  unsigned char* const start = out;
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
  return static_cast<std::size_t>(out - start);
}

// The background writer: encodes and writes the handed blocks in order until
// stopped. After a failed write it drops blocks until the owner has reported it.
void writeBehind(StreamSlot* slot) {
  std::uint32_t next = slot->written.load();
  while (true) {
    slot->workerBell.pollUntil(
        [slot, next] { return slot->stopping.load() || slot->handed.load() != next; },
        kWorkerPoll);
    if (slot->stopping.load()) return;
    const HandedBlock& block = slot->handedBlocks[next % slot->handedCount];
    if (!slot->writeFailed.load()) {
      const std::size_t size = encode(block.bytes, block.size, slot->diskBuffer);
      if (!fileWrite(slot->file, slot->diskBuffer, size)) slot->writeFailed.store(true);
    }
    slot->written.store(++next);
    slot->ownerBell.ring();
  }
}

// Waits until the writer has finished every block handed to it.
void waitForWrites(StreamSlot& slot) {
  if (!slot.worker.joinable()) return;
  const std::uint32_t handed = slot.handed.load();
  slot.workerBell.ring();
  slot.ownerBell.waitUntil([&slot, handed] { return slot.written.load() == handed; },
                           kOwnerSpinRounds);
}

// Reports a failed write of the writer, once every block handed before it
// is known has been dropped too. False when there was one.
bool collectWriteFailure(StreamSlot& slot) {
  if (!slot.writeFailed.load()) return true;
  waitForWrites(slot);
  slot.writeFailed.store(false);
  reportFailure(Message::writeError);
  return false;
}

// Starts writing behind. Stays with writing in the caller when the memory or
// the thread cannot be had.
void startWriteBehind(StreamSlot& slot) {
  for (HandedBlock& block : slot.handedBlocks) {
    block.bytes = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
    if (block.bytes == nullptr) return;
  }
  slot.handedCount = kWriteBlocks;
  if (!startWorker(slot, writeBehind)) slot.handedCount = 0;
}

// Hands the pending bytes of a write stream to the writer, which brings them
// into disk form, and empties the buffer; waits only while every block is in
// flight. Without a writer they are encoded and written here.
// Returns false when an earlier write was found to have failed: then these
// bytes are dropped with it.
bool flush(StreamSlot& slot) {
  // The first full block starts the writer; a stream that never fills one
  // is written at its close, in the caller.
  if (slot.handed.load() == 0 && slot.pending == kStreamBlockSize) startWriteBehind(slot);
  if (!slot.worker.joinable()) {
    const std::size_t size = encode(slot.buffer, slot.pending, slot.diskBuffer);
    slot.pending = 0;
    slot.handed.store(slot.handed.load() + 1);
    slot.written.store(slot.handed.load());
    if (size == 0 || fileWrite(slot.file, slot.diskBuffer, size)) return true;
    reportFailure(Message::writeError);
    return false;
  }
  if (!collectWriteFailure(slot)) {
    slot.pending = 0;
    return false;
  }
  const std::uint32_t number = slot.handed.load();
  if (number - slot.written.load() >= slot.handedCount) slot.workerBell.ring();
  slot.ownerBell.waitUntil(
      [&slot, number] { return number - slot.written.load() < slot.handedCount; },
      kOwnerSpinRounds);
  HandedBlock& block = slot.handedBlocks[number % slot.handedCount];
  std::swap(block.bytes, slot.buffer);
  block.size = slot.pending;
  slot.pending = 0;
  slot.handed.store(number + 1);
  return true;
}

// Ends a write stream: writes the rest, waits for the writer, closes. The
// rest goes through the writer when there is one, so that every write of
// the file is made by one thread, in order.
void closeWriteStream(StreamSlot& slot) {
  bool written = true;
  if (slot.worker.joinable()) {
    if (slot.pending > 0) written = flush(slot);
    waitForWrites(slot);
    stopWorker(slot);
    written = written && collectWriteFailure(slot);
  } else if (slot.pending > 0) {
    written = flush(slot);
  }
  slot.pending = 0;
  // close can be the first report of a full disk; a failure reported
  // already is not reported again.
  if (!fileClose(slot.file) && written) reportFailure(Message::writeError);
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
  if (reading) {
    slot.blocks[0].buffer = static_cast<unsigned char*>(std::malloc(kReadAllocation));
    obtained = slot.blocks[0].buffer != nullptr;
  } else {
    slot.buffer = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
    slot.diskBuffer = static_cast<unsigned char*>(std::malloc(kDiskBufferSize));
    obtained = slot.buffer != nullptr && slot.diskBuffer != nullptr;
  }
  if (!obtained) {
    releaseBuffers(slot);
    consoleWrite(Message::mallocError);
    return -1;
  }

  slot.file = reading ? fileOpenRead(name) : fileOpenWrite(name);
  if (slot.file < 0) {
    releaseBuffers(slot);
    return -1;
  }
  slot.inUse = true;
  slot.blockCount = 1;
  slot.current = 0;
  slot.cursor = nullptr;
  slot.remaining = 0;
  slot.currentIsLast = false;
  slot.widenDue = false;
  slot.heldCarriageReturn = false;
  slot.released.store(0);
  slot.filled.store(0);
  slot.window.store(1);
  slot.pending = 0;
  slot.handedCount = 0;
  slot.handed.store(0);
  slot.written.store(0);
  slot.writeFailed.store(false);
  if (reading) {
    slot.direction = Direction::read;
    readFirstBlock(slot);
  } else {
    slot.direction = Direction::write;
  }
  return handle;
}

void streamClose(StreamHandle stream) {
  if (stream < 0 || stream >= kStreamSlots || !slots[stream].inUse) return;
  StreamSlot& slot = slots[stream];
  if (slot.direction == Direction::write) {
    closeWriteStream(slot);
  } else {
    stopWorker(slot);
    fileClose(slot.file);
  }
  releaseBuffers(slot);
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

long streamGetLineInPlace(unsigned char* scratch, std::size_t size, StreamHandle stream,
                          unsigned char** line) {
  StreamSlot* slot = readSlot(stream);
  if (slot != nullptr && size >= 2 && slot->remaining > 0) {
    // A line that ends in the block within size - 1 bytes is lent as it
    // lies; nothing is written into the block. Its end is known from the
    // read, or else searched for.
    unsigned char* from = slot->cursor;
    const auto at = static_cast<std::size_t>(from - slot->blockBegin);
    while (slot->nextLineEnd < slot->lineEndCount && slot->lineEnds[slot->nextLineEnd] < at) {
      ++slot->nextLineEnd;
    }
    std::size_t length = 0;
    if (slot->nextLineEnd < slot->lineEndCount) {
      length = slot->lineEnds[slot->nextLineEnd] - at + 1;
    } else if (!slot->lineEndsComplete) {
      const std::size_t window = std::min(size - 1, slot->remaining);
      if (const auto* lf = static_cast<unsigned char*>(std::memchr(from, kLineFeed, window))) {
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

void streamWaitWritten(StreamHandle stream) {
  StreamSlot* slot = openSlot(stream, Direction::write);
  if (slot != nullptr) waitForWrites(*slot);
}

bool streamFailed() { return failed; }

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
    stopWorker(slot);
    fileClose(slot.file);
    releaseBuffers(slot);
  }
  failed = false;
}
