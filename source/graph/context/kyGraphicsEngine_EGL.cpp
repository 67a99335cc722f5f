/*
 * Makes the engine current only once the graphics entries have loaded; a failure throws first.
 */
#include "kyGraphicsEngine_EGL.h"

#include "kyError.h"
#include "platform/kyPlatformGraphics.h"

void kyGraphicsEngine_EGL::activate()
{
    kyString failure;
    if (!kyPlatformLoadGraphics(failure))
        kyExceptionThrows::kyThrowFatal("%s", failure);
    s_currentEngine = this;
}
