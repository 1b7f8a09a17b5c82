// What the tests use beside the engine's interfaces. No run of the program
// calls these.
#pragma once

#include <string_view>

#include "engine/control.h"

// Normaliser (engine/normalize.h): the count of consecutive line feeds met so
// far with no other byte between.
int newlineRun();

// Conversion (engine/convert.h): when convertLog gives a log that is read
// ahead to a line thread: where it pays (the default), always, never (every
// log converted on the caller's thread alone, line by line), or always with
// every other line of a batch normalised by the line thread and the rest
// handed over raw, whatever the two threads' pace (mixed).
enum class LineThreadUse { wherePaying, always, never, mixed };
void setLineThreadUse(LineThreadUse use);

// Control files (engine/control.h), lists filled without a file: appends entry (at most 80 bytes, stored with a terminating zero) to list.
// Returns false, leaving the list as it was, when it is longer or the list
// already holds 100 entries.
bool addCutEntry(CutList& list, std::string_view entry);

// Appends pattern (at most 255 bytes, stored with a terminating zero) to
// list. Returns false, leaving the list as it was, when it is longer or the
// list already holds 50 patterns.
bool addSplitPattern(SplitPatternList& list, std::string_view pattern);
