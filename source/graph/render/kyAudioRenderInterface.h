#ifndef KYAUDIORENDERINTERFACE_H
#define KYAUDIORENDERINTERFACE_H

#include "kyRenderBase.h"

/// The renderer of sound: the platform installs a prototype, and every
/// getAudioRender hands out a new clone of it.
class KYGRAPH_EXPORT kyAudioRenderInterface : public kyRenderBase
{
    KY_DECLARE_TYPE()
public:
    kyAudioRenderInterface() = default;
    kyReference* clone() const override = 0;

    /// Holds prototype (releasing the one before); the same one again does
    /// nothing.
    static void installFactory(kyAudioRenderInterface* prototype);
    static bool hasFactory();
    static void unInstallFactory();
    /// A new clone of the installed prototype, null without one.
    static kyAudioRenderInterface* getAudioRender();
};

#endif
