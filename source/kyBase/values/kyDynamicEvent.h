#ifndef KYDYNAMICEVENT_H
#define KYDYNAMICEVENT_H

#include "kyBaseExport.h"
#include "kyDynamicType.h"
#include "kyNotifyMaster.h"
#include "kyRefPointer.h"
#include "kyReference.h"

class kyDynamicEventInterface;
class kyDynamicEventNotifyInterface;

/// One dynamic event: the number the sender chose and ten values ("void"
/// where the sender gave none). Shared by every listener of one send.
class KYBASE_EXPORT kyDynamicEventData : public kyReference
{
public:
    kyDynamicEventData();
    ~kyDynamicEventData() override;

    unsigned long long m_eventID;
    kyDynamicType m_values[10];
};

typedef kyRefPointer<kyDynamicEventData> kyDynamicEventRecord;

/// The sending side of dynamic events. Listeners subscribe through
/// kyDynamicEventNotifyInterface::subscribe (optionally with a non-zero key,
/// which sendEvent never uses, so such a listener hears nothing from it).
///
/// sendEvent queues one record and, while immediate delivery is on (the
/// default), delivers it on the calling thread before it returns: to every
/// listener in subscription order. Handlers of one sender never run at the
/// same time (the delivery lock); a handler that sends on the same sender
/// queues its event, which the running delivery hands out after the current
/// pass instead of nesting. Exceptions of a handler reach the sender's caller.
class KYBASE_EXPORT kyDynamicEventInterface
    : public kyNotifyMaster<kyDynamicEventInterface, kyDynamicEventNotifyInterface, kyDynamicEventRecord>
{
public:
    kyDynamicEventInterface();
    ~kyDynamicEventInterface() override;

    /// A listener's subscription changed (nothing here).
    void onNotifyStatus(kyDynamicEventNotifyInterface* listener, kyNotifyState state) override;
    /// The reference-counted object behind this sender, when it is one; null here.
    virtual kyReference* getBaseClassReference();

    /// Sends event id with up to ten values (see the class notes).
    void sendEvent(unsigned long long id, const kyDynamicType& a0 = kyDynamicTypeVoidValue(),
                   const kyDynamicType& a1 = kyDynamicTypeVoidValue(), const kyDynamicType& a2 = kyDynamicTypeVoidValue(),
                   const kyDynamicType& a3 = kyDynamicTypeVoidValue(), const kyDynamicType& a4 = kyDynamicTypeVoidValue(),
                   const kyDynamicType& a5 = kyDynamicTypeVoidValue(), const kyDynamicType& a6 = kyDynamicTypeVoidValue(),
                   const kyDynamicType& a7 = kyDynamicTypeVoidValue(), const kyDynamicType& a8 = kyDynamicTypeVoidValue(),
                   const kyDynamicType& a9 = kyDynamicTypeVoidValue());
};

/// The listening side of dynamic events: onDynamicEvent receives the sender,
/// the event number and the ten values, on the thread that delivers.
/// A listener destroyed while another thread may deliver to it calls
/// leaveAllMasters() first in its own destructor.
class KYBASE_EXPORT kyDynamicEventNotifyInterface
    : public kyNotifySlave<kyDynamicEventInterface, kyDynamicEventNotifyInterface, kyDynamicEventRecord>
{
public:
    kyDynamicEventNotifyInterface();
    ~kyDynamicEventNotifyInterface() override;

    virtual void onDynamicEvent(kyDynamicEventInterface* sender, unsigned long long id, const kyDynamicType& a0,
                                const kyDynamicType& a1, const kyDynamicType& a2, const kyDynamicType& a3,
                                const kyDynamicType& a4, const kyDynamicType& a5, const kyDynamicType& a6,
                                const kyDynamicType& a7, const kyDynamicType& a8, const kyDynamicType& a9) = 0;

    /// Unpacks the record for onDynamicEvent (final: listeners implement
    /// onDynamicEvent).
    void onNotify(kyDynamicEventInterface* master, kyDynamicEventRecord& data, unsigned long long key) final;
};

#endif
