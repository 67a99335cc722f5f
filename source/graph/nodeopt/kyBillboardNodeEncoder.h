#ifndef KYBILLBOARDNODEENCODER_H
#define KYBILLBOARDNODEENCODER_H

#include "kyNodeEncoder.h"

/// A name "[B]" puts the node into a new billboard.
/// Geometry passes through untouched.
class KYGRAPH_EXPORT kyBillboardNodeEncoder : public kyNodeEncoder
{
public:
    kyBillboardNodeEncoder() = default;
    ~kyBillboardNodeEncoder() override = default;
    kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter) override;
};

#endif
