// Console output. Messages are Shift-JIS byte strings and go to standard
// output unchanged. A message format holds at most one "%s" or "%d".
#pragma once

#include <string>
#include <string_view>

// Writes bytes to standard output as they are.
void consoleWrite(std::string_view bytes);

// Writes format with its one "%s" replaced by value (or no replacement when the
// format holds none).
void consolePrint(std::string_view format, std::string_view value = {});

// Writes format with its one "%d" replaced by number in decimal.
void consolePrintNumber(std::string_view format, long number);

// Test seam: while sink is not null, output is appended to *sink instead of
// being written to standard output.
void setConsoleSink(std::string* sink);
