/*
 * Compares each key event with the pair fixed at construction, ignoring both positions, and runs
 * the subclass's onAction before reporting it consumed.
 */
#include "kyInputAction.h"

kyInputAction::kyInputAction(kyKeyValue key, kyKeyState state) : kyInputInterface(), m_key(key), m_state(state) {}

kyInputAction::~kyInputAction() = default;

bool kyInputAction::onKey(kyKeyValue key, kyKeyState state, const kyXY<int>& /*position*/,
                          const kyXY<int>& /*centred*/, kyTypeInterface* source)
{
    if (key != m_key || state != m_state)
        return false;
    onAction(source);
    return true;
}
