#ifndef KYSWITCHNODEENCODER_H
#define KYSWITCHNODEENCODER_H

#include "kyNodeEncoder.h"

/// A name "[S<integer>]" puts the node into a new switch with that switch value.
/// Geometry passes through untouched.
class KYGRAPH_EXPORT kySwitchNodeEncoder : public kyNodeEncoder
{
public:
    kySwitchNodeEncoder() = default;
    ~kySwitchNodeEncoder() override = default;
    kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter) override;
};

#endif
