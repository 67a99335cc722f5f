#ifndef KYDISTQUEUEINFO_H
#define KYDISTQUEUEINFO_H

#include "kyDistributionExport.h"
#include "kyReference.h"
#include "kyString.h"

/// One row of queue statistics (kyDistManager::getQueueInfo): a name and two
/// counts. The manager's row is "Tolvane Distribution Manager" with the
/// number of queued requests and 0; sessions append rows of their own.
class KYDISTRIBUTION_EXPORT kyDistQueueInfo : public kyReference
{
public:
    kyDistQueueInfo(const kyString& name, unsigned int first, unsigned int second)
        : m_name(name), m_first(first), m_second(second)
    {
    }
    ~kyDistQueueInfo() override;

    const kyString& getName() const { return m_name; }
    unsigned int getFirstCount() const { return m_first; }
    unsigned int getSecondCount() const { return m_second; }

private:
    kyString m_name;
    unsigned int m_first;
    unsigned int m_second;
};

#endif
