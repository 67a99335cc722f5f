// Value handles through serialize adapter handles: each export forwards to
// the value's own kySerializeData operation. Adapter errors stay in the
// adapter; a read that runs out of bytes is reported and leaves the value as
// it was.
#include "kyBridgeDynamicType.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "kySerializeAdapter.h"

namespace {

kySerializeAdapter* streamAdapter(kyBridgeHandle adapter, const char* exportName)
{
    return kyBridgeObject<kySerializeAdapter>(adapter, exportName, "adapter");
}

/// Runs operation(value, adapter) once both handles are checked.
template <class Operation>
void streamValue(kyBridgeHandle value, kyBridgeHandle adapter, const char* exportName, Operation operation)
{
    kyBridgeCallVoid(exportName, [&] {
        kyBridgeValueHolder* holder = kyBridgeValue(value, exportName);
        kySerializeAdapter* stream = holder ? streamAdapter(adapter, exportName) : nullptr;
        if (stream)
            operation(*holder, stream);
    });
}

} // namespace

void DynamicType_write(kyBridgeHandle value, kyBridgeHandle adapter)
{
    streamValue(value, adapter, __func__, [](kyDynamicType& v, kySerializeAdapter* stream) { v.write(stream); });
}

void DynamicType_read(kyBridgeHandle value, kyBridgeHandle adapter)
{
    streamValue(value, adapter, __func__, [](kyDynamicType& v, kySerializeAdapter* stream) { v.read(stream); });
}

void DynamicType_pushBack(kyBridgeHandle value, kyBridgeHandle adapter)
{
    streamValue(value, adapter, __func__, [](kyDynamicType& v, kySerializeAdapter* stream) { v.pushBack(stream); });
}

unsigned int DynamicType_getDataSize(kyBridgeHandle value, kyBridgeHandle adapter)
{
    return kyBridgeCall(__func__, 0u, [&, name = __func__] {
        const kyBridgeValueHolder* holder = kyBridgeValue(value, name);
        // The size needs no adapter: null is passed on as null.
        kySerializeAdapter* stream = adapter ? streamAdapter(adapter, name) : nullptr;
        if (!holder || (adapter && !stream))
            return 0u;
        return holder->getDataSize(stream);
    });
}
