#include "streams/stream.h"
