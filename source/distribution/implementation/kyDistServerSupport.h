#ifndef KYDISTSERVERSUPPORT_H
#define KYDISTSERVERSUPPORT_H

#include "kyMessage.h"
#include "implementation/kyDistMutexHold.h"
#include "kyString.h"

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

} // namespace kyDistServerSupport

#endif
