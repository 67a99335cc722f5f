#include "kyDummyBoundary.h"

KY_DEFINE_TYPE(kyDummyBoundary, kyGroup);

kyReference* kyDummyBoundary::clone() const
{
    return new kyDummyBoundary(*this);
}

bool kyDummyBoundary::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext*)
{
    return false;
}
