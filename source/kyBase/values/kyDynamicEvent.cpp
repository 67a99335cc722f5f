#include "kyDynamicEvent.h"

#include <optional>

kyDynamicEventData::kyDynamicEventData() : m_eventID(0) {}

kyDynamicEventData::~kyDynamicEventData() = default;

kyDynamicEventInterface::kyDynamicEventInterface() = default;

kyDynamicEventInterface::~kyDynamicEventInterface() = default;

void kyDynamicEventInterface::onNotifyStatus(kyDynamicEventNotifyInterface* /*listener*/, kyNotifyState /*state*/) {}

kyReference* kyDynamicEventInterface::getBaseClassReference()
{
    return nullptr;
}

void kyDynamicEventInterface::sendEvent(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                                        const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                                        const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                                        const kyDynamicType& a8, const kyDynamicType& a9)
{
    const kyDynamicType* values[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    const kyDynamicType* none = &kyDynamicTypeVoidValue();
    {
        // Delivered at once when no other record is queued: the listeners get
        // copies of the given values made once for all of them (a value left
        // out is the shared void value), and no record is built.
        std::optional<kyDynamicType> copies[10];
        const kyDynamicType* given[10];
        for (int i = 0; i < 10; ++i) {
            if (values[i] != none) {
                copies[i].emplace(*values[i]);
                given[i] = &*copies[i];
            } else {
                given[i] = none;
            }
        }
        if (deliverUnqueued(0, [this, id, &given](kyDynamicEventNotifyInterface* listener) {
                listener->onDynamicEvent(this, id, *given[0], *given[1], *given[2], *given[3], *given[4],
                                         *given[5], *given[6], *given[7], *given[8], *given[9]);
            }))
            return;
    }
    kyDynamicEventRecord record(new kyDynamicEventData);
    record->m_eventID = id;
    // A value left out is the shared void value, which the new record holds already.
    for (int i = 0; i < 10; ++i)
        if (values[i] != none)
            record->m_values[i] = *values[i];
    // Key 0, due at once, never expires, priority 0; delivered now while
    // immediate delivery is on.
    postNotify(record, 0, 0, 0, 0, false);
}

kyDynamicEventNotifyInterface::kyDynamicEventNotifyInterface() = default;

kyDynamicEventNotifyInterface::~kyDynamicEventNotifyInterface() = default;

void kyDynamicEventNotifyInterface::onNotify(kyDynamicEventInterface* master, kyDynamicEventRecord& data,
                                             unsigned long long /*key*/)
{
    const kyDynamicEventData& event = *data;
    onDynamicEvent(master, event.m_eventID, event.m_values[0], event.m_values[1], event.m_values[2],
                   event.m_values[3], event.m_values[4], event.m_values[5], event.m_values[6], event.m_values[7],
                   event.m_values[8], event.m_values[9]);
}
