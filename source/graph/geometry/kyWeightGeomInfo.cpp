/*
 * Defines the destructor, which only destroys the members and mutex base.
 */
#include "kyWeightGeomInfo.h"

kyWeightGeomInfo::~kyWeightGeomInfo() = default;
