#ifndef KYINPUTPROVIDER_H
#define KYINPUTPROVIDER_H

#include "kySystemExport.h"
#include "kyKeyValue.h"
#include "kyList.h"
#include "kyXY.h"

class kyInputInterface;
class kyTypeInterface;

/// A source of input events (a window) with its ordered list of attached
/// input interfaces. The triggers hand an event to the interfaces from the
/// head of the list to its tail: triggerOnKey stops at the first interface
/// that consumes the key, the others reach every interface.
///
/// No locks: attach, detach and trigger on the thread that delivers the
/// provider's events. A callback may detach or delete any interface, itself
/// included, or attach new ones: the running trigger goes on over the
/// interfaces that were attached when it began and are still attached, and
/// never calls one that has gone. A callback may also delete the provider;
/// the trigger then calls no one else.
class KYSYSTEM_EXPORT kyInputProvider
{
public:
    kyInputProvider();
    kyInputProvider(const kyInputProvider&) = delete;
    kyInputProvider& operator=(const kyInputProvider&) = delete;
    /// Detaches every interface (none is deleted).
    virtual ~kyInputProvider();

    /// Attaches inputInterface at the head of the list (atFront) or at its
    /// tail. A null interface, or one already attached (which keeps its
    /// place), is ignored.
    void addInputInterface(kyInputInterface* inputInterface, bool atFront = false);
    /// Detaches inputInterface; nothing when it is not attached, or null.
    void removeInputInterface(kyInputInterface* inputInterface);
    /// The attached interfaces, head first.
    const kyList<kyInputInterface>& getInputInterfaces() const { return m_interfaces; }

    /// True when an interface consumed the key.
    bool triggerOnKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position, const kyXY<int>& centred,
                      kyTypeInterface* source);
    void triggerOnMouseMove(const kyXY<int>& position, const kyXY<int>& centred, kyTypeInterface* source);
    void triggerOnMouseWheel(const int& delta, const kyXY<int>& position, const kyXY<int>& centred,
                             kyTypeInterface* source);
    void triggerKeyEvaluation();
    void triggerKeyFocus(bool focus, kyTypeInterface* source);
    void triggerOnPlatformEvent(const unsigned int& message, const unsigned int& wparam, const unsigned int& lparam,
                                kyTypeInterface* source);

private:
    struct Walk;

    /// Calls call on each interface in list order until it answers true;
    /// answers whether one did.
    template <class Call>
    bool walk(const Call& call);

    kyList<kyInputInterface> m_interfaces;
    /// The triggers running on this provider, innermost first.
    Walk* m_walks;
};

#endif
