#ifndef KYDISTSERVERSUPPORT_H
#define KYDISTSERVERSUPPORT_H

#include "kyMessage.h"
#include "implementation/kyDistMutexHold.h"
#include "kyString.h"

#include <algorithm>
#include <vector>

// What the replicated server classes share: their message sender and
// levels, and the scoped hold of a kyMutex.
namespace kyDistServerSupport {

inline const kyString& sender()
{
    static const kyString name("TolvaneDistribution");
    return name;
}

constexpr kyMessageLevel DEBUG_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
constexpr kyMessageLevel NOTICE_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
constexpr kyMessageLevel WARNING_LEVEL = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

typedef kyDistMutexHold Hold;

/// Appends item to an engine's install or uninstall queue unless it is there.
template <class T>
void queueOnce(std::vector<T*>& queue, T* item)
{
    if (std::find(queue.begin(), queue.end(), item) == queue.end())
        queue.push_back(item);
}

/// Takes item out of queue; whether it was there.
template <class T>
bool unqueue(std::vector<T*>& queue, T* item)
{
    auto found = std::find(queue.begin(), queue.end(), item);
    if (found == queue.end())
        return false;
    queue.erase(found);
    return true;
}

} // namespace kyDistServerSupport

#endif
