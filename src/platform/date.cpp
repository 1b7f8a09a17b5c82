#include "platform/date.h"
