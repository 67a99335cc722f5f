/*
 * Supplies handlers that ignore their events, so a subclass overrides just those it needs, and
 * detaches a dying interface from the providers still listed in it.
 */
#include "kyInputInterface.h"

#include "kyInputProvider.h"

KY_DEFINE_ROOT_TYPE(kyInputInterface);

kyInputInterface::kyInputInterface() = default;

kyInputInterface::~kyInputInterface()
{
    // Fetches the first provider afresh each time instead of iterating, since removal changes the
    // list. The loop ends only if removeInputInterface also takes the provider out of m_providers.
    while (kyInputProvider* provider = m_providers.getFirst())
        provider->removeInputInterface(this);
}

bool kyInputInterface::onKey(kyKeyValue /*key*/, kyKeyState /*state*/, const kyXY<int>& /*position*/,
                             const kyXY<int>& /*centred*/, kyTypeInterface* /*source*/)
{
    return false;
}

void kyInputInterface::onMouseMove(const kyXY<int>& /*position*/, const kyXY<int>& /*centred*/,
                                   kyTypeInterface* /*source*/)
{
}

void kyInputInterface::onMouseWheel(const int& /*delta*/, const kyXY<int>& /*position*/,
                                    const kyXY<int>& /*centred*/, kyTypeInterface* /*source*/)
{
}

void kyInputInterface::onKeyEvaluation() {}

void kyInputInterface::onKeyFocus(bool /*focus*/, kyTypeInterface* /*source*/) {}

void kyInputInterface::onPlatformEvent(const unsigned int& /*message*/, const unsigned int& /*wparam*/,
                                       const unsigned int& /*lparam*/, kyTypeInterface* /*source*/)
{
}
