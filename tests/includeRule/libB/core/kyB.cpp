#include "kyB.h"

#include "kyC.h"
#include "kyHigh.h"
