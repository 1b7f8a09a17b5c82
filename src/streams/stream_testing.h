// What the tests of the stream layer use beside its interface
// (streams/stream.h): waits and resets that no run of the program needs.
#pragma once

#include "streams/stream.h"

// Waits until every buffer a write stream has handed to its file is written
// (or has failed: that is reported by the next flush or the close). Anything
// else: no-op.
void streamWaitWritten(StreamHandle stream);

// Ends the threads that closed streams left parked for the next streams of
// their slots, as at the end of the program, so that a test can start a
// child process without them or count them.
void streamEndThreadsForTest();

// Keeps a closed stream's memory for the next stream of its slot, which
// then obtains none (keep), or frees it at the close as a run does: a test
// that opens a file again and again spares the allocations.
void streamKeepMemoryForTest(bool keep);

// Forgets the failure flag and frees every slot without writing (a write
// already under way finishes).
void streamResetForTest();
