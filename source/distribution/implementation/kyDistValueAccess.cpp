/*
 * Hands out a shared default value and a shared default attribute, made on first use and never
 * deleted, so references to them last until the process ends.
 */
#include "implementation/kyDistValueAccess.h"

#include "kyDistAttribute.h"

namespace kyDistValueAccess {

const kyDynamicType& missingValue()
{
    static const kyDynamicType* const none = new kyDynamicType();
    return *none;
}

const kyDistAttribute& emptyAttribute()
{
    static const kyDistAttribute* const none = new kyDistAttribute();
    return *none;
}

} // namespace kyDistValueAccess
