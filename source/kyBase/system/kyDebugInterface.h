#ifndef KYDEBUGINTERFACE_H
#define KYDEBUGINTERFACE_H

#include "kyBaseExport.h"
#include "kyString.h"

/// Flags passed unchanged to the debug overrides, which decide what to print:
/// 0x1 descend into children, 0x2 details, 0x8 attached user data, 0x10 the
/// attached render state, 0x20 attached node actions; other bits are free.
typedef unsigned int kyDebugFlags;

/// Mix-in through which an object prints a structured dump of itself, and of
/// its children, as debug messages.
class KYBASE_EXPORT kyDebugInterface
{
public:
    kyDebugInterface() = default;
    kyDebugInterface(const kyDebugInterface&) {}
    kyDebugInterface& operator=(const kyDebugInterface&) { return *this; }
    virtual ~kyDebugInterface() = default;

    /// debugOutput, then debugOutputTraverse, with an empty prefix and the
    /// connector "  " (two blanks).
    void debug(kyDebugFlags flags);

    /// This object's lines. The prefix is the indentation so far, the
    /// connector the step drawn for this level. Default: one debug message
    /// naming the instance.
    virtual void debugOutput(kyString prefix, kyString connector, kyDebugFlags flags);
    /// The children's lines; nothing by default.
    virtual void debugOutputTraverse(kyString prefix, kyString connector, kyDebugFlags flags);
};

#endif
