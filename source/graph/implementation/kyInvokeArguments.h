#ifndef KYINVOKEARGUMENTS_H
#define KYINVOKEARGUMENTS_H

// Arguments of the scene graph's scripted methods: the object in a0 and the
// integer reading of "num" values.

#include "kyDynamicType.h"
#include "kyReference.h"
#include "kyString.h"

#include <cmath>

namespace kyInvokeArguments {

/// The object a0 carries when it is of type (or derived from it), else null.
template <class T>
inline T* object(const kyDynamicType& a0)
{
    kyReference* reference = a0.is("ref") ? a0.getReference() : nullptr;
    if (!reference || !reference->isOfType(T::getClassType()))
        return nullptr;
    return static_cast<T*>(reference);
}

/// value truncated toward zero; false for NaN, infinities and values
/// beyond the signed 64-bit range, which no integer stands for.
inline bool truncate(double value, long long& out)
{
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return false;
    out = static_cast<long long>(value);
    return true;
}

/// The error value of a "num" argument no integer stands for.
inline kyDynamicTypeError notAnInteger(int index)
{
    kyString text;
    text.format("Argument %d is not a number in the integer range", index);
    return kyDynamicTypeError(text);
}

} // namespace kyInvokeArguments

#endif
