#include "kyHigh.h"
#include "platform/kyPlatformThing.h"
