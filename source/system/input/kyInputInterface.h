#ifndef KYINPUTINTERFACE_H
#define KYINPUTINTERFACE_H

#include "kySystemExport.h"
#include "kyKeyValue.h"
#include "kyList.h"
#include "kyType.h"
#include "kyXY.h"

class kyInputProvider;

/// An object that receives the input events of the providers (windows) it
/// is attached to: keys, pointer moves, wheel notches, focus changes, the
/// evaluation hook and the platform messages the window passes on. Every
/// callback has a default that does nothing (onKey answers false).
///
/// Positions are window pixels with y growing downwards; centred is the
/// same position relative to the window's centre. source is the window.
///
/// Attach with kyInputProvider::addInputInterface. An interface lists its
/// providers and its destructor detaches it from every one of them, so an
/// interface may be deleted while attached; neither side owns the other.
/// Subclasses answer this class's type.
class KYSYSTEM_EXPORT kyInputInterface : public kyTypeInterface
{
    KY_DECLARE_TYPE()
public:
    kyInputInterface();
    kyInputInterface(const kyInputInterface&) = delete;
    kyInputInterface& operator=(const kyInputInterface&) = delete;
    /// Detaches from every provider.
    virtual ~kyInputInterface();

    /// A key event; true consumes the key: interfaces after this one on the
    /// provider's list do not see it.
    virtual bool onKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position, const kyXY<int>& centred,
                       kyTypeInterface* source);
    virtual void onMouseMove(const kyXY<int>& position, const kyXY<int>& centred, kyTypeInterface* source);
    /// delta: wheel notches, positive away from the user.
    virtual void onMouseWheel(const int& delta, const kyXY<int>& position, const kyXY<int>& centred,
                              kyTypeInterface* source);
    /// The hook in which an interface applies the keys it holds down.
    virtual void onKeyEvaluation();
    virtual void onKeyFocus(bool focus, kyTypeInterface* source);
    /// A platform message the window passes on to its default handling: its
    /// number and the low 32 bits of its two parameters.
    virtual void onPlatformEvent(const unsigned int& message, const unsigned int& wparam, const unsigned int& lparam,
                                 kyTypeInterface* source);

    /// The providers this interface is attached to.
    const kyList<kyInputProvider>& getInputProviders() const { return m_providers; }

private:
    friend class kyInputProvider;

    kyList<kyInputProvider> m_providers;
};

#endif
