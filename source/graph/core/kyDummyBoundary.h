#ifndef KYDUMMYBOUNDARY_H
#define KYDUMMYBOUNDARY_H

#include "kyGroup.h"

/// A group whose children count for its sphere, searches and storage but are
/// never traversed.
class KYGRAPH_EXPORT kyDummyBoundary : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyDummyBoundary(const kyString& name = kyString()) : kyGroup(name) {}
    kyDummyBoundary(const kyDummyBoundary& other) = default;
    kyReference* clone() const override;
    /// Always false.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
};

#endif
