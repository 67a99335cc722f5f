#ifndef KYKYLHANDLERSUPPORT_H
#define KYKYLHANDLERSUPPORT_H

// Small helpers shared by the kyl element handlers (private to the library).

#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyXmlSax.h"

namespace kyKYLHandlerSupport {

/// The object of the element as a T: the held one when it is a T (a derived
/// handler made it), else a new T with an empty name put into the holder.
template <class T>
T* hold(kyRefPointer<kyReference>& object)
{
    if (!object.valid() || !object->isOfType(T::getClassType()))
        object = new T();
    return static_cast<T*>(object.get());
}

/// The held object as a T, or null.
template <class T>
T* as(const kyReference* object)
{
    return object && object->isOfType(T::getClassType()) ? static_cast<T*>(const_cast<kyReference*>(object))
                                                         : nullptr;
}

/// An attribute's integer (its low 32 bits); 0 when absent or no number.
inline unsigned int number(kyXmlSax& sax, const char* name)
{
    return static_cast<unsigned int>(sax.getCurrentAttribute(name).num());
}

/// An attribute's real number with "." as the decimal point; 0 when absent.
inline float real(kyXmlSax& sax, const char* name)
{
    return static_cast<float>(sax.getCurrentAttribute(name).real('.'));
}

/// An attribute's yes/no value; false when absent.
inline bool yesNo(kyXmlSax& sax, const char* name)
{
    return sax.getCurrentAttribute(name).yesNo();
}

} // namespace kyKYLHandlerSupport

#endif
