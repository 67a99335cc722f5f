/*
 * Supplies empty defaults for the load notifications, so an implementation overrides just those it
 * needs besides the mask.
 */
#include "kyRoiDependancyInterface.h"

KY_DEFINE_TYPE(kyRoiDependancyInterface, kyObject);

kyRoiDependancyInterface::~kyRoiDependancyInterface() = default;

void kyRoiDependancyInterface::setDependancy(unsigned char /*on*/) {}

void kyRoiDependancyInterface::addDependancy(kyDynamicLoader* /*loader*/) {}

void kyRoiDependancyInterface::removeDependancy(kyDynamicLoader* /*loader*/) {}
