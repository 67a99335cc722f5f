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

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyDummyBoundaryFactoryRegistered = (kyObject::registerFactoryObject(new kyDummyBoundary), true);
} // namespace
