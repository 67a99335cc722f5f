#ifndef KYNODEENCODER_H
#define KYNODEENCODER_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyString.h"

class kySerializeAdapter;

/// Turns a node a format reader built into the special node its name asks
/// for (a tag such as "[S2]" or "[L>250]"). Every encoder enters a
/// process-wide registry when constructed (at its head, so the newest runs
/// first) and leaves it when destroyed; construction and destruction are
/// serialised, but the registry is read without a lock, so encoders must
/// not come or go while nodes are encoded. The built-in ones live as long as
/// the library: origin, switch, level of detail and billboard, constructed
/// in that order, so they run billboard first.
class KYGRAPH_EXPORT kyNodeEncoder
{
public:
    kyNodeEncoder();
    virtual ~kyNodeEncoder();
    kyNodeEncoder(const kyNodeEncoder&) = delete;
    kyNodeEncoder& operator=(const kyNodeEncoder&) = delete;

    /// The node that stands for node after this encoder: node itself, a new
    /// node, or null (which ends the chain).
    virtual kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter) = 0;

    /// Passes node through every registered encoder, newest first; null as
    /// soon as one answers null. The adapter is handed on for encoders that
    /// read data of their own.
    static kyNode* createNameEcodedNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter);
    static unsigned int getNumberOfEncoders();
};

#endif
