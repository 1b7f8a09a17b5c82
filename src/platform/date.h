// The system date in local time.
#pragma once

struct SystemDate {
  int year;   // in full, e.g. 1995
  int month;  // 1 to 12
  int day;    // 1 to 31
};

SystemDate systemDate();
