#ifndef KYNOTIFYMANAGER_H
#define KYNOTIFYMANAGER_H

#include "kyBaseExport.h"
#include "kyNotifyMaster.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyTime.h"

class kyNotifyManager;
class kyNotifyInterface;

/// One named notification: a command, the publishing object, an optional
/// shared payload, the time it was made, the last time it is valid and a
/// number.
class KYBASE_EXPORT kyNotifyMessage : public kyReference
{
    KY_DECLARE_TYPE()
public:
    /// time = kyTime::now(false); last valid time = time + validity, or the
    /// largest finite double when validity is 0. data is shared (referenced).
    kyNotifyMessage(const kyString& command, const double& validity, kyTypeInterface* sender, kyReference* data,
                    const double& number);
    ~kyNotifyMessage() override;

    /// A new message with the same command, sender, times and number; the
    /// data is shared, or cloned when it asks for deep copies.
    kyReference* clone() const override;

    // Counted atomically: a message posted from one thread is delivered and
    // released on another while the poster drops its own reference.
    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    const kyString& getCommand() const { return m_command; }
    kyTypeInterface* getSender() const { return m_sender; }
    kyReference* getData() const { return m_data.get(); }
    const kyTime& getTime() const { return m_time; }
    const kyTime& getLastValidTime() const { return m_lastValidTime; }
    const double& getNumber() const { return m_number; }

private:
    kyNotifyMessage(const kyNotifyMessage& other);

    kyString m_command;
    kyTypeInterface* m_sender;
    kyRefPointer<kyReference> m_data;
    kyTime m_time;
    kyTime m_lastValidTime;
    double m_number;
};

/// The subscriber side of a kyNotifyManager. Subscribe with
/// subscribe(manager, sender) (null sender: everything); see kyNotifySlave
/// for the rules, and call leaveAllMasters() first in the destructor of a
/// class whose notifications arrive on other threads.
class KYBASE_EXPORT kyNotifyInterface
    : public kyNotifySlave<kyNotifyManager, kyNotifyInterface, kyRefPointer<kyNotifyMessage>>
{
public:
    kyNotifyInterface();
    ~kyNotifyInterface() override;

    /// One notification, on the thread that triggered the manager. The
    /// message is shared by every subscriber of the delivery; keep a
    /// reference to keep it.
    void onNotify(kyNotifyManager* manager, kyRefPointer<kyNotifyMessage>& message,
                  unsigned long long sender) override = 0;
};

/// The publish/subscribe hub for named notifications. notify() queues a
/// message; a trigger (triggerNotify) delivers the queue, highest priority
/// first, to the matching subscribers on the triggering thread. Unlike the
/// generic master, a manager does not deliver on every post: only when the
/// producer asks for immediate delivery, or when someone triggers it.
class KYBASE_EXPORT kyNotifyManager
    : public kyNotifyMaster<kyNotifyManager, kyNotifyInterface, kyRefPointer<kyNotifyMessage>>
{
public:
    kyNotifyManager();
    ~kyNotifyManager() override;

    void onNotifyStatus(kyNotifyInterface* subscriber, kyNotifyState state) override;

    /// Queues kyNotifyMessage(command, validity, sender, data, number) with
    /// priority; the queue drops it validity seconds from now (0: never).
    /// With immediate the subscribers are called before notify returns.
    void notify(const kyString& command, unsigned int priority, const double& validity, kyTypeInterface* sender,
                kyReference* data = nullptr, unsigned int number = 0, bool immediate = false);
    /// notify(command, 0, 0.0, sender, a shared copy of text, 0, immediate).
    void notify_kyString(const kyString& command, const kyString& text, kyTypeInterface* sender,
                         bool immediate = false);

    /// The process-wide manager, made when the library loads and kept until
    /// the process ends.
    static kyNotifyManager* getManager();
};

#endif
