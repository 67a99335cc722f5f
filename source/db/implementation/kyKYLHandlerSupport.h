#ifndef KYKYLHANDLERSUPPORT_H
#define KYKYLHANDLERSUPPORT_H

// Small helpers shared by the kyl element handlers (private to the library).

#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyXmlSax.h"

#include <initializer_list>
#include <utility>

class kyKYLReader;
class kyNode;
class kyState;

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

/// Load-flag bits that the render-content elements read from the stream.
constexpr unsigned long long FLAG_FLIP_DDS = 0x20ull;                 ///< bit 5: images load with DDS flipping
constexpr unsigned long long FLAG_DISPLAY_LISTS = 0x80000ull;         ///< bit 19: every geometry uses display lists
constexpr unsigned long long FLAG_ACTION_STAGE_12 = 0x10000000ull;    ///< bit 28: every state gets stage 12
constexpr unsigned long long FLAG_ACTION_STAGE_11 = 0x20000000ull;    ///< bit 29: every state gets stage 11
constexpr unsigned long long FLAG_BUILD_MIPMAPS = 0x1000000000ull;    ///< bit 36: every texture builds its mip-maps
constexpr unsigned long long FLAG_ACTION_STAGE_13 = 0x2000000000ull;  ///< bit 37: every state gets stage 13

/// The most texture units a document may give a state or a geometry: unit
/// numbers and counts of a document size the unit lists, so a number in a
/// file must not reserve gigabytes.
constexpr unsigned int MAX_TEXTURE_UNITS = 32;

/// The load flags of the stream being read (0 without a stream).
unsigned long long loadFlags(kyXmlSax& sax);

/// Applies the attribute "ref" of a sharing element: the object registered
/// under its number becomes the element's object. False, with the error
/// "Missing reference in <element> ref='%d'", when nothing is registered;
/// true when it worked or there is no "ref".
bool takeReference(kyKYLReader& reader, kyXmlSax& sax, const char* element, kyRefPointer<kyReference>& object);

/// Registers object under "id" when the element has one; false, with the
/// error "Multiple id found. id=%d", when the number is taken.
bool registerId(kyKYLReader& reader, kyXmlSax& sax, kyReference* object);

/// The state an element below a state attaches to: with "state", the
/// kyState registered under it (null for anything else); without it, the
/// state of the reader's current node (null without one).
kyState* ownerState(kyKYLReader& reader, kyXmlSax& sax);

/// Opens an element named after object's type, writes the owner attributes
/// (name/value pairs), then either the reference attributes of an object
/// numbered before or, after numbering it, the object's own content; closes.
void writeShared(kyXmlSax& sax, const kyReference* object,
                 std::initializer_list<std::pair<const char*, kyString>> ownerAttributes);

/// Writes a "kyDyn" element for each user-data entry of object whose value
/// is an attribute container.
void writeUserDataContainers(kyXmlSax& sax, const kyObject* object);

} // namespace kyKYLHandlerSupport

#endif
