#ifndef KYNOTIFYMASTER_H
#define KYNOTIFYMASTER_H

#include "kyList.h"
#include "kyMutex.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyThread.h"
#include "kyTime.h"

#include <cfloat>
#include <cstdint>
#include <vector>

/// What a side of a notification link is told when subscription requests are
/// applied or a side goes away.
enum kyNotifyState : int
{
    /// A subscription became active (both sides).
    KY_NOTIFY_SUBSCRIBED = 0,
    /// To the master: a still pending subscription request was cancelled by
    /// a later unsubscription (the slave hears KY_NOTIFY_UNSUBSCRIBED).
    KY_NOTIFY_CANCELLED = 1,
    /// To the slave only: the request was refused because the slave already
    /// receives that sender, or every sender.
    KY_NOTIFY_REFUSED = 2,
    /// An active subscription ended (both sides), or, to the slave, its
    /// pending request was cancelled.
    KY_NOTIFY_UNSUBSCRIBED = 3,
    /// To each slave of a master that is being destroyed.
    KY_NOTIFY_MASTER_DESTROYED = 4,
    /// To the master of a slave that is being destroyed.
    KY_NOTIFY_SLAVE_DESTROYED = 5
};

/// One subscription, or one request to subscribe or unsubscribe: the slave,
/// the sender it listens to (null: every sender) and the request's sequence
/// number.
template <class S>
class kyPendSub : public kyReference
{
public:
    kyPendSub(S* slave, const void* sender, unsigned int id) : m_slave(slave), m_sender(sender), m_id(id), m_active(0)
    {
        m_copyMode = 1; // lists share entries, never clone them
    }
    ~kyPendSub() override = default;

    /// Whether the sender filter lets a notification of sender through.
    bool accepts(unsigned long long sender) const
    {
        return m_sender == nullptr ||
               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(m_sender)) == sender;
    }

    S* m_slave;
    const void* m_sender;
    unsigned int m_id;
    /// Set while the entry is in the master's active list. A delivery pass
    /// works on a copy of that list and tests the mark before every call, so
    /// a subscription that ends during the pass receives nothing more.
    unsigned char m_active;
};

/// One queued notification: the data, the sender as a 64-bit key, the time
/// from which it may be delivered and the time after which it is dropped
/// (both on the kyTime::systemSeconds clock; the largest double never expires).
template <class D>
class kyPendData : public kyReference
{
public:
    kyPendData(const D& data, unsigned long long sender, double dueTime, double expiryTime)
        : m_data(), m_sender(sender), m_dueTime(dueTime), m_expiryTime(expiryTime)
    {
        m_copyMode = 1;
        // Assigned, not copy-constructed: a reference pointer copy would
        // clone a message that asks for deep copies.
        m_data = data;
    }
    ~kyPendData() override = default;

    D m_data;
    unsigned long long m_sender;
    double m_dueTime;
    double m_expiryTime;
};

template <class M, class S, class D>
class kyNotifySlave;

/// The sending side of notifications. M is the class that derives from this
/// template, S the slave class (derived from kyNotifySlave<M, S, D>) and D the
/// data handed to the slaves.
///
/// Slaves queue subscription requests (kyNotifySlave::subscribe); the master
/// applies them at its next updateSubscriptions or triggerNotify. Posted data
/// waits in a list ordered by priority (higher first, equal priorities in
/// posting order) until a trigger delivers it on the triggering thread:
/// every record that is due goes to onNotify of each active subscription whose
/// sender filter matches, in subscription order. With immediate delivery on
/// (the default) every post triggers at once.
///
/// Deliveries of one master never overlap: they run under its delivery lock.
/// A trigger made from inside onNotify on the delivering thread does not
/// nest; the running trigger makes one more pass once the current one ends,
/// so what was posted meanwhile is delivered before the outer call returns.
///
/// Locks, always taken in this order: the delivery lock, the subscription
/// lock, a slave's own lock; the pending-data lock is a leaf. Status reports
/// (onNotifyStatus) and onNotify run with the delivery lock held and no
/// other lock of this master.
///
/// A slave may be destroyed inside its own onNotify or status report; a
/// master must not be destroyed during its own delivery.
template <class M, class S, class D>
class kyNotifyMaster
{
public:
    typedef kyPendSub<S> Subscription;
    typedef kyPendData<D> Data;

    kyNotifyMaster()
        : m_subscriptionLock(true), m_deliveryLock(true), m_sequence(0), m_dataLock(true), m_immediate(1),
          m_delivering(0), m_again(0), m_self(nullptr), m_reports(nullptr), m_updates(nullptr)
    {
        // Every post passes through these two lists: their nodes are reused.
        m_pending.setNodeRecycling(true);
        m_delivery.setNodeRecycling(true);
    }
    /// Detaches every slave, active or requested, reporting
    /// KY_NOTIFY_MASTER_DESTROYED to each; queued data is released.
    virtual ~kyNotifyMaster() { detachAllSlaves(); }

    /// Status of one of this master's slaves.
    virtual void onNotifyStatus(S* /*slave*/, kyNotifyState /*state*/) {}

    /// Queues a subscription request of slave for the notifications of sender
    /// (null: every sender) and lists this master at the slave. Applied at
    /// the next updateSubscriptions. A null slave is ignored.
    void addSubscriber(S* slave, const void* sender = nullptr)
    {
        if (!slave)
            return;
        kyBodyGuard guard(m_subscriptionLock);
        m_self = self();
        m_pendingAdd.append(new Subscription(slave, sender, m_sequence++));
        kyNotifySlave<M, S, D>* base = slave;
        kyBodyGuard slaveGuard(base->m_masterLock);
        base->m_self = slave;
        if (!base->m_masters.contains(m_self))
            base->m_masters.append(m_self);
    }
    /// Queues the end of every subscription of slave, and the cancellation of
    /// its earlier requests. A null slave is ignored.
    void removeSubscriber(S* slave)
    {
        if (!slave)
            return;
        kyBodyGuard guard(m_subscriptionLock);
        m_pendingRemove.append(new Subscription(slave, nullptr, m_sequence++));
    }

    /// Applies the queued requests: unsubscriptions first (each cancels the
    /// same slave's earlier requests, reporting KY_NOTIFY_UNSUBSCRIBED to the
    /// slave and KY_NOTIFY_CANCELLED to the master, and ends its active
    /// subscriptions, reporting KY_NOTIFY_UNSUBSCRIBED to both), then
    /// subscriptions (refused with KY_NOTIFY_REFUSED to the slave when it
    /// already receives that sender or every sender; a request for every
    /// sender replaces the slave's filtered subscriptions; else appended,
    /// reporting KY_NOTIFY_SUBSCRIBED to both). A slave left with neither a
    /// subscription nor a request here no longer lists this master. Returns
    /// whether any request was applied.
    bool updateSubscriptions();

    /// Applies the requests, then delivers what is due (see the class
    /// notes). True when requests were applied or anything was queued for
    /// delivery.
    bool triggerNotify();

    /// Queues data from sender with a priority (higher first). It may be
    /// delivered from dueTime on (systemSeconds; 0: at once) and is dropped
    /// validity seconds after posting (0: never). Delivers at once when force
    /// is set or immediate delivery is on.
    void postNotify(const D& data, unsigned long long sender, unsigned int priority = 0, double dueTime = 0,
                    double validity = 0, bool force = false)
    {
        const double expiry = validity != 0 ? kyTime::systemSeconds() + validity : DBL_MAX;
        bool deliver;
        {
            kyBodyGuard guard(m_dataLock);
            m_pending.insertSorted(new Data(data, sender, dueTime, expiry), -static_cast<double>(priority));
            deliver = force || m_immediate;
        }
        if (deliver)
            triggerNotify();
    }

    void setImmediateDelivery(bool on)
    {
        kyBodyGuard guard(m_dataLock);
        m_immediate = on ? 1 : 0;
    }
    bool getImmediateDelivery() const
    {
        kyBodyGuard guard(m_dataLock);
        return m_immediate != 0;
    }
    /// Active subscriptions.
    unsigned int getSubscriptionCount() const
    {
        kyBodyGuard guard(m_subscriptionLock);
        return m_active.getSize();
    }
    /// Queued records, posted or waiting for their due time.
    unsigned int getQueuedCount() const
    {
        kyBodyGuard guard(m_dataLock);
        return m_pending.getSize() + m_delivery.getSize();
    }

protected:
    /// This object as M, for code that runs while it is alive. Destruction
    /// paths use m_self, recorded when the first slave was linked.
    M* self() { return static_cast<M*>(this); }

    /// A status report in progress, so that a slave destroyed inside its own
    /// report can tell the reporting code not to touch it again.
    struct ReportFrame
    {
        S* slave;
        bool gone;
        ReportFrame* outer;
    };
    /// An update in progress, with the slaves destroyed while it runs (on its
    /// own thread, from a report), whose remaining requests are void.
    struct UpdateFrame
    {
        kyList<S> gone;
        UpdateFrame* outer;
    };

    /// Reports state to slave; false when the slave was destroyed meanwhile.
    /// The caller holds the delivery lock.
    bool reportToSlave(S* slave, kyNotifyState state)
    {
        ReportFrame frame{slave, false, m_reports};
        m_reports = &frame;
        try {
            slave->onNotifyStatus(m_self, slave, state);
        } catch (...) {
            m_reports = frame.outer;
            throw;
        }
        m_reports = frame.outer;
        return !frame.gone;
    }
    /// Drops every entry of slave and marks its report frames; the caller
    /// holds the delivery and subscription locks.
    void forgetSlave(S* slave)
    {
        dropEntries(m_active, slave, true);
        dropEntries(m_pendingAdd, slave, false);
        dropEntries(m_pendingRemove, slave, false);
        for (ReportFrame* frame = m_reports; frame; frame = frame->outer)
            if (frame->slave == slave)
                frame->gone = true;
        for (UpdateFrame* frame = m_updates; frame; frame = frame->outer)
            if (!frame->gone.contains(slave))
                frame->gone.append(slave);
    }
    static void dropEntries(kyRefList<Subscription>& list, S* slave, bool active)
    {
        kyListIterator<Subscription> it(list);
        while (Subscription* entry = it.iterate()) {
            if (entry->m_slave == slave) {
                if (active)
                    entry->m_active = 0;
                it.removeCurrent();
            }
        }
    }
    /// Whether slave still has a subscription or a request here; the caller
    /// holds the subscription lock.
    bool stillLinked(S* slave) const
    {
        for (typename kyList<Subscription>::Node* n = m_active.getFirstNode(); n; n = n->m_next)
            if (n->m_item->m_slave == slave)
                return true;
        for (typename kyList<Subscription>::Node* n = m_pendingAdd.getFirstNode(); n; n = n->m_next)
            if (n->m_item->m_slave == slave)
                return true;
        return false;
    }
    /// Takes this master off slave's list when nothing links them any more;
    /// the caller holds the delivery lock.
    void unlinkIfIdle(S* slave)
    {
        kyBodyGuard guard(m_subscriptionLock);
        if (stillLinked(slave))
            return;
        kyNotifySlave<M, S, D>* base = slave;
        kyBodyGuard slaveGuard(base->m_masterLock);
        base->m_masters.remove(m_self);
    }

    void detachAllSlaves()
    {
        kyBodyGuard delivery(m_deliveryLock);
        for (;;) {
            S* slave = nullptr;
            {
                kyBodyGuard guard(m_subscriptionLock);
                if (Subscription* entry = m_active.getFirst())
                    slave = entry->m_slave;
                else if (Subscription* request = m_pendingAdd.getFirst())
                    slave = request->m_slave;
                if (!slave) {
                    m_pendingRemove.clear();
                    break;
                }
                forgetSlave(slave);
            }
            // The slave still lists this master while it hears the report, so
            // a destruction on another thread waits for the delivery lock.
            if (!reportToSlave(slave, KY_NOTIFY_MASTER_DESTROYED))
                continue;
            kyNotifySlave<M, S, D>* base = slave;
            kyBodyGuard slaveGuard(base->m_masterLock);
            base->m_masters.remove(m_self);
        }
        kyBodyGuard data(m_dataLock);
        m_pending.clear();
        m_delivery.clear();
    }

    /// Items in order, each holding a reference while it is listed; the first
    /// sixteen in place, since a pass usually walks one record to a handful of
    /// subscriptions (no node to allocate for each).
    template <class T>
    class PassItems
    {
    public:
        PassItems() = default;
        PassItems(const PassItems&) = delete;
        PassItems& operator=(const PassItems&) = delete;
        ~PassItems() { clear(); }
        void append(T* item)
        {
            if (m_size >= InPlace) {
                if (m_more.empty())
                    m_more.reserve(InPlace);
                m_more.push_back(item);
            } else {
                m_inPlace[m_size] = item;
            }
            // Records and subscriptions keep kyReference's own counting.
            item->inlineRef();
            ++m_size;
        }
        T* at(unsigned int i) const { return i < InPlace ? m_inPlace[i] : m_more[i - InPlace]; }
        unsigned int size() const { return m_size; }
        void clear()
        {
            const unsigned int n = m_size;
            m_size = 0;
            for (unsigned int i = 0; i < n; ++i)
                at(i)->inlineUnref();
            m_more.clear();
        }

    private:
        static constexpr unsigned int InPlace = 16;
        T* m_inPlace[InPlace];
        std::vector<T*> m_more;
        unsigned int m_size = 0;
    };

    /// Puts back what a delivery pass left unwalked (the records of walk from
    /// index next on) and clears the delivering mark, also when onNotify throws.
    struct PassEnd
    {
        kyNotifyMaster* master;
        PassItems<Data>* walk;
        unsigned int* next;
        kyRefList<Data>* kept;
        ~PassEnd()
        {
            for (unsigned int i = *next; i < walk->size(); ++i)
                kept->append(walk->at(i));
            walk->clear();
            if (kept->isEmpty()) {
                master->m_delivering = 0;
                return;
            }
            kyBodyGuard guard(master->m_dataLock);
            // Records kept back stand before anything left in the delivery list.
            while (Data* record = master->m_delivery.getFirst()) {
                kept->append(record);
                master->m_delivery.removeFirst();
            }
            while (Data* record = kept->getFirst()) {
                master->m_delivery.append(record);
                kept->removeFirst();
            }
            master->m_delivering = 0;
        }
    };

    /// One delivery pass; the caller holds the delivery lock. Returns whether
    /// anything was queued for delivery.
    bool deliverPass();

    /// Delivers a post from sender (priority 0, due at once, never expiring)
    /// without queuing a record, when the post would be the only record of an
    /// immediate pass: immediate delivery on, nothing queued, no subscription
    /// request waiting and no delivery of this master running on the calling
    /// thread. call(slave) then runs for each active subscription whose filter
    /// takes sender, in subscription order, exactly as a pass would hand the
    /// record out, and the passes for what the handlers posted follow before
    /// this returns. Returns false, having done nothing, when the post has to
    /// be queued instead (postNotify).
    template <class Call>
    bool deliverUnqueued(unsigned long long sender, const Call& call);

    friend class kyNotifySlave<M, S, D>;

    mutable kyMutex m_subscriptionLock;
    kyRefList<Subscription> m_pendingAdd;
    kyRefList<Subscription> m_pendingRemove;
    kyRefList<Subscription> m_active;
    mutable kyMutex m_deliveryLock;
    unsigned int m_sequence;
    mutable kyMutex m_dataLock;
    kyRefList<Data> m_pending;
    kyRefList<Data> m_delivery;
    unsigned char m_immediate;
    /// Set while a pass runs (guarded by the delivery lock).
    unsigned char m_delivering;
    /// A trigger arrived during a pass on the delivering thread.
    unsigned char m_again;
    M* m_self;
    ReportFrame* m_reports;
    UpdateFrame* m_updates;
};

/// The receiving side of notifications. Subscribing queues a request at the
/// master and lists the master here (under this slave's own lock). A
/// destroyed slave leaves every master at once, reporting
/// KY_NOTIFY_SLAVE_DESTROYED to each.
///
/// Deliveries run on the thread that triggers the master. A class whose
/// notifications may arrive on another thread calls leaveAllMasters() first
/// thing in its own destructor, so that no delivery reaches a half-destroyed
/// object: leaving waits for a delivery in progress.
template <class M, class S, class D>
class kyNotifySlave
{
public:
    kyNotifySlave() : m_masterLock(true) {}
    kyNotifySlave(const kyNotifySlave&) = delete;
    kyNotifySlave& operator=(const kyNotifySlave&) = delete;
    virtual ~kyNotifySlave() { leaveAllMasters(); }

    /// One delivered notification.
    virtual void onNotify(M* master, D& data, unsigned long long sender) = 0;
    /// A change of one subscription (see kyNotifyState).
    virtual void onNotifyStatus(M* /*master*/, S* /*slave*/, kyNotifyState /*state*/) {}

    /// Asks master for the notifications of sender (null: every sender).
    void subscribe(M* master, const void* sender = nullptr)
    {
        if (master)
            master->addSubscriber(static_cast<S*>(this), sender);
    }
    /// Asks master to end this slave's subscriptions.
    void unsubscribe(M* master)
    {
        if (master)
            master->removeSubscriber(static_cast<S*>(this));
    }
    /// Leaves every master at once (not at its next trigger), reporting
    /// KY_NOTIFY_SLAVE_DESTROYED to each; waits for deliveries in progress
    /// on other threads.
    void leaveAllMasters();

    /// The masters this slave has subscriptions or requests at.
    unsigned int getMasterCount() const
    {
        kyBodyGuard guard(m_masterLock);
        return m_masters.getSize();
    }
    bool isListedAt(const M* master) const
    {
        kyBodyGuard guard(m_masterLock);
        return m_masters.contains(master);
    }

private:
    friend class kyNotifyMaster<M, S, D>;

    mutable kyMutex m_masterLock;
    kyList<M> m_masters;
    /// This object as S, recorded when it was first linked to a master (a
    /// destructor cannot convert to the derived class any more).
    S* m_self = nullptr;
};

// ---------------------------------------------------------------------------

template <class M, class S, class D>
bool kyNotifyMaster<M, S, D>::updateSubscriptions()
{
    kyBodyGuard delivery(m_deliveryLock);
    {
        // Nothing requested (the usual case before a delivery).
        kyBodyGuard guard(m_subscriptionLock);
        if (m_pendingAdd.isEmpty() && m_pendingRemove.isEmpty()) {
            m_sequence = 0;
            return false;
        }
    }
    kyRefList<Subscription> adds;
    kyRefList<Subscription> removes;
    {
        kyBodyGuard guard(m_subscriptionLock);
        // Requests made from the reports below wait for the next update.
        while (Subscription* entry = m_pendingAdd.getFirst()) {
            adds.append(entry);
            m_pendingAdd.removeFirst();
        }
        while (Subscription* entry = m_pendingRemove.getFirst()) {
            removes.append(entry);
            m_pendingRemove.removeFirst();
        }
        m_sequence = 0;
    }
    if (adds.isEmpty() && removes.isEmpty())
        return false;

    UpdateFrame frame;
    frame.outer = m_updates;
    m_updates = &frame;
    struct FrameEnd
    {
        kyNotifyMaster* master;
        UpdateFrame* frame;
        ~FrameEnd() { master->m_updates = frame->outer; }
    } frameEnd{this, &frame};
    kyList<S>& gone = frame.gone;
    kyList<S> touched;
    auto report = [&](S* slave, kyNotifyState state) { reportToSlave(slave, state); };

    while (Subscription* removal = removes.getFirst()) {
        kyRefPointer<Subscription> hold(removal);
        removes.removeFirst();
        S* slave = removal->m_slave;
        if (gone.contains(slave))
            continue;
        if (!touched.contains(slave))
            touched.append(slave);
        // Earlier requests of the same slave are cancelled.
        kyListIterator<Subscription> it(adds);
        while (Subscription* request = it.iterate()) {
            if (request->m_slave != slave || request->m_id > removal->m_id)
                continue;
            kyRefPointer<Subscription> cancelled(request);
            it.removeCurrent();
            if (gone.contains(slave))
                continue;
            report(slave, KY_NOTIFY_UNSUBSCRIBED);
            onNotifyStatus(slave, KY_NOTIFY_CANCELLED);
        }
        // Its active subscriptions end.
        for (;;) {
            kyRefPointer<Subscription> ended;
            {
                kyBodyGuard guard(m_subscriptionLock);
                kyListIterator<Subscription> active(m_active);
                while (Subscription* entry = active.iterate()) {
                    if (entry->m_slave == slave) {
                        ended = entry;
                        entry->m_active = 0;
                        active.removeCurrent();
                        break;
                    }
                }
            }
            if (!ended.valid() || gone.contains(slave))
                break;
            report(slave, KY_NOTIFY_UNSUBSCRIBED);
            onNotifyStatus(slave, KY_NOTIFY_UNSUBSCRIBED);
        }
    }

    while (Subscription* request = adds.getFirst()) {
        kyRefPointer<Subscription> hold(request);
        adds.removeFirst();
        S* slave = request->m_slave;
        if (gone.contains(slave))
            continue;
        if (!touched.contains(slave))
            touched.append(slave);
        bool refused = false;
        {
            kyBodyGuard guard(m_subscriptionLock);
            for (typename kyList<Subscription>::Node* n = m_active.getFirstNode(); n; n = n->m_next) {
                const Subscription* entry = n->m_item;
                if (entry->m_slave == slave && (entry->m_sender == nullptr || entry->m_sender == request->m_sender)) {
                    refused = true;
                    break;
                }
            }
            if (!refused) {
                if (request->m_sender == nullptr) {
                    // A request for every sender replaces the filtered ones.
                    kyListIterator<Subscription> it(m_active);
                    while (Subscription* entry = it.iterate()) {
                        if (entry->m_slave == slave) {
                            entry->m_active = 0;
                            it.removeCurrent();
                        }
                    }
                }
                request->m_active = 1;
                m_active.append(request);
            }
        }
        if (refused) {
            report(slave, KY_NOTIFY_REFUSED);
        } else {
            report(slave, KY_NOTIFY_SUBSCRIBED);
            onNotifyStatus(slave, KY_NOTIFY_SUBSCRIBED);
        }
    }

    for (typename kyList<S>::Node* n = touched.getFirstNode(); n; n = n->m_next)
        if (!gone.contains(n->m_item))
            unlinkIfIdle(n->m_item);
    return true;
}

template <class M, class S, class D>
bool kyNotifyMaster<M, S, D>::triggerNotify()
{
    // The delivery lock is held from the update to the end of the delivery
    // (the update takes it again), so both happen in one go.
    kyBodyGuard delivery(m_deliveryLock);
    bool result = updateSubscriptions();
    if (m_delivering) {
        // Called from inside onNotify on the delivering thread: the running
        // pass makes one more round once it ends.
        m_again = 1;
        return result;
    }
    if (deliverPass())
        result = true;
    while (m_again) {
        m_again = 0;
        updateSubscriptions();
        deliverPass();
    }
    return result;
}

template <class M, class S, class D>
bool kyNotifyMaster<M, S, D>::deliverPass()
{
    PassItems<Data> walk;
    {
        kyBodyGuard guard(m_dataLock);
        while (Data* record = m_delivery.getFirst()) {
            walk.append(record);
            m_delivery.removeFirst();
        }
        while (Data* record = m_pending.getFirst()) {
            walk.append(record);
            m_pending.removeFirst();
        }
    }
    if (walk.size() == 0)
        return false;
    m_delivering = 1;
    kyRefList<Data> kept;
    unsigned int next = 0;
    PassEnd end{this, &walk, &next, &kept};
    // The clock is read once, and only for a record that has a due time or
    // an expiry (most have neither).
    double now = 0;
    bool haveNow = false;
    PassItems<Subscription> targets;
    while (next < walk.size()) {
        Data* record = walk.at(next++);
        if (record->m_expiryTime != DBL_MAX || record->m_dueTime > 0) {
            if (!haveNow) {
                now = kyTime::systemSeconds();
                haveNow = true;
            }
            if (!(record->m_expiryTime > now))
                continue;
            if (record->m_dueTime > now) {
                kept.append(record);
                continue;
            }
        }
        targets.clear();
        {
            kyBodyGuard guard(m_subscriptionLock);
            for (typename kyList<Subscription>::Node* n = m_active.getFirstNode(); n; n = n->m_next)
                if (n->m_item->accepts(record->m_sender))
                    targets.append(n->m_item);
        }
        for (unsigned int i = 0; i < targets.size(); ++i) {
            Subscription* target = targets.at(i);
            // Ended (or its slave destroyed) by an earlier call of this pass.
            if (!target->m_active)
                continue;
            target->m_slave->onNotify(self(), record->m_data, record->m_sender);
        }
    }
    return true;
}

template <class M, class S, class D>
template <class Call>
bool kyNotifyMaster<M, S, D>::deliverUnqueued(unsigned long long sender, const Call& call)
{
    kyBodyGuard delivery(m_deliveryLock);
    if (m_delivering)
        return false;
    {
        kyBodyGuard guard(m_dataLock);
        if (!m_immediate || !m_pending.isEmpty() || !m_delivery.isEmpty())
            return false;
    }
    PassItems<Subscription> targets;
    {
        kyBodyGuard guard(m_subscriptionLock);
        // Requests are applied, with their reports, by the queued path.
        if (!m_pendingAdd.isEmpty() || !m_pendingRemove.isEmpty())
            return false;
        m_sequence = 0;
        for (typename kyList<Subscription>::Node* n = m_active.getFirstNode(); n; n = n->m_next)
            if (n->m_item->accepts(sender))
                targets.append(n->m_item);
    }
    {
        // Posts from the handlers are queued for the passes below.
        m_delivering = 1;
        struct DeliveringEnd
        {
            unsigned char* delivering;
            ~DeliveringEnd() { *delivering = 0; }
        } end{&m_delivering};
        for (unsigned int i = 0; i < targets.size(); ++i) {
            Subscription* target = targets.at(i);
            // Ended (or its slave destroyed) by an earlier call.
            if (target->m_active)
                call(target->m_slave);
        }
    }
    targets.clear();
    while (m_again) {
        m_again = 0;
        updateSubscriptions();
        deliverPass();
    }
    return true;
}

template <class M, class S, class D>
void kyNotifySlave<M, S, D>::leaveAllMasters()
{
    for (;;) {
        m_masterLock.waitLock();
        M* master = m_masters.getFirst();
        if (!master) {
            m_masterLock.unLock();
            return;
        }
        kyNotifyMaster<M, S, D>* base = master;
        S* slave = m_self;
        // This lock is held while the master's locks are tried, against their
        // usual order: a master that is busy (delivering, or being destroyed,
        // which unlists it here) is waited for with this lock released.
        if (!base->m_deliveryLock.tryLock()) {
            m_masterLock.unLock();
            kyThread::kyDelayFunction(1);
            continue;
        }
        if (!base->m_subscriptionLock.tryLock()) {
            base->m_deliveryLock.unLock();
            m_masterLock.unLock();
            kyThread::kyDelayFunction(1);
            continue;
        }
        m_masters.remove(master);
        m_masterLock.unLock();
        base->forgetSlave(slave);
        base->m_subscriptionLock.unLock();
        try {
            base->onNotifyStatus(slave, KY_NOTIFY_SLAVE_DESTROYED);
        } catch (...) {
            base->m_deliveryLock.unLock();
            throw;
        }
        base->m_deliveryLock.unLock();
    }
}

#endif
