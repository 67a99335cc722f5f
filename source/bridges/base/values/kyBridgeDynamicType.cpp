// Creation and inspection of value handles.
#include "kyBridgeDynamicType.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyGUID.h"

// Each export passes its own name (__func__) to the guard and the handle
// checks, so that reports name the export the host called.

kyBridgeHandle DynamicType_create_void()
{
    // The value built here is a temporary; the host gets a new value object made from it, as in
    // the other create exports.
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [] { return kyBridgeNewValue(kyDynamicType()); });
}

kyBridgeHandle DynamicType_create_num(double value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&] { return kyBridgeNewValue(kyDynamicType(value)); });
}

kyBridgeHandle DynamicType_create_str(kyBridgeText text)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType(kyBridgeFromHost(text))); });
}

kyBridgeHandle DynamicType_create_guid(kyBridgeGUID guid)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType(kyGUID(guid))); });
}

kyBridgeHandle DynamicType_create_vec2(float x, float y)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType(kyVec2_<float>(x, y))); });
}

kyBridgeHandle DynamicType_create_vec3(float x, float y, float z)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType(kyVec3_<float>(x, y, z))); });
}

kyBridgeHandle DynamicType_create_vec4(float x, float y, float z, float w)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType(kyVec4_<float>(x, y, z, w))); });
}

kyBridgeHandle DynamicType_create_reference(kyBridgeHandle object)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&] {
        // The handle is cast without a check of its kind, so object must be the handle of a
        // kyReference object.
        return kyBridgeNewValue(kyDynamicType(static_cast<const kyReference*>(object)));
    });
}

kyBridgeText DynamicType_getDynamicType(kyBridgeHandle value)
{
    // Captured here because __func__ in the lambda body would name the lambda's call operator.
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__] {
        // A null handle gets the text "Invalid", while a non-null handle that fails the check gets
        // null text, so the host can tell the two apart.
        if (!value)
            return kyBridgeToHost(kyString("Invalid"));
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        return holder ? kyBridgeToHost(holder->getDynamicType()) : nullptr;
    });
}

int DynamicType_is(kyBridgeHandle value, kyBridgeText typeName)
{
    return kyBridgeCall(__func__, 0, [&, name = __func__] {
        // Null matches no type name, not even the "Invalid" that DynamicType_getDynamicType
        // answers for it.
        if (!value)
            return 0;
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        return holder && holder->is(kyBridgeFromHost(typeName)) ? 1 : 0;
    });
}

double DynamicType_getNumber(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, 0.0, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder)
            return 0.0;
        // Numbers, strings and 64-bit integers are converted; other kinds fall through to 0.0,
        // which therefore does not prove that the value is a number.
        if (holder->is(kyDynTagNum))
            return holder->getNumber();
        // The decimal separator is passed explicitly as a point, so "2.5" is read as 2.5.
        if (holder->is(kyDynTagStr))
            return holder->getString().real('.');
        // A double holds integers exactly only up to 2^53: 9007199254740993 comes back as
        // 9007199254740992. DynamicType_getString avoids the double.
        if (holder->is(kyDynTagLLNum))
            return static_cast<double>(kyDynamicTypeInt64(*holder).getInt64());
        return 0.0;
    });
}

kyBridgeText DynamicType_getString(kyBridgeHandle value)
{
    // The return type is spelled out because the body returns both nullptr and text, from which
    // the compiler could not deduce a single type.
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__]() -> kyBridgeText {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder)
            return nullptr;
        if (holder->is(kyDynTagStr))
            return kyBridgeToHost(holder->getString());
        if (holder->is(kyDynTagNum))
            return kyBridgeToHost(kyString(holder->getNumber(), kyString()));
        // Formatted straight from the integer, so the digits that a double would round off are
        // kept.
        if (holder->is(kyDynTagLLNum))
            return kyBridgeToHost(kyString(kyDynamicTypeInt64(*holder).getInt64(), 10, 0));
        // The remaining kinds, such as vectors and GUIDs, get their general text form, so null
        // means a failed handle and not an unsuitable kind.
        return kyBridgeToHost(holder->asString(1, 1, kyString("data")));
    });
}

kyBridgeGUID DynamicType_getGuid(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeGUID{}, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // Only a value tagged as a GUID is read. A string that spells a GUID is not parsed and
        // gives the empty structure, so a host that must know should ask DynamicType_is first.
        if (!holder || !holder->is(kyDynTagGuid))
            return kyBridgeGUID{};
        kyGUID guid = holder->getGUID();
        return kyBridgeGUID(guid.getGUID());
    });
}

kyBridgeVec2 DynamicType_getVec2(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeVec2{}, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // The tag must match exactly: a vec3 value is not cut down to its first two parts but
        // gives the empty vector.
        if (!holder || !holder->is(kyDynTagVec2))
            return kyBridgeVec2{};
        const kyVec2_<float> v = holder->getVec2();
        return kyBridgeVec2{v.x, v.y};
    });
}

kyBridgeVec3 DynamicType_getVec3(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeVec3{}, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // Nor is a shorter vector filled up: a vec2 value gives the empty vector, not its x and y
        // with a 0 behind them.
        if (!holder || !holder->is(kyDynTagVec3))
            return kyBridgeVec3{};
        const kyVec3_<float> v = holder->getVec3();
        return kyBridgeVec3{v.x, v.y, v.z};
    });
}

kyBridgeVec4 DynamicType_getVec4(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeVec4{}, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // Checked before the read, so getVec4 is called only on a value that holds four
        // components.
        if (!holder || !holder->is(kyDynTagVec4))
            return kyBridgeVec4{};
        const kyVec4_<float> v = holder->getVec4();
        return kyBridgeVec4{v.x, v.y, v.z, v.w};
    });
}

kyBridgeHandle DynamicType_getReference(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // The stored object is passed on as its handle, and this export adds no use count itself.
        // Null can mean a failed handle or a value of another kind.
        return holder && holder->is(kyDynTagRef) ? holder->getReference() : nullptr;
    });
}
