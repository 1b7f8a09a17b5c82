// Console output. A message of the catalogue (platform/messages.h) goes to
// standard output as its Shift-JIS bytes, except where the locale's character
// set is UTF-8: there its UTF-8 form is written, to a terminal, a pipe or a
// file alike. The value filled into
// a "%s" is written as it is in both cases: file names and codes appear as the
// user typed them. A message format holds at most one "%s" or "%d".
#pragma once

#include <string>
#include <string_view>

#include "platform/messages.h"

// Writes message in the form the console shows.
void consoleWrite(Message message);

// Writes message with its one "%s" replaced by value (bytes unchanged), or
// without a replacement when the message holds none.
void consolePrint(Message message, std::string_view value = {});

// Writes message with its one "%d" replaced by number in decimal.
void consolePrintNumber(Message message, long number);

// Append to out the bytes that consoleWrite(message) and
// consolePrintNumber(message, number) would write now, for output that is
// gathered first and written later in one piece.
void consoleAppend(std::string& out, Message message);
void consoleAppendNumber(std::string& out, Message message, long number);

// True when messages are shown in their UTF-8 form (see above; with a test
// sink, as the sink was set). Other text that has both forms follows it.
bool consoleShowsUtf8();

// The functions below take text that has one form only and write it
// unchanged wherever output goes.

// Writes bytes to standard output as they are.
void consoleWrite(std::string_view bytes);

// Writes format with its one "%s" replaced by value (or no replacement when the
// format holds none).
void consolePrint(std::string_view format, std::string_view value = {});

// Writes format with its one "%d" replaced by number in decimal.
void consolePrintNumber(std::string_view format, long number);

