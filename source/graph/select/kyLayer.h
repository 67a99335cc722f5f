#ifndef KYLAYER_H
#define KYLAYER_H

#include "kyGroup.h"

/// Draws coplanar children as layers without depth fighting: when the
/// graphics engine has polygon offset, each child's state (made when the
/// child has none) gets polygon offset on with factor and units -2 x its
/// index, so later children win. Without polygon offset nothing changes.
/// Every child is traversed, by every kind of traversal.
class KYGRAPH_EXPORT kyLayer : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyLayer(const kyString& name = kyString()) : kyGroup(name) {}
    kyLayer(const kyLayer& other) = default;

    kyReference* clone() const override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return true; }
};

#endif
