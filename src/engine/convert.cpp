#include "engine/run_options.h"
