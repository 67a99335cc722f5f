#include "kyB.h"
