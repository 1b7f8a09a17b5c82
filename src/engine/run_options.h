// The run-wide settings, fixed by the driver before any file is opened and
// read-only afterwards.
#pragma once

#include <cstdint>
#include <string_view>

// Bytes of text per report: in ZAU, text and transfer modes, and in memo mode.
inline constexpr int kReportSizeLimit = 2533;
inline constexpr int kMemoSizeLimit = 997;

// The full-width space "　": the class code every ZAU record carries, and a
// memo record's when /1 names none.
inline constexpr std::string_view kFullWidthSpaceCode = "\x81\x40";

struct RunOptions {
  int reportSizeLimit = kReportSizeLimit;  // bytes of text per report; derived
  bool noHalfWidth = false;     // /n
  bool keepSpaces = false;      // /s
  int lineBreakMode = 0;        // /r: 0 default, 1 keep, 2 join all, 3 and 4 paragraphs
  bool memoMode = false;        // /1
  bool transferMode = false;    // /z
  bool textMode = false;        // /x, also set by /z
  std::uint8_t lineBreakByte = 0x1F;  // a kept line break inside a record; derived
};

// Sets the values that follow from the modes, once they are all known: the
// size limit (kMemoSizeLimit in memo mode, else kReportSizeLimit) and the
// line-break byte (0x0D in transfer mode, else 0x0A in text mode, else 0x1F).
// Whoever fills RunOptions (the driver, and the tests, fuzz targets and
// benchmarks that build their own) calls it last.
constexpr void deriveRunOptions(RunOptions& options) {
  options.reportSizeLimit = options.memoMode ? kMemoSizeLimit : kReportSizeLimit;
  options.lineBreakByte = options.transferMode ? 0x0D : (options.textMode ? 0x0A : 0x1F);
}
