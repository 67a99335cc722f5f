#ifndef KYBRIDGENETWORK_H
#define KYBRIDGENETWORK_H

#include "kyBaseBridgeTypes.h"

extern "C" {

/// The IPv4 address, as dotted text, of the first local network adapter
/// whose name or alias contains the text (without regard to case) and whose
/// address is not 0.0.0.0; "0.0.0.0" when there is none.
KYBASEBRIDGE_EXPORT kyBridgeText Network_GetHostAddress(kyBridgeText adapter);

}

#endif
