#ifndef KYLOW_H
#define KYLOW_H

#include "kyLowVersion.h"

#endif
