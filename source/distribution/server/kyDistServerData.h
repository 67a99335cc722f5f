#ifndef KYDISTSERVERDATA_H
#define KYDISTSERVERDATA_H

#include "kyDistInstanceID.h"
#include "kyDistSession.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"

#include <atomic>

/// The state of one instance's copy of a replicated server.
enum kyDistServerStatus : unsigned char {
    /// Not installed (at construction and after an uninstall).
    KY_DIST_SERVER_STATUS_NOT_INSTALLED = 1,
    /// Installed, waiting for its first evaluation.
    KY_DIST_SERVER_STATUS_STARTING = 2,
    KY_DIST_SERVER_STATUS_STANDBY = 3,
    KY_DIST_SERVER_STATUS_ACTIVE = 4,
    /// An uninstall or shut-down was asked for.
    KY_DIST_SERVER_STATUS_LEAVING = 5,
    /// The engine refused it: a server of that name is installed there already.
    KY_DIST_SERVER_STATUS_REFUSED = 6,
};

/// One instance's record of a replicated server: the instance, its status,
/// its priority and when it was last heard of (for a remote instance the
/// arrival of its last ping, for the own record the last ping sent), in
/// seconds of the engine's monotonic clock.
///
/// Only the engine thread changes a record; the status may be read from any
/// thread.
class KYDISTRIBUTION_EXPORT kyDistServerData : public kyDistThreadSafeReference
{
public:
    kyDistServerData(const kyDistInstanceID& instance, kyDistServerStatus status, kyDistServerPriority priority,
                     double time);
    ~kyDistServerData() override;

    const kyDistInstanceID& getInstance() const { return m_instance; }
    void setInstance(const kyDistInstanceID& instance) { m_instance = instance; }
    kyDistServerStatus getStatus() const { return m_status.load(std::memory_order_acquire); }
    void setStatus(kyDistServerStatus status) { m_status.store(status, std::memory_order_release); }
    /// Compared as a signed byte: a higher value wins, 0 or below is never active.
    kyDistServerPriority getPriority() const { return m_priority; }
    double getTime() const { return m_time; }
    void setTime(double time) { m_time = time; }
    /// A candidate for the active role: priority above 0.
    bool isCandidate() const { return m_priority > 0; }
    /// Whether this record ranks below other: a lower priority, or the same
    /// priority and a lower instance (machine id first, then process id).
    bool ranksBelow(const kyDistServerData& other) const;

private:
    kyDistInstanceID m_instance;
    std::atomic<kyDistServerStatus> m_status;
    kyDistServerPriority m_priority;
    double m_time;
};

#endif
