#ifndef KYBASEGEOMETRY_H
#define KYBASEGEOMETRY_H

#include "kyGraphExport.h"
#include "kyNode.h"

/// Abstract node of everything that draws geometry. Adds no fields: a
/// subclass gives clone() and updateNode() (bounding sphere and derived data).
class KYGRAPH_EXPORT kyBaseGeometry : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyBaseGeometry(const kyString& name = kyString()) : kyNode(name) {}
    kyBaseGeometry(const kyBaseGeometry& other) = default;

    kyReference* clone() const override = 0;
    /// Render traversals: the stage of the context's current state
    /// (kyState::useActionStage); any other traversal: stage 3.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    void updateNode() override = 0;
};

#endif
