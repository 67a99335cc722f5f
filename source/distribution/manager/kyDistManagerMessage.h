#ifndef KYDISTMANAGERMESSAGE_H
#define KYDISTMANAGERMESSAGE_H

#include "kyDistSession.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyRefPointer.h"
#include "kyString.h"

#include <atomic>

/// The kinds of request the manager thread executes for the manager's own
/// operations and the clients' initialize, uninitialize and session
/// subscriptions. Kind 2 is not produced.
enum kyDistManagerMessageType : int {
    KY_DIST_REQUEST_GET_SESSION = 1,
    KY_DIST_REQUEST_SUBSCRIBE_SESSIONS = 3,
    KY_DIST_REQUEST_UNSUBSCRIBE_SESSIONS = 4,
    KY_DIST_REQUEST_INITIALIZE_CLIENT = 5,
    KY_DIST_REQUEST_UNINITIALIZE_CLIENT = 6,
    KY_DIST_REQUEST_DEBUG_MODE = 7,
    KY_DIST_REQUEST_HAS_PENDING_DATA = 8,
    KY_DIST_REQUEST_QUEUE_INFO = 9,
};

/// A request to the manager thread. Its producer and the queue each hold a
/// reference. The producer polls pending; the manager thread stores result
/// (and the out fields) before it clears pending, so a producer that sees
/// pending cleared reads them complete.
class KYDISTRIBUTION_EXPORT kyDistManagerMessage : public kyDistThreadSafeReference
{
public:
    explicit kyDistManagerMessage(int kind);
    ~kyDistManagerMessage() override;

    /// Result first, then pending cleared (release).
    void complete(bool result)
    {
        m_result.store(result, std::memory_order_relaxed);
        m_pending.store(false, std::memory_order_release);
    }
    bool isPending() const { return m_pending.load(std::memory_order_acquire); }
    bool getResult() const { return m_result.load(std::memory_order_acquire); }
    void setResult(bool result) { m_result.store(result, std::memory_order_relaxed); }

    kyString m_name;
    kyRefPointer<kyDistSession> m_session;
    kyDistClientInterface* m_client;
    void* m_object;
    int m_kind;
    int m_value;
    unsigned int m_callerThread;
    kyDistServerPriority m_priority;
    bool m_sendExisting;
    bool m_global;

private:
    kyDistManagerMessage(const kyDistManagerMessage&) = delete;
    kyDistManagerMessage& operator=(const kyDistManagerMessage&) = delete;

    std::atomic<bool> m_pending;
    std::atomic<bool> m_result;
};

#endif
