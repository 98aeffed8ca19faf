#include "utl/utl_string.h"
