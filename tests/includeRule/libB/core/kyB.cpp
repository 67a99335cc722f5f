#include "kyB.h"

#include "kyC.h"
#include "kyHigh.h"
#include "implementation/kyHelper.h"
