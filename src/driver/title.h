// Title templates of the /t option: "$S$" becomes a space, "$YMD$" the system
// date as year/month/day, "$MD$" as month/day (local time, no leading zeros,
// the year modulo 100), all recognised in any letter case.
#pragma once

#include <cstddef>
#include <string_view>

// Expands value into out (outSize bytes, zero-terminated). Returns the
// expanded length, or -1 when it would not fit in outSize - 1 bytes (out then
// holds nothing useful).
long expandTitle(std::string_view value, char* out, std::size_t outSize);
