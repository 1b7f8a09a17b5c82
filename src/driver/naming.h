// File names formed by the driver: the default report name and the companion
// control files beside the program file.
#pragma once

#include <cstddef>
#include <string_view>

// Forms the full path of source with its extension replaced by newExtension
// (a full stop is put before it when it has none) into dest (destSize bytes,
// zero-terminated). Returns the length, or -1 when the full path cannot be
// formed, would not fit, or source already has newExtension (letter case of
// ASCII letters ignored).
long replaceExtension(std::string_view source, std::string_view newExtension,
                      char* dest, std::size_t destSize);

// Looks for the file name in the current directory, then in each directory
// of the search path in order (empty entries skipped). Stores the first name
// under which it exists into dest (zero-terminated) and returns its length; on
// failure returns -1 and leaves dest empty.
long findOnPath(std::string_view name, char* dest, std::size_t destSize);
