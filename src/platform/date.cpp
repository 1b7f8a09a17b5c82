#include "platform/date.h"
#include "platform/platform_testing.h"

#include <time.h>

namespace {

// The date that systemDate returns instead of the clock, when a test sets one.
const SystemDate* fixedDate = nullptr;

}  // namespace

SystemDate systemDate() {
  if (fixedDate != nullptr) return *fixedDate;
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return SystemDate{1970, 1, 1};
  return SystemDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

void setSystemDateForTest(const SystemDate* date) { fixedDate = date; }
