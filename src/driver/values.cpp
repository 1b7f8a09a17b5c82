#include "driver/values.h"

#include "platform/encoding.h"

ValueCheck prepareOptionValue(char letter, std::string_view typed, bool utf8Locale,
                              std::string& value) {
  value.clear();
  if (letter != 'T' && letter != 'F' && letter != '1') {
    value.assign(typed);
    return ValueCheck::ok;
  }
  const TextConversion conversion =
      utf8Locale ? utf8ToSjis(typed, value) : TextConversion::invalid;
  if (conversion == TextConversion::unmappable) return ValueCheck::notShiftJis;
  if (conversion == TextConversion::invalid) value.assign(typed);

  // Shift-JIS second bytes start at 0x40, so none of these bytes can be the
  // second half of a two-byte character: a plain search finds only real ones.
  const std::string_view forbidden = letter == 'T' ? std::string_view("\r\n\x1a", 3)
                                                   : std::string_view("\r\n\x1a\"", 4);
  if (value.find_first_of(forbidden) != std::string::npos) {
    value.clear();
    return ValueCheck::forbiddenByte;
  }
  return ValueCheck::ok;
}
