/*
 * Copies a frame range, both its numbers, polymorphically through clone.
 */
#include "kyFrameState.h"

KY_DEFINE_TYPE(kyFrameState, kyReference);

kyReference* kyFrameState::clone() const
{
    return new kyFrameState(*this);
}
