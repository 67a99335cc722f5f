#ifndef KYDBDOUBLES_H
#define KYDBDOUBLES_H

#include "kyDbExport.h"

class kySerializeAdapter;

/// Reads one double in the given byte order when the adapter holds at least
/// its 8 bytes, and answers true; otherwise reads nothing, leaves value as it
/// was and answers false.
KYDB_EXPORT bool kyReadDouble(kySerializeAdapter* adapter, double& value, bool bigEndian);

/// Writes the 8 bytes of value in the given byte order.
KYDB_EXPORT void kyWriteDouble(kySerializeAdapter* adapter, const double& value, bool bigEndian);

#endif
