#ifndef KYCONTEXTSELECT_H
#define KYCONTEXTSELECT_H

#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

/// A group whose children are traversed only in one chosen render context
/// (each render target renders through a context of its own). With no
/// context chosen only a traversal without a context passes. The chosen
/// context is held by reference and not stored with the scene; the record
/// is the group's.
class KYGRAPH_EXPORT kyContextSelect : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyContextSelect(const kyString& name = kyString());
    /// The group part; the copy selects the same context.
    kyContextSelect(const kyContextSelect& other);
    ~kyContextSelect() override;
    kyReference* clone() const override;

    /// True exactly when context is the chosen one (the same object).
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;

    /// The new context is referenced, the old one released.
    void setContext(const kyRefPointer<kyContext>& context);
    const kyRefPointer<kyContext>& getContext() const { return m_context; }

private:
    kyContextSelect& operator=(const kyContextSelect&) = delete;

    kyRefPointer<kyContext> m_context;
};

#endif
