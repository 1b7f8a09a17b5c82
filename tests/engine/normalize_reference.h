// The reference for the line normaliser's paths: the plain walk over the
// line, one byte at a time, converting at every lead byte, each byte under its
// rule. Slow and plain on purpose; the unit tests and the normaliser's fuzz
// target hold every path to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "charconv/halfwidth.h"
#include "engine/run_options.h"

// What the walk gives for a line: the bytes written (a comma first in the
// line decided after lastWritten), the form-feed answer, whether the line's
// first byte is a comma for the caller to decide, and the run of line feeds
// after it.
struct Walked {
  std::string bytes;
  int formFeedSplit;
  bool leadingComma;
  int runAfter;
};

inline Walked walk(const RunOptions& o, std::string raw, int lastWritten, int run) {
  std::vector<unsigned char> line(raw.begin(), raw.end());
  line.push_back(0);
  const std::size_t len = raw.size();
  std::string out;
  long formFeedAt = -1;
  bool leadingComma = false;
  for (std::size_t j = 0; j < len; ++j) {
    if (isLeadByte(line[j])) toHalfWidth(line.data(), j, o.noHalfWidth);
    const unsigned char b = line[j];
    if (b == '\n') {
      ++run;
      const char brk = static_cast<char>(o.lineBreakByte);
      if ((o.lineBreakMode == 0 && !out.empty()) || o.lineBreakMode == 1) out += brk;
      if (o.lineBreakMode == 3 && run == 2) out += std::string(2, brk);
      if (o.lineBreakMode == 4 && run == 2) out += brk;
      continue;
    }
    run = 0;
    if (b == ',') {
      const int before = !out.empty() ? static_cast<unsigned char>(out.back()) : lastWritten;
      const bool rule = !o.textMode && before == '"';
      if (!o.textMode && out.empty()) leadingComma = true;
      out += rule ? '\xa4' : ',';
    } else if (b == ' ' || b == '\t') {
      if (o.keepSpaces || (!out.empty() && out.back() != ' ')) out += ' ';
    } else if (b == '\f') {
      formFeedAt = static_cast<long>(j);
    } else if (b >= 0x20) {
      out += static_cast<char>(b);
      if (isLeadByte(b)) out += static_cast<char>(line[++j]);
    }
  }
  const int split = formFeedAt < 0 ? 0 : (formFeedAt < static_cast<long>(len / 2) ? -1 : +1);
  return {out, split, leadingComma, run};
}

