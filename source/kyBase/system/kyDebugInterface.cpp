/*
 * Runs a dump as two virtual calls, the object's own output first and its children's second; the
 * defaults report the instance address and visit no children.
 */
#include "kyDebugInterface.h"

#include "kyMessage.h"

void kyDebugInterface::debug(kyDebugFlags flags)
{
    const kyString prefix;
    const kyString connector("  ");
    debugOutput(prefix, connector, flags);
    debugOutputTraverse(prefix, connector, flags);
}

void kyDebugInterface::debugOutput(kyString prefix, kyString, kyDebugFlags)
{
    kyMessage::message(KY_MESSAGE_DEBUG, "%sDefault debug() called for instance 0x%lx", prefix,
                       static_cast<const void*>(this));
}

void kyDebugInterface::debugOutputTraverse(kyString, kyString, kyDebugFlags)
{
}
