#ifndef KYDISTCLIENTMESSAGE_H
#define KYDISTCLIENTMESSAGE_H

#include "kyDistClassPool.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyDynamicType.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyType.h"

#include <atomic>
#include <cstring>

/// The kinds of a client's request (kyDistClientMessage); every other
/// number is refused by the manager thread with error 36.
enum kyDistClientMessageType : unsigned int {
    KY_DIST_MESSAGE_JOIN = 1,
    KY_DIST_MESSAGE_RESIGN = 2,
    KY_DIST_MESSAGE_SEND_EVENT = 3,
    KY_DIST_MESSAGE_ADD_OBJECT = 4,
    KY_DIST_MESSAGE_REMOVE_OBJECT = 5,
    KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS = 6,
    KY_DIST_MESSAGE_UNSUBSCRIBE_OBJECTS = 7,
    KY_DIST_MESSAGE_SUBSCRIBE_EVENTS = 8,
    KY_DIST_MESSAGE_UNSUBSCRIBE_EVENTS = 9,
    KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTES = 10,
    KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTES = 11,
    KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTE_VALUE = 12,
    KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTE_VALUE = 13,
    KY_DIST_MESSAGE_UPDATE_OBJECT = 19,
    KY_DIST_MESSAGE_REMOVE_ATTRIBUTES = 20,
    KY_DIST_MESSAGE_REQUEST_OWNERSHIP = 21,
    KY_DIST_MESSAGE_DROP_OWNERSHIP = 22,
    KY_DIST_MESSAGE_PULL_OWNERSHIP = 23,
};

KY_DIST_DECLARE_CLASS_POOL(kyDistClientMessage)

/// A client's request to its manager: queued in the client's request list
/// and executed on the manager thread. Records come from the class pool
/// "kyDistClientMessage". The manager thread stores the result before it
/// clears waiting; a waiting caller polls waiting and then reads the result.
class KYDISTRIBUTION_EXPORT kyDistClientMessage : public kyDistThreadSafeReference,
                                                  public kyMemBaseAlloc_kyDistClientMessage
{
    KY_DIST_USE_CLASS_POOL(kyDistClientMessage)

public:
    /// The kind; waiting when the caller's time-out is not 0.
    kyDistClientMessage(unsigned int kind, bool waiting);
    ~kyDistClientMessage() override;

    unsigned int getKind() const { return m_kind; }
    /// An owned copy of name.
    void setAttributeName(const kyString& name);
    const kyString* getAttributeName() const { return m_name; }

    bool isWaiting() const { return m_waiting.load(std::memory_order_acquire); }
    bool getResult() const { return m_result.load(std::memory_order_acquire); }
    /// Result first, then waiting cleared.
    void complete(bool result)
    {
        m_result.store(result, std::memory_order_relaxed);
        m_waiting.store(false, std::memory_order_release);
    }

    /// Completes the record with false as never executed (its client left).
    void drop()
    {
        m_dropped.store(true, std::memory_order_relaxed);
        complete(false);
    }
    bool wasDropped() const { return m_dropped.load(std::memory_order_acquire); }

    kyType* m_type;
    bool m_flag;
    /// Library-internal: an update record its client takes back for reuse
    /// once executed (it fits in the padding: the record keeps its size).
    bool m_reusable;
    kyRefPointer<kyReference> m_first;
    kyRefPointer<kyReference> m_second;
    /// An update of one attribute posted without a transaction (no
    /// evaluator had to see one): the manager thread makes the transaction,
    /// so that its records are made and freed on that one thread.
    /// The record keeps the name's bytes and the value: with them it stays
    /// small enough for the C library's quick lists of small blocks.
    void setUpdate(const kyString& name, const kyDynamicType& value);
    bool hasUpdate() const { return m_hasUpdate; }
    kyString getUpdateName() const;
    /// Whether the update's name is name, byte for byte.
    bool isUpdateOf(const kyString& name) const
    {
        return m_updateLength == name.length() &&
               (m_updateLength == 0 || std::memcmp(m_updateText, name.getString(), m_updateLength) == 0);
    }
    const kyDynamicType& getUpdateValue() const { return m_updateValue; }
    /// Library-internal, on the thread holding the only reference: releases
    /// the object and the transaction, clears the value and the result; the
    /// update's name bytes stay for the next update of the same name.
    void clearForReuse();

private:
    kyDistClientMessage(const kyDistClientMessage&) = delete;
    kyDistClientMessage& operator=(const kyDistClientMessage&) = delete;

    kyString* m_name;
    kyDynamicType m_updateValue;
    char* m_updateText;
    unsigned short m_updateLength;
    bool m_hasUpdate;
    unsigned int m_kind;
    std::atomic<bool> m_waiting;
    std::atomic<bool> m_result;
    std::atomic<bool> m_dropped;
};

#endif
