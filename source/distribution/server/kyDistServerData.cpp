/*
 * Builds a record from its four values and ranks records by priority first, with the instance as
 * tie-break, so copies of equal priority still have one winner.
 */
#include "kyDistServerData.h"

kyDistServerData::kyDistServerData(const kyDistInstanceID& instance, kyDistServerStatus status,
                                   kyDistServerPriority priority, double time)
    : m_instance(instance), m_status(status), m_priority(priority), m_time(time)
{
}

kyDistServerData::~kyDistServerData() = default;

bool kyDistServerData::ranksBelow(const kyDistServerData& other) const
{
    if (m_priority != other.m_priority)
        return m_priority < other.m_priority;
    return m_instance < other.m_instance;
}
