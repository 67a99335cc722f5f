#ifndef KYDISTINVOKEDATA_H
#define KYDISTINVOKEDATA_H

#include "kyDistInvokeMessage.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"

#include <atomic>

/// An invoke (or tick-interval) request travelling to a client's dispatch
/// thread as the object of a kind 14 (15) notification. The dispatch
/// replaces the value by the answer, then sets done; the invoker polls done.
class KYDISTRIBUTION_EXPORT kyDistInvokeData : public kyDistThreadSafeReference
{
public:
    explicit kyDistInvokeData(const kyDistInvokeMessage& message);
    ~kyDistInvokeData() override;

    kyDistInvokeMessage m_message;

    bool isDone() const { return m_done.load(std::memory_order_acquire); }
    void setDone() { m_done.store(true, std::memory_order_release); }

private:
    kyDistInvokeData(const kyDistInvokeData&) = delete;
    kyDistInvokeData& operator=(const kyDistInvokeData&) = delete;

    std::atomic<bool> m_done;
};

#endif
