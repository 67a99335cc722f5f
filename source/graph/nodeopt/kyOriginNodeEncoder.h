#ifndef KYORIGINNODEENCODER_H
#define KYORIGINNODEENCODER_H

#include "kyNodeEncoder.h"

/// A name "[O<integer>]" replaces the node by an empty origin with that ID (the node itself is not attached).
/// Geometry passes through untouched.
class KYGRAPH_EXPORT kyOriginNodeEncoder : public kyNodeEncoder
{
public:
    kyOriginNodeEncoder() = default;
    ~kyOriginNodeEncoder() override = default;
    kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter) override;
};

#endif
