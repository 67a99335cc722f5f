#include "kyResourceGroup.h"

KY_DEFINE_TYPE(kyResourceGroup, kyGroup);

kyReference* kyResourceGroup::clone() const
{
    return new kyResourceGroup(*this);
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyResourceGroupFactoryRegistered = (kyObject::registerFactoryObject(new kyResourceGroup), true);
} // namespace
