/*
 * Formats the host's float and double vectors and its quaternions as text. Every export hands its
 * array, element count and format to one template, which widens the elements to double and returns
 * the text through the shared ring of wide buffers.
 */
#include "kyBridgeVector.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"

namespace {

/// The elements printed with "%lf" between open and close, one space apart.
template <class T>
kyBridgeText vectorText(const T* v, unsigned int count, const char* format)
{
    if (!v)
        return nullptr;
    // Room for four elements, so count must not exceed 4, and format must hold exactly count "%lf"
    // fields. All four arguments are passed each time; for a shorter vector the rest stay
    // default-constructed and no field uses them.
    kyArgument a[4];
    for (unsigned int i = 0; i < count; ++i)
        a[i] = kyArgument(static_cast<double>(v[i]));
    return kyBridgeToHost(kyString::formatString(format, a[0], a[1], a[2], a[3]));
}

} // namespace

kyBridgeText Vec2_asString(const float* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 2, "(%lf %lf)"); });
}

kyBridgeText Vec3_asString(const float* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 3, "(%lf %lf %lf)"); });
}

kyBridgeText Vec4_asString(const float* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 4, "(%lf %lf %lf %lf)"); });
}

kyBridgeText Vec2D_asString(const double* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 2, "(%lf %lf)"); });
}

kyBridgeText Vec3D_asString(const double* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 3, "(%lf %lf %lf)"); });
}

kyBridgeText Vec4D_asString(const double* v)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(v, 4, "(%lf %lf %lf %lf)"); });
}

// Only the braces tell this text from that of Vec4_asString.
kyBridgeText Quaternion_asString(const float* q)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&] { return vectorText(q, 4, "{%lf %lf %lf %lf}"); });
}
