#include "kyBridgeState.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyGraphBridgeHandles.h"

// kyState grows its texture list to the unit a query names. A host's int
// reaches the state as an unsigned unit, so -1 would ask for a list of four
// billion entries: a negative unit names no unit here.

kyBridgeHandle State_create()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        []() -> kyBridgeHandle { return kyBridgeHandleOf(new kyState()); });
}

int State_hasTexture(kyBridgeHandle state, int unit)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyState* s = kyBridgeState(state, exportName);
        return s && unit >= 0 && s->getTexture(static_cast<unsigned int>(unit)) ? 1 : 0;
    });
}

kyBridgeHandle State_getTexture(kyBridgeHandle state, int unit)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyState* s = kyBridgeState(state, exportName);
        kyTexture* texture = s && unit >= 0 ? s->getTexture(static_cast<unsigned int>(unit)) : nullptr;
        return texture ? kyBridgeHandleOf(texture) : nullptr;
    });
}

void State_setTexture(kyBridgeHandle state, kyBridgeHandle texture, int unit)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyState* s = kyBridgeState(state, exportName);
        kyTexture* t = nullptr;
        if (!s || !kyBridgeOptionalTexture(texture, exportName, t))
            return;
        if (unit < 0) {
            kyMessage::message(KY_MESSAGE_WARNING, "%s: no texture unit %d", exportName, unit);
            return;
        }
        s->setTexture(t, static_cast<unsigned int>(unit));
    });
}

unsigned int State_getMode(kyBridgeHandle state, unsigned int mode)
{
    return kyBridgeCall(__func__, 0u, [&, exportName = __func__] {
        kyState* s = kyBridgeState(state, exportName);
        return s ? static_cast<unsigned int>(s->getMode(mode)) : 0u;
    });
}
