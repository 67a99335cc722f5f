#include "kyLow.h"
#include <kyLowVersion.h>
