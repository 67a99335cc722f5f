/*
 * Clones a switch's per-name state through its defaulted copy constructor.
 */
#include "kySwitchState.h"

KY_DEFINE_TYPE(kySwitchState, kyReference);

kyReference* kySwitchState::clone() const
{
    return new kySwitchState(*this);
}
