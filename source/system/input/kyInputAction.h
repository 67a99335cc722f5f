#ifndef KYINPUTACTION_H
#define KYINPUTACTION_H

#include "kySystemExport.h"
#include "kyInputInterface.h"

/// An input interface bound to one key and one key state: an event with
/// exactly that key and state calls onAction with the event's source and is
/// consumed; every other event passes on. A subclass supplies the action.
class KYSYSTEM_EXPORT kyInputAction : public kyInputInterface
{
public:
    kyInputAction(kyKeyValue key, kyKeyState state);
    ~kyInputAction() override;

    bool onKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position, const kyXY<int>& centred,
               kyTypeInterface* source) override;
    /// The action, on the thread that delivers the provider's events.
    virtual void onAction(kyTypeInterface* source) = 0;

    kyKeyValue getKeyValue() const { return m_key; }
    kyKeyState getKeyState() const { return m_state; }

private:
    const kyKeyValue m_key;
    const kyKeyState m_state;
};

#endif
