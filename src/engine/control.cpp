#include "engine/control.h"
