#include "driver/title.h"
