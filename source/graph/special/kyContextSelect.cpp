/*
 * Admits or refuses a group's children by comparing the traversal's context with one stored
 * reference; the child and its index are ignored, so one answer holds for all of them.
 */
#include "kyContextSelect.h"

#include "kyContext.h"

KY_DEFINE_TYPE(kyContextSelect, kyGroup);

kyContextSelect::kyContextSelect(const kyString& name) : kyGroup(name) {}

kyContextSelect::kyContextSelect(const kyContextSelect& other) : kyGroup(other), m_context(other.m_context) {}

kyContextSelect::~kyContextSelect() = default;

void kyContextSelect::setContext(const kyRefPointer<kyContext>& context)
{
    m_context = context;
}

kyReference* kyContextSelect::clone() const
{
    return new kyContextSelect(*this);
}

bool kyContextSelect::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext* context)
{
    return context == m_context.get();
}
