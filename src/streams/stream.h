// The buffered stream table: ten streams, each with one 60000-byte buffer,
// through which every file of a run is read and written in the text-file form.
//
// Text-file form: a line feed in memory is CR LF on disk. On reading, CR LF
// arrives as a line feed, a lone CR as itself, and the first 0x1A ends the
// data. Every count here (blocks, pending bytes, line sizes) is in memory form.
//
// Failures are remembered: the first read or write error prints one message
// ("kelbra:read error\n" or "kelbra:write error\n") and sets a flag that
// callers test once, where they decide, with streamFailed.
//
// File access overlaps the caller's work. A regular file of more than one block is read ahead by a
// background thread, four blocks at most, which also brings each block into
// memory form and notes where its lines end; a read error is reported when
// the data reaches the block that failed. A write stream hands each full
// buffer to a background thread, which brings it into disk form and writes
// it, and goes on; a failed write is reported by the next flush or by the
// close, which drop their own bytes with it. A write stream's failure is
// sticky: once a write has failed, nothing more is put or written, and the
// file ends where the failure happened. The threads block every signal;
// streamClose ends a stream's work on its thread, which stays parked for the
// next stream of its slot and ends with the program. Every stream must be
// closed before the program ends. The table itself belongs to one thread,
// with one exception: while that thread neither opens nor closes a stream,
// one other thread may read a stream for which streamReadsAhead holds, with
// no wait hook set; its read failure is reported from there.
#pragma once

#include <cstddef>
#include <string_view>

// Index 0 to 9 of an open stream; -1 means no stream.
using StreamHandle = int;

inline constexpr int kStreamSlots = 10;
inline constexpr std::size_t kStreamBlockSize = 60000;

// Returned by streamGetChar at the end of the data; no byte can equal it.
inline constexpr int kStreamEnd = -1;

// Opens name with mode "rt" (read; the first block is read at once) or "wt"
// (write; creates or empties the file) in the lowest free slot. Returns the
// handle, or -1: with "kelbra:malloc error\n" printed when no slot or buffer
// is left, silently when the file cannot be opened.
StreamHandle streamOpen(const char* name, const char* mode);

// Writes out what a write stream holds, after every write handed to the
// background, closes the file and frees the slot; ends the stream's work on
// its thread.
// A failed write or close counts as a write error. -1 or a free slot: no-op.
void streamClose(StreamHandle stream);

// streamClose on every open slot, in index order.
void streamCloseAll();

// The next byte (0 to 255) of a read stream, or kStreamEnd.
int streamGetChar(StreamHandle stream);

// Reads the next line of a read stream into dest (size bytes, at least 1):
// at most size - 1 bytes and a terminating zero; the line feed is kept when it
// fits, the rest of a longer line comes with the next call. Returns the
// number of bytes stored (zero bytes inside the line count as data), or -1 at
// the end of the data (nothing stored before it). Size 1 stores only the zero.
long streamGetLine(unsigned char* dest, std::size_t size, StreamHandle stream);

// The next line of a read stream as streamGetLine(scratch, size, stream)
// would store it, without the copy where it can: when the whole line lies in
// the stream's block, *line points at it there, and the byte after it is
// not a terminator but whatever follows in the block; else the line is
// stored in scratch (size bytes, terminated) and *line is scratch. Either way
// the line is read-only and stays valid until the next call on this stream.
// Returns what streamGetLine returns.
long streamGetLineInPlace(unsigned char* scratch, std::size_t size, StreamHandle stream,
                          const unsigned char** line);

// A line lent where it lies in a read stream's block.
struct LentLine {
  const unsigned char* bytes;
  std::size_t length;
};

// The next lines of a read stream, up to `most`, that streamGetLineInPlace
// with a scratch of size bytes would lend where they lie in the stream's
// block without a search: the same lines, in one call. Returns how many (0
// when the next line needs streamGetLineInPlace: it crosses the block's end,
// is too long, or the data has ended). The lines are read-only and stay valid
// until the next call on this stream.
std::size_t streamLendLines(StreamHandle stream, std::size_t size, LentLine* lines,
                            std::size_t most);

// Appends one byte to a write stream; the buffer is handed to the file exactly
// when the 60000th byte since the last flush is put (and written behind the
// caller). Returns the byte's value, or -1 when that flush found an earlier
// write failed (then the flushed bytes are dropped too) and at every call
// after that, which puts nothing.
int streamPutChar(int byte, StreamHandle stream);

// Appends bytes to a write stream, flushing at every 60000th byte as
// streamPutChar does. Returns 0, or -1 at the first failed flush (the rest of
// the bytes is not appended) and at every call after that.
int streamPutString(std::string_view bytes, StreamHandle stream);

// What the read streams opened from now on take their files' text to be:
// what each file's first block shows (the default), or every file Shift-JIS
// or every file UTF-8. A file in UTF-8 or UTF-16 is converted to Shift-JIS as
// it is read, before the text-file form, so that every count here is in
// Shift-JIS bytes; a Shift-JIS file is read byte for byte.
enum class StreamInputEncoding { detect, shiftJis, utf8 };
void streamSetInputEncoding(StreamInputEncoding encoding);

// Characters of UTF-8 or UTF-16 files that had no Shift-JIS form or were
// invalid and became 〓 (0x81 0xAC), in the blocks delivered in this run.
long streamReplacedCharacters();

// Called every few milliseconds while a read stream waits in the caller for
// its pipe or terminal to give data (a regular file never makes it wait), so
// that the caller sees its keyboard meanwhile; nullptr: none. It may end the
// process.
using StreamWaitHook = void (*)();
void streamSetWaitHook(StreamWaitHook hook);

// True once any read or write of any stream has failed in this run.
bool streamFailed();

// True when stream is read from a regular file of more than one block, ahead
// of the caller by a thread of its own: its reads never wait for the outside
// world (a pipe or a terminal), and the wait hook is never called.
bool streamReadsAhead(StreamHandle stream);

// True once a flush of this write stream has failed: nothing more is put.
bool streamWriteFailed(StreamHandle stream);

// The file of an open stream, or -1 for -1 or a free slot.
int streamFile(StreamHandle stream);

// The last byte put into a write stream since its last flush, or 0.
int streamLastPut(StreamHandle stream);

// Takes back the last byte put; only while a byte is pending.
void streamUnput(StreamHandle stream);
