#include "kyLow.h"

#include "implementation/kyHelper.h"
#include "kyAllowed.h"
#include "kyHigh.h"
// #include "kyHigh.h" in a comment is not an include
#include <vector>
