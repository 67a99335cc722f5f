#ifndef KYDISTINTERNALS_H
#define KYDISTINTERNALS_H

#include "kyDistInstanceID.h"
#include "kyDistributionExport.h"

/// Process-wide state that the distribution engines and the remote channels
/// share, not meant for applications: the list of pending remote instances,
/// peers that stopped answering and that every channel should forget.
///
/// The replicated server engine adds an instance whose server pings stopped;
/// every remote channel asks, once a second for each peer it tracks, whether
/// that peer is pending, passing itself as the handler, and forgets the peer
/// when the answer is true; the manager clears the list when it shuts down.
/// Every operation holds the list's lock for its whole run.
class KYDISTRIBUTION_EXPORT kyDistInternals
{
public:
    /// Adds instance with no handler yet; nothing when it is pending already.
    static void kyDistAddPendingInstance(const kyDistInstanceID& instance);
    /// False when instance is not pending. Otherwise true, and the entry
    /// records handler when it has none yet, is removed when it holds another
    /// handler, and stays as it is when it holds this one: of a manager's two
    /// channels, the first to ask marks the entry and the second removes it.
    /// The handler is only compared, never used.
    static bool kyDistProcessPendingInstance(const kyDistInstanceID& instance, void* handler);
    /// Removes every entry.
    static void kyDistClearPendingInstances();
    /// The number of pending instances.
    static unsigned int kyDistGetPendingInstanceCount();

private:
    kyDistInternals() = delete;
};

#endif
