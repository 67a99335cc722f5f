#include "platform/kyPlatformThing.h"

#include "implementation/kyHelper.h"
#include "kyHigh.h"
#include "kyLow.h"
