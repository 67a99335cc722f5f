#include "kyLow.h"
