/*
 * Keeps one process-wide prototype renderer; installing replaces it, uninstalling empties the
 * holder, and getAudioRender clones whatever is held at that moment.
 */
#include "kyAudioRenderInterface.h"

KY_DEFINE_TYPE(kyAudioRenderInterface, kyRenderBase);

namespace {
kyRefPointer<kyAudioRenderInterface>& kyAudioRenderInterfacePrototype()
{
    // The holder is allocated once and never deleted, so calls made while other statics are being
    // destroyed still find it.
    static kyRefPointer<kyAudioRenderInterface>* prototype = new kyRefPointer<kyAudioRenderInterface>();
    return *prototype;
}
} // namespace

void kyAudioRenderInterface::installFactory(kyAudioRenderInterface* prototype)
{
    kyAudioRenderInterfacePrototype() = prototype;
}

bool kyAudioRenderInterface::hasFactory()
{
    return kyAudioRenderInterfacePrototype().valid();
}

void kyAudioRenderInterface::unInstallFactory()
{
    kyAudioRenderInterfacePrototype() = nullptr;
}

kyAudioRenderInterface* kyAudioRenderInterface::getAudioRender()
{
    kyAudioRenderInterface* prototype = kyAudioRenderInterfacePrototype().get();
    return prototype ? static_cast<kyAudioRenderInterface*>(prototype->clone()) : nullptr;
}
