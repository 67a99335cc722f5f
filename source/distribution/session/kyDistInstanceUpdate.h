#ifndef KYDISTINSTANCEUPDATE_H
#define KYDISTINSTANCEUPDATE_H

#include "kyDistInstanceID.h"
#include "kyDistributionExport.h"

/// The update types of a transfer: the objects of a session handed to one
/// instance after it asked to synchronize (7) or to be updated (8), the
/// replicated server's request numbers.
enum kyDistInstanceUpdateType : unsigned int {
    KY_DIST_UPDATE_NONE = 0,
    KY_DIST_UPDATE_SYNCHRONIZE = 7,
    KY_DIST_UPDATE_UPDATE = 8
};

/// One queued transfer request of a session server: the instance to hand
/// the session's objects to and the update type.
class KYDISTRIBUTION_EXPORT kyDistInstanceUpdate
{
public:
    kyDistInstanceUpdate() : m_type(KY_DIST_UPDATE_NONE) {}
    kyDistInstanceUpdate(const kyDistInstanceID& instance, unsigned int type) : m_instance(instance), m_type(type) {}

    const kyDistInstanceID& getInstance() const { return m_instance; }
    unsigned int getType() const { return m_type; }

    /// Same instance and same type.
    bool operator==(const kyDistInstanceUpdate& other) const;
    bool operator!=(const kyDistInstanceUpdate& other) const { return !(*this == other); }

private:
    kyDistInstanceID m_instance;
    unsigned int m_type;
};

#endif
