#ifndef KYLODNODEENCODER_H
#define KYLODNODEENCODER_H

#include "kyNodeEncoder.h"

/// A name "[L>distance]" puts the node into a new level of detail, as level 0 from that distance to 1e15; "[L<distance]" from 0 to that distance.
/// Geometry passes through untouched.
class KYGRAPH_EXPORT kyLodNodeEncoder : public kyNodeEncoder
{
public:
    kyLodNodeEncoder() = default;
    ~kyLodNodeEncoder() override = default;
    kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter) override;
};

#endif
