#include "platform/date.h"
#include "platform/platform_testing.h"

#include <windows.h>

namespace {

// The date that systemDate returns instead of the clock, when a test sets one.
const SystemDate* fixedDate = nullptr;

}  // namespace

SystemDate systemDate() {
  if (fixedDate != nullptr) return *fixedDate;
  SYSTEMTIME local;
  GetLocalTime(&local);
  return SystemDate{local.wYear, local.wMonth, local.wDay};
}

void setSystemDateForTest(const SystemDate* date) { fixedDate = date; }
