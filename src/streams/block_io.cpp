#include "streams/block_io.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace {

// A read block has one byte in front of the 60000 read, for a CR held back
// from the block before.
constexpr std::size_t kReadBufferSize = kStreamBlockSize + 1;
// Behind the bytes of a read block lie the places of its first line feeds,
// found when the block is read, so that a line is handed out without a
// search.
constexpr std::size_t kLineEndsAt = (kReadBufferSize + 63) / 64 * 64;
constexpr std::size_t kReadAllocation = kLineEndsAt + kLineEndCapacity * sizeof(std::uint16_t);
// The disk form of a full buffer (every byte a line feed doubles it) behind
// the bytes carried from the flushes before, fewer than kWriteAlignment.
constexpr std::size_t kDiskBufferSize = kWriteAlignment + 2 * kStreamBlockSize;
// Rounds the owner of a stream checks again before it sleeps, when it waits
// for its thread: that is usually a few microseconds from done, and a sleep
// costs two system calls. The threads themselves wait for the owner's next
// block, which is far off, and sleep at once.
constexpr int kOwnerSpinRounds = 200;
// How often a sleeping thread looks for work of its own accord. The owner
// wakes it only when it must wait for it (or stops it): a wake-up from the
// owner costs the owner a system call and the other processor an interrupt.
// An owner that converts takes 60-80 microseconds per block, and a sleep of
// the poll's length lasts up to 50 microseconds longer (the system's timer
// slack): a thread that looked every 100 microseconds fell behind it now
// and then, and each time the owner waited. Every 20 microseconds the
// thread keeps ahead: the benchmark's log converts in 10-25 % less time
// (AVX-512 on 4 and 2 processors, AVX2 on 4), with no more processor time.
constexpr std::chrono::microseconds kWorkerPoll{20};
// With four processors or more, every thread of a run (the converting, line,
// reading and writing threads) has one of its own, and a thread that has
// kept its owner waiting checks for work for about half a millisecond
// before it sleeps, for its next kSpinningBlocks blocks, as the converting
// and line threads do in their waits: the owner hands it the next block within tens
// of microseconds, and a sleep's wake-up comes later than its poll (on a
// virtual machine a sleeping processor is woken by its host, much later
// when the host is busy). A thread that keeps ahead of its owner sleeps at
// once: its spins would only take a processor that the host, or the other
// half of a core, could give to the threads that work. On the benchmark's
// log on 4 processors the AVX-512 path's reader kept the line thread
// waiting at 150-550 of its 3333 blocks and now at 10-25, while the
// portable path's reader and writer, which keep ahead, still sleep. With
// fewer processors the reading and writing threads share one, and one that
// spins would keep it from the other.
constexpr int kProcessorsForSpinning = 4;
constexpr int kSpinningBlocks = 256;

// The rounds the worker checks for work before it sleeps while it waits for
// its next block.
int roundsBeforeSleep(Worker& worker) {
  const std::uint32_t waits = worker.ownerWaits.load(std::memory_order_relaxed);
  if (waits != worker.ownerWaitsSeen) {
    worker.ownerWaitsSeen = waits;
    worker.spinningBlocks = kSpinningBlocks;
  }
  if (worker.spinningBlocks == 0) return 0;
  --worker.spinningBlocks;
  return worker.spinRounds;
}

// The worker's thread: runs each job it is given, then parks until the
// next one or the end of the program. A parked thread sleeps until it is
// rung; it polls only inside a job.
void serveJobs(Worker* worker) {
  while (true) {
    worker->workerBell.waitUntil(
        [worker] { return worker->busy.load() || worker->exiting.load(); }, 0);
    if (!worker->busy.load()) return;
    worker->job(worker->side);
    worker->busy.store(false);
    worker->ownerBell.ring();
  }
}

// Processors the process needs for a thread beside the caller's to pay: on
// one, the two take turns on it, and every hand-over between them costs a
// switch. Measured on the benchmark's log with all of a run on one
// processor: 15-30 % less time without the reader and writer threads than
// with them, on every path of the byte loops.
constexpr int kProcessorsForWorker = 2;

bool workerPays() { return usableProcessors() >= kProcessorsForWorker; }

// Gives body(side) to the worker's thread, which is started the first time
// with every signal blocked there, so that signals and their handlers stay
// with the program's own thread. Returns false when no thread can be had.
bool startWorker(Worker& worker, void (*body)(void*), void* side) {
  if (!worker.thread.joinable()) {
    worker.exiting.store(false);
    const SignalMask previous = blockSignalsInThisThread();
    bool started = true;
    try {
      worker.thread = std::thread(serveJobs, &worker);
    } catch (const std::system_error&) {
      started = false;
    }
    restoreSignals(previous);
    if (!started) return false;
  }
  worker.job = body;
  worker.side = side;
  worker.spinRounds = usableProcessors() >= kProcessorsForSpinning ? kLongSpinRounds : 0;
  worker.stopping.store(false);
  worker.attached = true;
  worker.busy.store(true);
  worker.workerBell.ring();
  return true;
}

// Ends the worker's job for the current stream and waits until it has
// ended; the thread stays for the next stream. A writer drops what it has
// not begun to write: callers wait for the writes first.
void stopWorker(Worker& worker) {
  if (!worker.attached) return;
  worker.attached = false;
  // A job that has ended on its own (a reader past the last block) needs
  // no stop, and its thread sleeps on.
  if (!worker.busy.load()) return;
  worker.stopping.store(true);
  worker.workerBell.ring();
  worker.ownerBell.waitUntil([&worker] { return !worker.busy.load(); }, kOwnerSpinRounds);
}

// ---------------------------------------------------------------------------
// Reading

// Obtains the memory of a block, unless it still has that of an earlier
// stream.
bool allocateReadBlock(ReadBlock& block) {
  if (block.buffer != nullptr) return true;
  block.buffer = static_cast<unsigned char*>(std::malloc(kReadAllocation));
  if (block.buffer == nullptr) return false;
  block.lineEnds.offsets = reinterpret_cast<std::uint16_t*>(block.buffer + kLineEndsAt);
  return true;
}

// Starts decoding a file in encoding: its first block, read into first,
// moves to the undecoded bytes. False when the memory or a decoder cannot
// be had.
bool startDecoding(ReadAhead& reader, InputEncoding encoding, const unsigned char* first,
                   std::size_t size) {
  if (reader.undecoded == nullptr) {
    reader.undecoded = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
    if (reader.undecoded == nullptr) return false;
  }
  reader.decoder = inputDecoderOpen(encoding);
  if (reader.decoder < 0) return false;
  std::memcpy(reader.undecoded, first, size);
  reader.undecodedAt = 0;
  reader.undecodedLength = size;
  reader.fileEnded = size < kStreamBlockSize;
  reader.fileFailed = false;
  return true;
}

// Reads and decodes the file's bytes into to (kStreamBlockSize bytes of
// Shift-JIS at most) until it is full or the file or its text ends. Returns
// the bytes stored, or -1 when there were none since a read failed.
long readDecoded(ReadAhead& reader, ReadBlock& block, unsigned char* to,
                 FileWaitHook whileWaiting) {
  const long replacedBefore = inputDecoderReplaced(reader.decoder);
  std::size_t stored = 0;
  while (kStreamBlockSize - stored >= kInputDecodeMinRoom) {
    if (reader.undecodedLength == 0 && !reader.fileEnded) {
      const long got = fileRead(reader.file, reader.undecoded, kStreamBlockSize, whileWaiting);
      reader.fileFailed = got < 0;
      reader.fileEnded = got < static_cast<long>(kStreamBlockSize);
      reader.undecodedAt = 0;
      reader.undecodedLength = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    std::size_t used = 0;
    stored += inputDecode(reader.decoder, reader.undecoded + reader.undecodedAt,
                          reader.undecodedLength, reader.fileEnded, to + stored,
                          kStreamBlockSize - stored, &used);
    reader.undecodedAt += used;
    reader.undecodedLength -= used;
    // The room is full, the file has ended, or its text ended with 0x1A.
    if (reader.undecodedLength > 0 || reader.fileEnded) break;
    if (stored > 0 && to[stored - 1] == kEndOfFile) break;
  }
  block.replaced = inputDecoderReplaced(reader.decoder) - replacedBefore;
  if (stored == 0 && reader.fileFailed) return -1;
  return static_cast<long>(stored);
}

// Reads the next block of bytes of the file into to, as Shift-JIS: the
// first block decides what the file is; a Shift-JIS file is read as it is,
// one in UTF-8 or UTF-16 decoded. Returns what fileRead returns.
long readText(ReadAhead& reader, ReadBlock& block, unsigned char* to, FileWaitHook whileWaiting) {
  block.replaced = 0;
  if (reader.decoder >= 0) return readDecoded(reader, block, to, whileWaiting);
  const long got = fileRead(reader.file, to, kStreamBlockSize, whileWaiting);
  if (!reader.encodingDue || got < 0) return got;
  reader.encodingDue = false;
  const auto size = static_cast<std::size_t>(got);
  InputEncoding encoding = InputEncoding::shiftJis;
  if (reader.encoding == StreamInputEncoding::utf8) encoding = InputEncoding::utf8;
  if (reader.encoding == StreamInputEncoding::detect) encoding = detectInputEncoding(to, size);
  if (encoding == InputEncoding::shiftJis) return got;
  // Without the means to decode it the file cannot be read as what it is.
  if (!startDecoding(reader, encoding, to, size)) return -1;
  return readDecoded(reader, block, to, whileWaiting);
}

// Reads the next block of the file into block and brings it into memory
// form, the CR held back from the block before in front of it. whileWaiting,
// when given, is called while the file makes the read wait. This work is
// done by the reader thread when there is one, well before the lines are
// asked for. May leave nothing to deliver (a block that is one held-back CR).
void fillBlock(ReadAhead& reader, ReadBlock& block, FileWaitHook whileWaiting = nullptr) {
  unsigned char* const readAt = block.buffer + 1;
  unsigned char* begin = readAt;
  if (reader.heldCarriageReturn) *--begin = kCarriageReturn;
  const long got = readText(reader, block, readAt, whileWaiting);
  block.failed = got < 0;
  const std::size_t size =
      static_cast<std::size_t>(readAt - begin) + static_cast<std::size_t>(got > 0 ? got : 0);
  const MemoryFormBlock form = toMemoryForm(begin, size, got <= 0, block.lineEnds);
  block.begin = begin;
  block.length = form.length;
  block.last = form.last;
  reader.heldCarriageReturn = form.heldCarriageReturn;
}

// The reader thread: fills the blocks of the ring in file order, from the
// one after the owner's first, while the owner has given them back, until
// the last block or a stop. Every read after the first is made here, and
// the first before the thread is given its job, so they keep their order in
// any trace.
void readAhead(void* side) {
  auto* reader = static_cast<ReadAhead*>(side);
  Worker& worker = reader->worker;
  std::uint32_t next = reader->filled.load();
  while (true) {
    worker.workerBell.pollUntil(
        [reader, next] {
          return reader->worker.stopping.load() ||
                 next - reader->released.load() < reader->blockCount;
        },
        kWorkerPoll, roundsBeforeSleep(worker));
    if (worker.stopping.load()) return;
    ReadBlock& block = reader->blocks[next % reader->blockCount];
    fillBlock(*reader, block);
    reader->filled.store(++next);
    worker.ownerBell.ring();
    if (block.last) return;
  }
}

// ---------------------------------------------------------------------------
// Writing

// Encodes size memory-form bytes into disk form behind the bytes carried
// from the flushes before, and writes them up to the file's last
// kWriteAlignment boundary, or all of them when last; the rest is carried
// to the next call. False when the write failed.
bool writeDiskForm(WriteBehind& writer, const unsigned char* bytes, std::size_t size, bool last) {
  const std::size_t total = writer.carried + toDiskForm(bytes, size, writer.diskBuffer + writer.carried);
  const std::uint64_t boundary = (writer.onDisk + total) / kWriteAlignment * kWriteAlignment;
  std::size_t put = 0;
  if (last) {
    put = total;
  } else if (boundary > writer.onDisk) {
    put = static_cast<std::size_t>(boundary - writer.onDisk);
  }
  if (put != 0 && !fileWrite(writer.file, writer.diskBuffer, put)) return false;
  writer.onDisk += put;
  writer.carried = total - put;
  if (put != 0) std::memmove(writer.diskBuffer, writer.diskBuffer + put, writer.carried);
  return true;
}

// The writer thread: encodes and writes the handed blocks in order until
// stopped. After a failed write it drops every block handed after it.
void writeBehind(void* side) {
  auto* writer = static_cast<WriteBehind*>(side);
  Worker& worker = writer->worker;
  std::uint32_t next = writer->written.load();
  while (true) {
    worker.workerBell.pollUntil(
        [writer, next] {
          return writer->worker.stopping.load() || writer->handed.load() != next;
        },
        kWorkerPoll, roundsBeforeSleep(worker));
    if (worker.stopping.load()) return;
    const HandedBlock& block = writer->handedBlocks[next % writer->handedCount];
    if (!writer->writeFailed.load() && !writeDiskForm(*writer, block.bytes, block.size, block.last)) {
      writer->writeFailed.store(true);
    }
    writer->written.store(++next);
    worker.ownerBell.ring();
  }
}

// Collects a failed write of the writer, once every block handed before it
// is known has been dropped too. False when there was one.
bool collectWriteFailure(WriteBehind& writer) {
  if (!writer.writeFailed.load()) return true;
  writeBehindWait(writer);
  return false;
}

// Starts the writer thread. Stays with writing in the caller when the
// process may use one processor only, or when the memory or the thread
// cannot be had.
void startWriter(WriteBehind& writer) {
  if (!workerPays()) return;
  for (HandedBlock& block : writer.handedBlocks) {
    if (block.bytes == nullptr) block.bytes = static_cast<unsigned char*>(std::malloc(kStreamBlockSize));
    if (block.bytes == nullptr) return;
  }
  writer.handedCount = kWriteBlocks;
  if (!startWorker(writer.worker, writeBehind, &writer)) writer.handedCount = 0;
}

}  // namespace

Worker::~Worker() { workerEndThread(*this); }

void workerEndThread(Worker& worker) {
  stopWorker(worker);
  if (!worker.thread.joinable()) return;
  worker.exiting.store(true);
  worker.workerBell.ring();
  worker.thread.join();
}

bool readAheadReserve(ReadAhead& reader) { return allocateReadBlock(reader.blocks[0]); }

const ReadBlock& readAheadStart(ReadAhead& reader, FileHandle file, StreamInputEncoding encoding) {
  reader.file = file;
  reader.encoding = encoding;
  reader.encodingDue = true;
  reader.blockCount = 1;
  reader.aheadDue = false;
  reader.current = 0;
  reader.heldCarriageReturn = false;
  reader.released.store(0);
  reader.filled.store(1);
  // The first block is read here: the caller needs it at once, and a
  // thread would only add the hand-over. A file that fits in it gains
  // nothing from a thread either: the read after it finds the end.
  fillBlock(reader, reader.blocks[0]);
  if (!reader.blocks[0].last && regularFileSize(file) > static_cast<long long>(kStreamBlockSize) &&
      workerPays()) {
    bool obtained = true;
    for (std::size_t i = 1; i < kReadBlocks && obtained; ++i) {
      obtained = allocateReadBlock(reader.blocks[i]);
    }
    if (obtained) {
      reader.blockCount = kReadBlocks;
      reader.aheadDue = true;
    }
  }
  return reader.blocks[0];
}

bool readAheadThreaded(const ReadAhead& reader) { return reader.aheadDue; }

void readAheadWiden(ReadAhead& reader) {
  if (!reader.aheadDue) return;
  reader.aheadDue = false;
  // Without a thread the rest is read here, block by block.
  if (!startWorker(reader.worker, readAhead, &reader)) reader.blockCount = 1;
}

const ReadBlock& readAheadNext(ReadAhead& reader, FileWaitHook whileWaiting) {
  readAheadWiden(reader);
  if (!reader.worker.attached) {
    fillBlock(reader, reader.blocks[0], whileWaiting);
    return reader.blocks[0];
  }
  const std::uint32_t next = ++reader.current;
  reader.released.store(next);
  if (reader.filled.load() <= next) {
    reader.worker.ownerWaits.fetch_add(1, std::memory_order_relaxed);
    reader.worker.workerBell.ring();
  }
  reader.worker.ownerBell.waitUntil([&reader, next] { return reader.filled.load() > next; },
                                    kOwnerSpinRounds);
  return reader.blocks[next % reader.blockCount];
}

void readAheadEnd(ReadAhead& reader) {
  stopWorker(reader.worker);
  inputDecoderClose(reader.decoder);
  reader.decoder = -1;
}

void readAheadFree(ReadAhead& reader) {
  std::free(reader.undecoded);
  reader.undecoded = nullptr;
  for (ReadBlock& block : reader.blocks) {
    std::free(block.buffer);
    block.buffer = nullptr;
  }
}

bool writeBehindReserve(WriteBehind& writer) {
  if (writer.diskBuffer == nullptr) {
    writer.diskBuffer = static_cast<unsigned char*>(std::malloc(kDiskBufferSize));
  }
  return writer.diskBuffer != nullptr;
}

void writeBehindStart(WriteBehind& writer, FileHandle file) {
  writer.file = file;
  writer.handedCount = 0;
  writer.handed.store(0);
  writer.written.store(0);
  writer.writeFailed.store(false);
  writer.onDisk = 0;
  writer.carried = 0;
}

namespace {

// Writes the size bytes of buffer as writeBehindFlush says; last: they
// close the stream, and the bytes carried from the flushes before are
// written with them.
bool handOver(WriteBehind& writer, unsigned char*& buffer, std::size_t size, bool last) {
  // The first full block starts the writer; a stream that never fills one
  // is written at its close, in the caller.
  if (writer.handed.load() == 0 && size == kStreamBlockSize && !last) startWriter(writer);
  if (!writer.worker.attached) {
    if (writer.writeFailed.load()) return false;
    writer.handed.store(writer.handed.load() + 1);
    writer.written.store(writer.handed.load());
    if (writeDiskForm(writer, buffer, size, last)) return true;
    writer.writeFailed.store(true);
    return false;
  }
  if (!collectWriteFailure(writer)) return false;
  const std::uint32_t number = writer.handed.load();
  if (number - writer.written.load() >= writer.handedCount) {
    writer.worker.ownerWaits.fetch_add(1, std::memory_order_relaxed);
    writer.worker.workerBell.ring();
  }
  writer.worker.ownerBell.waitUntil(
      [&writer, number] { return number - writer.written.load() < writer.handedCount; },
      kOwnerSpinRounds);
  HandedBlock& block = writer.handedBlocks[number % writer.handedCount];
  std::swap(block.bytes, buffer);
  block.size = size;
  block.last = last;
  writer.handed.store(number + 1);
  return true;
}

}  // namespace

bool writeBehindFlush(WriteBehind& writer, unsigned char*& buffer, std::size_t size) {
  return handOver(writer, buffer, size, false);
}

void writeBehindWait(WriteBehind& writer) {
  if (!writer.worker.attached) return;
  const std::uint32_t handed = writer.handed.load();
  writer.worker.workerBell.ring();
  writer.worker.ownerBell.waitUntil([&writer, handed] { return writer.written.load() == handed; },
                                    kOwnerSpinRounds);
}

void writeBehindDrain(WriteBehind& writer) {
  writeBehindWait(writer);
  // The writer, when there is one, has finished: its bytes are the owner's.
  // No bytes more, written as the last: the carried ones alone.
  if (!writer.writeFailed.load() && !writeDiskForm(writer, writer.diskBuffer, 0, true)) {
    writer.writeFailed.store(true);
  }
}

bool writeBehindFinish(WriteBehind& writer, unsigned char*& buffer, std::size_t size) {
  const bool written = handOver(writer, buffer, size, true);
  if (!writer.worker.attached) return written;
  writeBehindWait(writer);
  stopWorker(writer.worker);
  return written && collectWriteFailure(writer);
}

void writeBehindEnd(WriteBehind& writer) { stopWorker(writer.worker); }

void writeBehindFree(WriteBehind& writer) {
  for (HandedBlock& block : writer.handedBlocks) {
    std::free(block.bytes);
    block.bytes = nullptr;
  }
  std::free(writer.diskBuffer);
  writer.diskBuffer = nullptr;
}
