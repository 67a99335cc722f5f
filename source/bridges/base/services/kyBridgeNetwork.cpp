/*
 * Looks up a local network adapter's address by the host's text and returns it as dotted text for
 * the host.
 */
#include "kyBridgeNetwork.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "kyHostAddress.h"

kyBridgeText Network_GetHostAddress(kyBridgeText adapter)
{
    return kyBridgeCall("Network_GetHostAddress", kyBridgeText(nullptr),
                        [&] { return kyBridgeToHost(kyGetHostAddress(kyBridgeFromHost(adapter)).asString()); });
}
