#ifndef KYRESOURCEGROUP_H
#define KYRESOURCEGROUP_H

#include "kyGroup.h"

/// A group of shared resources that background deletion must never take
/// apart: releaseRefs refuses.
class KYGRAPH_EXPORT kyResourceGroup : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyResourceGroup(const kyString& name = kyString()) : kyGroup(name) {}
    kyResourceGroup(const kyResourceGroup& other) = default;
    kyReference* clone() const override;
    /// Always false; nothing changes.
    bool releaseRefs() override { return false; }
};

#endif
