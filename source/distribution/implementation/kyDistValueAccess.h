#ifndef KYDISTVALUEACCESS_H
#define KYDISTVALUEACCESS_H

// The getters that objects, events, transactions and notification sets share:
// each finds the value of a name (null when missing) and hands it here.

#include "kyDynamicType.h"
#include "kyGUID.h"
#include "kyString.h"

class kyDistAttribute;

namespace kyDistValueAccess {

/// A void value and an empty attribute, for the getters that answer a
/// reference for a missing name; never destroyed.
const kyDynamicType& missingValue();
const kyDistAttribute& emptyAttribute();

/// False for a missing value (out untouched); else out receives it.
inline bool value(const kyDynamicType* found, kyDynamicType& out)
{
    if (!found)
        return false;
    out = *found;
    return true;
}

/// True only for a present "num" value, which out receives.
inline bool number(const kyDynamicType* found, double& out)
{
    if (!found || !found->is(kyDynTagNum))
        return false;
    out = found->getNumber();
    return true;
}

/// True only for a present "str" value, which out receives.
inline bool text(const kyDynamicType* found, kyString& out)
{
    if (!found || !found->is(kyDynTagStr))
        return false;
    out = found->getString();
    return true;
}

/// True only for a present "guid" value, which out receives.
inline bool guid(const kyDynamicType* found, kyGUID& out)
{
    if (!found || !found->is(kyDynTagGuid))
        return false;
    out = found->getGUID();
    return true;
}

/// The conversions of the getters without a check: the value's own, the
/// empty value of the type for a missing one.
inline double numberOr0(const kyDynamicType* found)
{
    return found ? found->getNumber() : 0.0;
}
inline kyString textOrEmpty(const kyDynamicType* found)
{
    return found ? found->getString() : kyString();
}
inline kyGUID guidOrNull(const kyDynamicType* found)
{
    return found ? found->getGUID() : kyGUID();
}

} // namespace kyDistValueAccess

#endif
