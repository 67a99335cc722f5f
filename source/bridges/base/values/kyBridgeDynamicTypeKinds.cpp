// The 64-bit integer, error and time-tagged value exports. The kind-specific
// classes' converting constructors throw for a value of another type; the
// extractors test the type first and answer their neutral result instead.
#include "kyBridgeDynamicTypeKinds.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyDynamicTypeArray.h"

// A long long crosses the bridge whole. DynamicType_create_num takes a double, which cannot hold
// every integer above 2^53: 9007199254740993 would arrive there as 9007199254740992.
kyBridgeHandle DynamicTypeInt64_create(long long value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicTypeInt64(value)); });
}

// Gives the exact integer back, where DynamicType_getNumber would round a large one to a double.
long long DynamicTypeInt64_getInt64(kyBridgeHandle value)
{
    // The name is captured here because __func__ inside the lambda would name the lambda's call
    // operator, and the warning has to name the export.
    return kyBridgeCall(__func__, 0LL, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // A stored 0 and a value of another type give the same answer; DynamicType_is with "llnum"
        // tells them apart.
        return holder && holder->is(kyDynTagLLNum) ? kyDynamicTypeInt64(*holder).getInt64() : 0LL;
    });
}

kyBridgeHandle DynamicTypeError_create(kyBridgeText text)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicTypeError(kyBridgeFromHost(text))); });
}

kyBridgeText DynamicTypeError_getError(kyBridgeHandle value)
{
    // The return type is spelled out because nullptr and kyBridgeText would not deduce to one
    // type.
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__]() -> kyBridgeText {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder || !holder->is(kyDynTagError))
            return nullptr;
        return kyBridgeToHost(kyDynamicTypeError(*holder).getError());
    });
}

int DynamicTypeError_isError(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, 0, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // The type alone does not decide: an "error" value made with the text "OK" answers 0, and
        // one made with "no file" answers 1.
        return holder && holder->is(kyDynTagError) && kyDynamicTypeError(*holder).isError() ? 1 : 0;
    });
}

kyBridgeHandle DynamicTypeTimeTagged_create_timetag(double time, kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // There is no type test, since a value of another kind can be tagged as well; a handle
        // that fails the check gives null.
        return holder ? kyBridgeNewValue(kyDynamicTypeTimeTagged(time, *holder)) : nullptr;
    });
}

double DynamicTypeTimeTagged_getTimeTag(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, 0.0, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        return holder && holder->is(kyDynTagTtag) ? kyDynamicTypeTimeTagged(*holder).getTimeTag() : 0.0;
    });
}

kyBridgeHandle DynamicTypeTimeTagged_getData(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder || !holder->is(kyDynTagTtag))
            return nullptr;
        // The result is a holder of its own, so a later DynamicType_read into it leaves the tagged
        // value unchanged.
        return kyBridgeNewValue(kyDynamicTypeTimeTagged(*holder).getData());
    });
}
