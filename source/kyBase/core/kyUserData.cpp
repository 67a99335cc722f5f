#include "kyUserData.h"

KY_DEFINE_TYPE(kyUserData, kyReference);

// The kyReference destructor makes the check for remaining references.
void kyUserData::onAttach(kyObject* /*owner*/, const kyString& /*name*/)
{
    ref();
}

void kyUserData::onDetach(kyObject* /*owner*/, const kyString& /*name*/)
{
    unref();
}

bool kyUserData::isEqualTo(const kyUserData* other) const
{
    return other == this;
}
