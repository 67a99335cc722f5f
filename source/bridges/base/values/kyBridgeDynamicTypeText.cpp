// The text, XML and JSON forms of value handles.
#include "kyBridgeDynamicType.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"

namespace {

/// A new handle for a value read from text when the reader found one (or
/// failed, which leaves found as it was and gives an "error" value); null
/// when the text held no value element.
kyReference* readValueHandle(kyDynamicType&& value, unsigned char found)
{
    return found ? kyBridgeNewValue(std::move(value)) : nullptr;
}

} // namespace

kyBridgeText DynamicType_asString(kyBridgeHandle value, int content, int named, kyBridgeText elementName)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__]() -> kyBridgeText {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        if (!holder)
            return nullptr;
        return kyBridgeToHost(holder->asString(content ? 1 : 0, named ? 1 : 0, kyBridgeFromHost(elementName)));
    });
}

kyBridgeText DynamicType_asJSON(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__]() -> kyBridgeText {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        return holder ? kyBridgeToHost(holder->asJSON()) : nullptr;
    });
}

kyBridgeHandle DynamicType_fromXML(kyBridgeText xml, int everyElement)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&] {
        unsigned char found = 1;
        kyDynamicType value = kyDynamicType::fromXML(kyBridgeFromHost(xml), &found, everyElement ? 1 : 0);
        return readValueHandle(std::move(value), found);
    });
}

kyBridgeHandle DynamicType_fromJSON(kyBridgeText json)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&] { return kyBridgeNewValue(kyDynamicType::fromJSON(kyBridgeFromHost(json))); });
}

kyBridgeHandle DynamicType_fromString(kyBridgeText text, kyBridgeText typeName, int everyElement)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&] {
        unsigned char found = 1;
        kyDynamicType value = kyDynamicType::fromString(kyBridgeFromHost(typeName), kyBridgeFromHost(text), &found,
                                                        everyElement ? 1 : 0);
        return readValueHandle(std::move(value), found);
    });
}
