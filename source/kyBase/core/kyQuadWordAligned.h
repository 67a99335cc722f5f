#ifndef KYQUADWORDALIGNED_H
#define KYQUADWORDALIGNED_H

#include "kyMemory.h"

#include <type_traits>

/// Element type of 16-byte aligned arrays: an array of it allocated with
/// new[] (as kyArray and kyDynamicArray do) starts on a 16-byte boundary,
/// while each element is exactly one T, so the array's items are laid out
/// as plain Ts and take the same calls as an array of T.
///
/// Default construction leaves a plain T unset, as for T itself; the
/// containers value-initialise their arrays (new T[n]()), which sets every
/// element to 0, except where a caller asks for unset storage
/// (kyDynamicArray::setSizeUninitialised).
template <class T>
class kyQuadWordAligned : public kyQuadWordAlignedMemory
{
public:
    kyQuadWordAligned() = default;
    kyQuadWordAligned(const T& value) : m_value(value) {}
    kyQuadWordAligned& operator=(const T& value)
    {
        m_value = value;
        return *this;
    }
    operator T&() { return m_value; }
    operator const T&() const { return m_value; }

    T m_value;
};

static_assert(sizeof(kyQuadWordAligned<unsigned char>) == 1, "aligned bytes must be plain bytes");
static_assert(std::is_trivially_default_constructible_v<kyQuadWordAligned<unsigned char>>,
              "an array of aligned bytes can be made without clearing it");

#endif
