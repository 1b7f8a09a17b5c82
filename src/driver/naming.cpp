#include "driver/naming.h"
