// The text values of /t, /f and /1 as the run uses them: the user's typing
// turned into Shift-JIS, and checked for bytes that would break a record.
#pragma once

#include <string>
#include <string_view>

// How preparing a value went.
enum class ValueCheck {
  ok,
  notShiftJis,    // valid UTF-8 with a character that has no Shift-JIS form
  forbiddenByte,  // a byte that would break the record layout
};

// Prepares the value typed after the option letter ('T', 'F' or '1'; any
// other letter's value is passed on unchecked). When utf8Locale is true and
// typed is valid UTF-8, the value is its Shift-JIS (CP932) form; otherwise it
// is typed byte for byte, so that a script passing Shift-JIS still works.
// The Shift-JIS bytes may not hold a carriage return, a line feed or the end
// mark 0x1A, which would end a record line or the file inside a record, and a
// /f or /1 value may not hold a double quote, which would end its field (a
// title's quotes are mended where the record is written). On ok, value holds
// the bytes to use; otherwise it is empty.
ValueCheck prepareOptionValue(char letter, std::string_view typed, bool utf8Locale,
                              std::string& value);
