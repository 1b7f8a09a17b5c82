/*
 * Checks systemDate() against the C library's local date, and the test seam that pins it to a
 * chosen date until a null pointer releases it.
 */
#include "platform/date.h"
#include "platform/platform_testing.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

SystemDate clockDate() {
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  // tm_year counts from 1900 and tm_mon from 0: December 1993 arrives as 93 and 11 and leaves as
  // 1993 and 12.
  return SystemDate{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

bool sameDate(const SystemDate& a, const SystemDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

TEST(SystemDate, IsTheLocalCalendarDate) {
  // Read the clock on both sides, so that a run across midnight still passes.
  SystemDate before = clockDate();
  SystemDate date = systemDate();
  SystemDate after = clockDate();
  EXPECT_TRUE(sameDate(date, before) || sameDate(date, after))
      << date.year << "-" << date.month << "-" << date.day;
}

TEST(SystemDate, TestSeamFixesTheDateUntilReleased) {
  const SystemDate fixed{1993, 12, 1};
  setSystemDateForTest(&fixed);
  SystemDate date = systemDate();
  EXPECT_TRUE(sameDate(date, fixed));
  setSystemDateForTest(nullptr);
  SystemDate before = clockDate();
  date = systemDate();
  EXPECT_TRUE(sameDate(date, before) || sameDate(date, clockDate()));
}

}  // namespace
