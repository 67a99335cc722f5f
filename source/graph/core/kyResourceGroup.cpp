#include "kyResourceGroup.h"

KY_DEFINE_TYPE(kyResourceGroup, kyGroup);

kyReference* kyResourceGroup::clone() const
{
    return new kyResourceGroup(*this);
}
