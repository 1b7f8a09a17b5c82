// The block I/O of the stream layer: a read stream's file read a block at a
// time and brought into memory form, ahead of the caller on a thread of its
// own for a regular file; a write stream's full buffers brought into disk
// form and written behind the caller on a thread of its own. Inside the
// stream module (its interface is streams/stream.h); it prints nothing, and
// the stream table decides what a failure means.
//
// The threads block every signal, so that signals and their handlers stay
// with the program's own thread. Each side has one owner thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/doorbell.h"
#include "streams/stream.h"
#include "streams/text_form.h"

// The background thread of one side of a stream slot, and the bells through
// which it and the owner wait for each other. The thread is started by the
// first stream of this side that needs it and then kept, parked, for the
// streams opened in the slot after it: a stream's work is a job the thread
// runs, and starting a thread costs more than reading a small file.
struct Worker {
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Ends the thread when the program ends, since a running std::thread
  // destroyed at exit ends the program abnormally.
  ~Worker();

  std::thread thread;
  // The job and what it works on; written by the owner while no job runs.
  void (*job)(void* side) = nullptr;
  void* side = nullptr;
  // The owner's: the current stream has the thread's work (its job may
  // have ended on its own).
  bool attached = false;
  // Rounds the thread checks for work before a sleep of its job's polls,
  // for a while after it has kept the owner waiting (see roundsBeforeSleep
  // in block_io.cpp); set by the owner with the job.
  int spinRounds = 0;
  // Times the owner found the thread's work not done and had to wait.
  std::atomic<std::uint32_t> ownerWaits{0};
  // The thread's: ownerWaits when it last looked, and the blocks for which
  // it still checks before it sleeps.
  std::uint32_t ownerWaitsSeen = 0;
  int spinningBlocks = 0;
  std::atomic<bool> busy{false};      // a job is given and has not ended
  std::atomic<bool> stopping{false};  // the job is to end at once
  std::atomic<bool> exiting{false};   // the thread is to end
  Doorbell workerBell;  // the thread waits here for the owner
  Doorbell ownerBell;   // the owner waits here for the thread
};

// Ends the worker's job, if any, and its thread; the next job starts a new
// one. For the end of the program and for tests.
void workerEndThread(Worker& worker);

// Blocks of a read stream that reads ahead: the one being delivered and the
// ones the reader thread reads meanwhile.
inline constexpr std::size_t kReadBlocks = 4;

// One block of a read stream in memory form (see toMemoryForm).
struct ReadBlock {
  unsigned char* buffer = nullptr;  // the block's memory, with its line ends behind the bytes
  unsigned char* begin = nullptr;   // the first byte to deliver
  std::size_t length = 0;           // bytes to deliver from begin
  bool last = false;                // nothing follows: end of file, 0x1A or a read error
  bool failed = false;              // the read of this block failed
  long replaced = 0;                // characters of a UTF file that became 〓 here
  LineEnds lineEnds;                // the line feeds' offsets from begin
};

// The reading side of a stream. The blocks form a ring: block number n lies
// in blocks[n % blockCount]; without a reader thread there is one.
struct ReadAhead {
  FileHandle file = -1;
  ReadBlock blocks[kReadBlocks];
  std::size_t blockCount = 1;
  // The number of the block being delivered.
  std::uint32_t current = 0;
  // Kept by whoever reads the file (the thread while it runs): the last
  // byte of the previous block was a CR, held back until the next block
  // shows whether a LF follows it.
  bool heldCarriageReturn = false;
  // What the file is taken to be, decided by its first block (see
  // streamSetInputEncoding); kept by whoever reads the file.
  StreamInputEncoding encoding = StreamInputEncoding::detect;
  bool encodingDue = true;
  // A file in UTF-8 or UTF-16: its decoder into Shift-JIS, and the bytes
  // read from it (kStreamBlockSize) not yet decoded; the file has ended
  // (or failed) when no more are to be read.
  InputDecoder decoder = -1;
  unsigned char* undecoded = nullptr;
  std::size_t undecodedAt = 0;
  std::size_t undecodedLength = 0;
  bool fileEnded = false;
  bool fileFailed = false;
  // The reader thread is yet to be given the blocks after the first: at
  // the first delivery.
  bool aheadDue = false;
  // Blocks read so far (advanced by the reader, read by the owner).
  std::atomic<std::uint32_t> filled{0};
  // Blocks delivered and given back for reading (advanced by the owner).
  std::atomic<std::uint32_t> released{0};
  Worker worker;
};

// Obtains the memory of the first block, unless an earlier stream left it.
// False when it cannot be had.
bool readAheadReserve(ReadAhead& reader);

// Starts reading file, taken to be in encoding, and returns its first
// block, read here. A regular file of more than one block gets a reader
// thread at the first delivery (readAheadWiden), which reads the blocks
// after it into the ring. Other files (pipes, terminals), whose reads may
// wait for ever, are read in the caller when their data is needed; so is a
// regular file of one block or less (a thread would only add its start),
// any file when the process may use one processor only (the thread would
// take turns with the caller on it), and one whose memory or thread for
// reading ahead cannot be had.
const ReadBlock& readAheadStart(ReadAhead& reader, FileHandle file, StreamInputEncoding encoding);

// True when a reader thread is to read ahead from the first delivery.
bool readAheadThreaded(const ReadAhead& reader);

// Gives the blocks after the first to the reader thread (at the first
// delivery); reads nothing when that is done or not to be done.
void readAheadWiden(ReadAhead& reader);

// Gives back the block being delivered and returns the next one, waiting
// for it to be read; only while the current block is not the last. A file
// read here, in the caller, calls whileWaiting (when given) while it makes
// the read wait.
const ReadBlock& readAheadNext(ReadAhead& reader, FileWaitHook whileWaiting);

// Ends the reader thread's work for this stream and reads nothing more. The
// blocks' memory is kept for the next read stream of the slot.
void readAheadEnd(ReadAhead& reader);

// Frees the memory of the blocks (after readAheadEnd).
void readAheadFree(ReadAhead& reader);

// Flushes of a write stream that may be in the writer thread's hands at
// once, each a memory-form buffer that the writer encodes and writes.
inline constexpr std::size_t kWriteBlocks = 3;

// The file is written in pieces that end at multiples of this many bytes
// (but for the last): the system then keeps the file's cached pages in
// groups of that size and spends less on each, where pieces of a flush's
// size (60000 bytes and its line feeds' CRs) would end inside such groups.
// Measured with the benchmark's 200 MB log in ZAU mode: 35-40 % less system
// time for the writes, and on 2 processors, where the writes share the
// processors with the conversion, about 10 % less time for the run.
inline constexpr std::size_t kWriteAlignment = 65536;

// The memory-form bytes of one flush of a write stream, handed to the writer.
struct HandedBlock {
  unsigned char* bytes = nullptr;  // kStreamBlockSize bytes
  std::size_t size = 0;
  bool last = false;  // the stream's close: everything carried is written too
};

// The writing side of a stream.
struct WriteBehind {
  FileHandle file = -1;
  // Where a flush is encoded into disk form, behind the bytes carried from
  // the flushes before: by the owner without a writer thread, else by the
  // writer (kWriteAlignment + 2 * kStreamBlockSize bytes).
  unsigned char* diskBuffer = nullptr;
  // With a writer thread: the flushes in its hands. A flush swaps the
  // buffer being filled with the free one of its block.
  HandedBlock handedBlocks[kWriteBlocks];
  std::size_t handedCount = 0;
  // Flushes handed to the writer and flushes it has finished with; the
  // block of flush n lies in handedBlocks[n % handedCount].
  std::atomic<std::uint32_t> handed{0};
  std::atomic<std::uint32_t> written{0};
  // Set at the first failed write and kept: every block handed after it
  // is dropped, so that the file ends where the failure happened.
  std::atomic<bool> writeFailed{false};
  // Bytes of the file written so far, and the disk-form bytes at the front
  // of diskBuffer that are not yet: the file is written up to its last
  // 64 KiB boundary at each flush (see kWriteAlignment), the rest with the
  // next flush or the close. Kept by whoever writes: the writer thread, or
  // the owner without one or once the writer has finished.
  std::uint64_t onDisk = 0;
  std::size_t carried = 0;
  Worker worker;
};

// Obtains the memory for encoding, unless an earlier stream left it. False
// when it cannot be had.
bool writeBehindReserve(WriteBehind& writer);

// Starts writing to file; nothing is written before the first flush.
void writeBehindStart(WriteBehind& writer, FileHandle file);

// Writes the size memory-form bytes of buffer (kStreamBlockSize bytes of memory)
// in disk form, behind the bytes carried from the flushes before and up to
// the file's last kWriteAlignment boundary; the rest is carried to the next
// flush or the close. The first full block starts the writer thread, which
// writes every later flush; then buffer is swapped for a free block of
// the writer's, and the call waits only while every block is in flight.
// A stream that never fills a block is written here, in the caller, and so
// is every stream while the process may use one processor only.
// Returns false when a write has failed, an earlier one in the writer or
// this one in the caller; the bytes are dropped then, as are those of every
// later call: once a write has failed, nothing more is written.
bool writeBehindFlush(WriteBehind& writer, unsigned char*& buffer, std::size_t size);

// Waits until the writer has finished every block handed to it (written
// or dropped). Without a writer: nothing to wait for.
void writeBehindWait(WriteBehind& writer);

// Waits as writeBehindWait does, then writes the bytes carried for the next
// flush too, so that everything flushed so far is in the file. For tests;
// a run writes them with its next flush or at the close.
void writeBehindDrain(WriteBehind& writer);

// Writes the last size bytes of buffer (none when size is 0) after every
// block handed before, with the bytes carried, waits for the writer and
// ends it. The rest goes through the writer when there is one, so that
// every write of the file is made by one thread, in order. Returns false
// when any write has failed.
bool writeBehindFinish(WriteBehind& writer, unsigned char*& buffer, std::size_t size);

// Ends the writer thread's work for this stream, dropping what it has not
// begun to write. The memory is kept for the next write stream of the slot.
void writeBehindEnd(WriteBehind& writer);

// Frees the memory (after writeBehindEnd).
void writeBehindFree(WriteBehind& writer);
