#include "charconv/halfwidth.h"
