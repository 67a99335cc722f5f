/*
 * Checks notification data from the single entry up to the counted notification that carries a set
 * of entries to clients. One helper builds the same three-entry set for the lookup, iteration and
 * lifetime tests. The lifetime test counts references by hand to show that the last release frees
 * the notification and, with it, the set, the entries and the holds on object and session.
 */
#include "kyDistAttribute.h"
#include "kyDistClientID.h"
#include "kyDistEvent.h"
#include "kyDistNotification.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistSession.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Makes a set that the caller has to free or hand on. The name "speed" is there twice, 3.5 first
// and 9.0 last, so lookups can show which entry they pick, and "label" holds the text "4" to catch
// unwanted conversion to a number.
kyDistNotificationSet* filledSet()
{
    kyDistNotificationSet* set = new kyDistNotificationSet();
    set->append(new kyDistNotificationData(kyString("speed"), kyDynamicType(3.5)));
    set->append(new kyDistNotificationData(kyString("label"), kyDynamicType(kyString("4"))));
    // Lives only until the return, while the tests still read the entry made from it.
    const kyDistAttribute attribute(kyString("speed"), kyDynamicType(9.0));
    set->append(new kyDistNotificationData(&attribute));
    return set;
}

/// Tells when it is destroyed.
class NotificationWitness : public kyDistThreadSafeReference
{
public:
    explicit NotificationWitness(bool& gone) : m_gone(gone) {}
    ~NotificationWitness() override { m_gone = true; }

private:
    // Belongs to the test and must outlive this object, as the destructor writes to it.
    bool& m_gone;
};

TEST(kyDistNotificationSet, GettersCheckTheType)
{
    std::unique_ptr<kyDistNotificationSet> set(filledSet());
    EXPECT_EQ(set->entries(), 3u);
    double number = -1;
    EXPECT_TRUE(set->getAttributeNumber(kyString("speed"), number));
    EXPECT_EQ(number, 3.5) << "the first entry of a name";
    // Set back to -1 so that a write by the failing call would be noticed.
    number = -1;
    EXPECT_FALSE(set->getAttributeNumber(kyString("label"), number));
    EXPECT_EQ(number, -1);
    EXPECT_FALSE(set->hasAttribute(kyString("none")));
    EXPECT_EQ(set->find(kyString("none")), nullptr);
    // find answers the entry itself, not a copy: the first "speed" is the first entry of the set.
    EXPECT_EQ(set->find(kyString("speed")), set->getFirst());

    kyString text("untouched");
    EXPECT_FALSE(set->getAttributeString(kyString("speed"), text));
    EXPECT_EQ(kyTestSupport::text(text), "untouched");
    EXPECT_TRUE(set->getAttributeString(kyString("label"), text));
    EXPECT_EQ(kyTestSupport::text(text), "4");
    kyGUID guid("{00000000-0000-0000-0000-000000000003}");
    EXPECT_FALSE(set->getAttributeGuid(kyString("label"), guid));
    EXPECT_EQ(guid, kyGUID("{00000000-0000-0000-0000-000000000003}"));
    kyDynamicType value(kyString("before"));
    EXPECT_FALSE(set->getAttributeValue(kyString("none"), value));
    EXPECT_EQ(value, kyDynamicType(kyString("before")));
    EXPECT_TRUE(set->getAttributeValue(kyString("label"), value));
    EXPECT_EQ(value, kyDynamicType(kyString("4")));

    const kyDistNotificationData* entry = set->find(kyString("speed"));
    EXPECT_EQ(kyTestSupport::text(entry->getAttributeType()), "num");
    EXPECT_EQ(entry->getAttributeNumber(), 3.5);
    EXPECT_EQ(set->getAttributeNumber(kyString("speed")), 3.5);
    EXPECT_EQ(kyTestSupport::text(set->getAttributeString(kyString("label"))), "4");
    // Without an out parameter a missing name gives a neutral value, so 0.0 alone does not tell
    // whether the attribute exists.
    EXPECT_EQ(set->getAttributeNumber(kyString("none")), 0.0);
    EXPECT_TRUE(set->getAttributeValue(kyString("none")).is(kyDynTagVoid));
    EXPECT_EQ(set->getAttributeGuid(kyString("none")), kyGUID());
}

// The iterator stands on an entry only between a call that found one and the call that runs off
// the end; before and after that, current answers null. A reset puts it back before the first
// entry.
TEST(kyDistNotificationSet, IteratorWalksInOrderAndStartsAgain)
{
    kyDistNotificationSet empty;
    kyDistNotificationSetIterator none(empty);
    EXPECT_EQ(none(), nullptr);
    EXPECT_EQ(none.current(), nullptr);

    std::unique_ptr<kyDistNotificationSet> set(filledSet());
    kyDistNotificationSetIterator it(*set);
    EXPECT_EQ(it.current(), nullptr) << "before the first call";
    std::string walk;
    while (kyDistNotificationData* entry = it())
        walk += kyTestSupport::text(entry->getAttributeName()) + ";";
    // Entries come in the order they were appended, and the second "speed" is not skipped.
    EXPECT_EQ(walk, "speed;label;speed;");
    EXPECT_EQ(it.current(), nullptr) << "after the end";
    it.reset();
    EXPECT_EQ(it(), set->getFirst());
    EXPECT_EQ(it.current(), set->getFirst());
}

TEST(kyDistNotification, FreedWithItsSetAfterTheLastHolder)
{
    bool objectGone = false;
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("s")));
    // A plain pointer on purpose: the test does the counting itself, and the pointer is dead after
    // the last unref.
    kyDistNotification* notification =
        new kyDistNotification(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, new NotificationWitness(objectGone));
    kyDistNotificationSet* set = filledSet();
    // An extra hold on the first entry, so its count can still be read when the set is gone. The
    // count is 2 while the set holds it too.
    kyRefPointer<kyDistNotificationData> entry(set->getFirst());
    // The notification takes the set over; nothing else here frees it.
    notification->setNotificationSet(set);
    notification->setSession(session.get());
    notification->setClientID(kyDistClientID(kyString("asker"), 1, 2));
    EXPECT_EQ(session->getRef(), 2u);
    EXPECT_EQ(entry->getRef(), 2u);

    // Three client queues hold it.
    notification->ref();
    notification->ref();
    notification->ref();
    notification->unref();
    notification->unref();
    EXPECT_FALSE(objectGone);
    EXPECT_EQ(notification->getNotificationSet()->entries(), 3u) << "still whole after two releases";
    EXPECT_EQ(notification->getClientID()->getName(), kyString("asker"));
    EXPECT_EQ(notification->getNotificationType(), KY_DIST_NOTIFY_UPDATE_ATTRIBUTES);
    // The third release for three references. It destroys the notification, after which neither it
    // nor the set may be used.
    notification->unref();
    EXPECT_TRUE(objectGone);
    EXPECT_EQ(entry->getRef(), 1u) << "the set released its entries";
    // Only the test's own reference to the session is left.
    EXPECT_EQ(session->getRef(), 1u);
}

TEST(kyDistNotification, FieldsAndReferences)
{
    kyRefPointer<kyDistNotification> notification(new kyDistNotification());
    EXPECT_EQ(notification->getNotificationType(), 0u);
    EXPECT_EQ(notification->getObject(), nullptr);
    EXPECT_EQ(notification->getSession(), nullptr);
    EXPECT_EQ(notification->getClientID(), nullptr);
    EXPECT_EQ(notification->getNotificationSet(), nullptr);
    EXPECT_FALSE(notification->isHighPriority());

    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    notification->setNotificationType(KY_DIST_NOTIFY_EVENT);
    notification->setObject(event.get());
    notification->setObject(event.get());
    // One reference for the test and one for the notification: setting the same object twice must
    // not count twice.
    EXPECT_EQ(event->getRef(), 2u) << "the same object again changes nothing";
    notification->setHighPriority();
    EXPECT_TRUE(notification->isHighPriority());
    notification->setClientID(kyDistClientID(kyString("a"), 1, 1));
    // A second id replaces the first.
    notification->setClientID(kyDistClientID(kyString("b"), 1, 1));
    EXPECT_EQ(*notification->getClientID(), kyDistClientID(kyString("b"), 1, 1));
    // Null is allowed and releases the object held so far.
    notification->setObject(nullptr);
    EXPECT_EQ(event->getRef(), 1u);
}

} // namespace
