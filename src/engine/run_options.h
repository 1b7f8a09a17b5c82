// The run-wide settings, fixed by the driver before any file is opened and
// read-only afterwards.
#pragma once

#include <cstdint>

struct RunOptions {
  int reportSizeLimit = 2533;   // bytes of text per report; 997 with /1
  bool noHalfWidth = false;     // /n
  bool keepSpaces = false;      // /s
  int lineBreakMode = 0;        // /r: 0 default, 1 keep, 2 join all, 3 and 4 paragraphs
  bool memoMode = false;        // /1
  bool transferMode = false;    // /z
  bool textMode = false;        // /x, also set by /z
  std::uint8_t lineBreakByte = 0x1F;  // a kept line break inside a record
};
