/*
 * Checks how a kyObject stores named user data and attributes, in GoogleTest cases that each build
 * their own objects. One helper logs the events an object is told about, and another counts its
 * own destructions, so that notification and lifetime become visible to the assertions. User data
 * enters through addUserData, or through setAttribute, which makes a container on demand. Each
 * entry in the object's dictionary holds a reference, so the cases follow ownership through getRef
 * as well as through lookups. The event log only grows, so a case that checks several steps clears
 * it between them and then compares the whole list.
 */
#include "kyObject.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"

#include "kyMessageCapture.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One logged event. The data pointer takes no reference and is compared and printed only as an
// address, so an Event may outlive the user data it names, as happens in the cases that remove the
// last entry.
struct Event
{
    kyUserData* data;
    unsigned int event;
    std::string name;
    bool operator==(const Event& other) const
    {
        return data == other.data && event == other.event && name == other.name;
    }
};

// GoogleTest prints a failed comparison through this operator. It sits in the same namespace as
// Event so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "{" << static_cast<const void*>(e.data) << ", " << e.event << ", \"" << e.name << "\"}";
}

/// An object that records the user-data and attribute events it is told about.
class RecordingObject : public kyObject
{
public:
    // Stores the event and does not call the base class. It takes no reference to data, so
    // recording never disturbs the reference counts the tests check.
    void onUserDataAttributeEvent(kyUserData* data, kyDynamicTypeEvent event, const kyString& name) override
    {
        m_events.push_back({data, static_cast<unsigned int>(event), name.getString()});
    }
    std::vector<Event> m_events;
};

/// User data that is neither an object nor an attribute container; counts
/// its destructions.
class CountedData : public kyUserData
{
public:
    // The counter belongs to the caller and must outlive this object, since the destructor writes
    // to it. Without a counter, destruction goes unrecorded.
    explicit CountedData(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~CountedData() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    // The clone shares the counter, so its destruction would be added to the same total as the
    // original's.
    kyReference* clone() const override { return new CountedData(m_destroyed); }
    void write(kySerializeAdapter*) override {}
    void read(kySerializeAdapter*) override {}
    void pushBack(kySerializeAdapter*) override {}
    unsigned int getDataSize(kySerializeAdapter*) const override { return 0; }

private:
    int* m_destroyed;
};

// The event codes as unsigned int, the type Event stores, so they can stand directly in the braced
// lists of expected events.
constexpr unsigned int ADD = KY_DYNAMIC_TYPE_EVENT_ADD_USER_DATA;
constexpr unsigned int REMOVE = KY_DYNAMIC_TYPE_EVENT_REMOVE_USER_DATA;
constexpr unsigned int SET_ATTRIBUTE = KY_DYNAMIC_TYPE_EVENT_SET_ATTRIBUTE;
constexpr unsigned int REMOVE_ALL_ATTRIBUTES = KY_DYNAMIC_TYPE_EVENT_REMOVE_ALL_ATTRIBUTES;

} // namespace

// kyObject and the attribute container are siblings below kyUserData, neither derived from the
// other. An object stored as user data therefore does not count as an attribute container.
TEST(kyObject, TypeRecords)
{
    EXPECT_STREQ(kyObject::getClassType()->getName(), "kyObject");
    EXPECT_EQ(kyObject::getClassType()->getParent(), kyUserData::getClassType());
    EXPECT_STREQ(kyUserDataAttributeContainer::getClassType()->getName(), "kyUserDataAttributeContainer");
    EXPECT_EQ(kyUserDataAttributeContainer::getClassType()->getParent(), kyUserData::getClassType());
}

TEST(kyObject, WalkWithAfterVisitsEveryEntryOfOneName)
{
    kyObject object;
    kyRefPointer<kyUserData> d1(new CountedData), d2(new CountedData), other(new CountedData);
    object.addUserData("n", d1.get());
    // Lies between the two "n" entries in order of adding, so a walk over "n" has to pass over an
    // entry of another name.
    object.addUserData("m", other.get());
    object.addUserData("n", d2.get());

    // Without a second argument the lookup gives the first "n" entry added. Passing each result
    // back as "after" gives the next one, d1 then d2, and null ends the walk.
    EXPECT_EQ(object.getUserData("n"), d1.get());
    EXPECT_EQ(object.getUserData("n", d1.get()), d2.get());
    EXPECT_EQ(object.getUserData("n", d2.get()), nullptr);
    EXPECT_EQ(object.getUserData("missing"), nullptr);
    EXPECT_TRUE(object.existUserData("n"));
    EXPECT_TRUE(object.existUserData("n", d2.get()));
    EXPECT_FALSE(object.existUserData("n", other.get()));
    EXPECT_FALSE(object.existUserData("missing"));
}

TEST(kyObject, SameDataTwiceUnderOneName)
{
    kyObject object;
    kyRefPointer<kyUserData> data(new CountedData);
    object.addUserData("n", data.get());
    object.addUserData("n", data.get());
    // Our pointer plus one reference per entry.
    EXPECT_EQ(data->getRef(), 3u);
    // The size counts entries, not distinct user data, so one pointer added twice makes two.
    EXPECT_EQ(object.getUserDataDictionary()->getSize(), 2u);
    // The walk skips the entries that hold "after": both of them.
    EXPECT_EQ(object.getUserData("n", data.get()), nullptr);

    // Removes one of the two equal entries and releases one reference, 3 to 2. The second removal,
    // by name alone, takes the count to 1 and leaves the object without user data.
    EXPECT_TRUE(object.removeUserData("n", data.get()));
    EXPECT_EQ(data->getRef(), 2u);
    EXPECT_TRUE(object.hasUserData());
    EXPECT_TRUE(object.removeUserData("n"));
    EXPECT_EQ(data->getRef(), 1u);
    EXPECT_FALSE(object.hasUserData());
}

TEST(kyObject, AddAndRemoveRaiseEvents)
{
    RecordingObject object;
    kyRefPointer<kyUserData> d1(new CountedData), stranger(new CountedData);
    object.addUserData("n", d1.get());
    ASSERT_EQ(object.m_events, (std::vector<Event>{{d1.get(), ADD, "n"}}));
    object.m_events.clear();

    // A name without entries: false and no event.
    EXPECT_FALSE(object.removeUserData("missing"));
    EXPECT_TRUE(object.m_events.empty());

    // A named user data that is not stored under that name: false, but the
    // remove event is raised for it all the same.
    EXPECT_FALSE(object.removeUserData("n", stranger.get()));
    EXPECT_EQ(object.m_events, (std::vector<Event>{{stranger.get(), REMOVE, "n"}}));
    // The failed removal released nothing: the count is still the one held by the local pointer,
    // and the entry for d1 stays in place.
    EXPECT_EQ(stranger->getRef(), 1u);
    EXPECT_TRUE(object.existUserData("n", d1.get()));
    object.m_events.clear();

    // No user data is passed here, yet the event carries d1, the pointer found in the entry.
    EXPECT_TRUE(object.removeUserData("n"));
    EXPECT_EQ(object.m_events, (std::vector<Event>{{d1.get(), REMOVE, "n"}}));
    EXPECT_EQ(d1->getRef(), 1u);
}

TEST(kyObject, DictionaryGoesWithItsLastEntry)
{
    int destroyed = 0;
    RecordingObject object;
    EXPECT_FALSE(object.hasUserData());
    EXPECT_EQ(object.getUserDataDictionary(), nullptr);

    // Raw pointers on purpose: the dictionary entry holds the only reference, so removing it
    // destroys the data. After that, a and b must not be dereferenced.
    CountedData* a = new CountedData(&destroyed);
    CountedData* b = new CountedData(&destroyed);
    object.addUserData("a", a);
    object.addUserData("b", b);
    ASSERT_NE(object.getUserDataDictionary(), nullptr);
    // The dictionary appears with the first entry and knows the object it belongs to.
    EXPECT_EQ(object.getUserDataDictionary()->getOwner(), &object);

    EXPECT_TRUE(object.removeUserData("a"));
    EXPECT_EQ(destroyed, 1); // held only by the entry
    EXPECT_TRUE(object.hasUserData());
    EXPECT_TRUE(object.removeUserData("b", b));
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(object.hasUserData());
    EXPECT_EQ(object.getUserDataDictionary(), nullptr);

    // removeAllUserData: one remove event per entry, then the entries go.
    object.addUserData("x", new CountedData(&destroyed));
    object.addUserData("x", new CountedData(&destroyed));
    // Drops the events of the earlier adds and removals, so that the size checked below counts
    // just those raised by removeAllUserData.
    object.m_events.clear();
    object.removeAllUserData();
    EXPECT_EQ(object.m_events.size(), 2u);
    for (const Event& e : object.m_events)
        EXPECT_EQ(e.event, REMOVE);
    // Two destroyed earlier plus the two held under "x" make 4.
    EXPECT_EQ(destroyed, 4);
    EXPECT_FALSE(object.hasUserData());
}

TEST(kyObject, DestructorDetachesWithoutEvents)
{
    int destroyed = 0;
    kyRefPointer<kyUserData> kept(new CountedData(&destroyed));
    {
        // The inner scope ends the object's life while kept and the counter live on. Its
        // destructor must release both entries: "owned" had no other reference and is destroyed,
        // giving 1, while kept falls from 2 to 1.
        RecordingObject object;
        object.addUserData("kept", kept.get());
        object.addUserData("owned", new CountedData(&destroyed));
        EXPECT_EQ(kept->getRef(), 2u);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(kept->getRef(), 1u);
}

TEST(kyObject, AttributesCreateAContainerUnderTheGivenName)
{
    // Set up before the calls so that it sees their messages. The size of 0 at the end shows that
    // ordinary attribute work reports nothing.
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyObject object;
    object.setAttribute("kyNode", "colour", kyDynamicType(3.0));
    EXPECT_EQ(object.getNumberOfAttributes("kyNode"), 1u);
    EXPECT_TRUE(object.hasAttribute("kyNode", "colour"));
    EXPECT_EQ(object.getAttribute("kyNode", "colour").getNumber(), 3.0);
    // The container is ordinary user data stored under the given name, so the plain lookup finds
    // it too. That name shares one namespace with addUserData.
    kyUserData* data = object.getUserData("kyNode");
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->isExactType(kyUserDataAttributeContainer::getClassType()));

    object.setAttribute("kyNode", "size", kyDynamicType(2.0));
    EXPECT_EQ(object.getNumberOfAttributes("kyNode"), 2u);
    EXPECT_TRUE(object.removeAttribute("kyNode", "colour"));
    EXPECT_FALSE(object.hasAttribute("kyNode", "colour"));
    object.removeAllAttributes("kyNode");
    EXPECT_EQ(object.getNumberOfAttributes("kyNode"), 0u);
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyObject, AttributeErrorsAndWarnings)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    kyObject object;

    // An unknown name yields an error value instead of a number or string, and no message. The
    // caller has to test the tag before using the result.
    kyDynamicType missing = object.getAttribute("none", "a");
    EXPECT_TRUE(missing.is(kyDynTagError));
    EXPECT_STREQ(kyDynamicTypeError(missing).getError().getString(), "No userdata container");
    EXPECT_EQ(capture.size(), 0u);

    // A name that holds a plain object is no attribute container.
    kyObject* plain = new kyObject;
    // The entry owns this object. The raw pointer stays valid because nothing below removes
    // "plain".
    object.addUserData("plain", plain);
    object.setAttribute("plain", "a", kyDynamicType(1.0));
    EXPECT_EQ(object.getUserData("plain"), plain);
    // The failed call neither replaced the stored object nor put the attribute into that object's
    // own user data.
    EXPECT_FALSE(plain->hasUserData());
    kyDynamicType faulty = object.getAttribute("plain", "a");
    EXPECT_STREQ(kyDynamicTypeError(faulty).getError().getString(), "Faulty userdata container");

    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    // One warning from setting and one from getting, in call order. The earlier lookup under
    // "none" added no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Can not set Attribute 'a' in userdata 'plain'");
    EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
    EXPECT_EQ(lines[1].text, "Can not get Attribute 'a' in userdata 'plain'");
    EXPECT_EQ(lines[1].level, KY_MESSAGE_WARNING);

    // The other operations answer quietly.
    capture.clear();
    EXPECT_FALSE(object.hasAttribute("plain", "a"));
    EXPECT_FALSE(object.removeAttribute("plain", "a"));
    object.removeAllAttributes("plain");
    EXPECT_EQ(object.getNumberOfAttributes("plain"), 0u);
    EXPECT_FALSE(object.hasAttribute("none", "a"));
    EXPECT_FALSE(object.removeAttribute("none", "a"));
    object.removeAllAttributes("none");
    EXPECT_EQ(object.getNumberOfAttributes("none"), 0u);
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyObject, CopySharesTheContainerAndEventsReachBothOwners)
{
    RecordingObject original;
    original.setAttribute("attrs", "a", kyDynamicType(1.0));
    kyUserData* container = original.getUserData("attrs");

    RecordingObject copy;
    // The cast selects the assignment of kyObject, which shares the user data but leaves the event
    // log of the derived class alone.
    static_cast<kyObject&>(copy) = original;
    EXPECT_EQ(copy.getUserData("attrs"), container);
    EXPECT_EQ(container->getRef(), 2u);
    original.m_events.clear();
    copy.m_events.clear();

    // The attribute is set through copy but lands in the shared container, so original reads 2.0
    // as well. Each owner is told once, whichever of them made the call.
    copy.setAttribute("attrs", "b", kyDynamicType(2.0));
    EXPECT_EQ(original.getAttribute("attrs", "b").getNumber(), 2.0);
    const std::vector<Event> expected{{container, SET_ATTRIBUTE, "b"}};
    EXPECT_EQ(original.m_events, expected);
    EXPECT_EQ(copy.m_events, expected);

    // The container lists its owners in attach order.
    const kyList<kyObject>& owners = static_cast<kyUserDataAttributeContainer*>(container)->getOwners();
    ASSERT_EQ(owners.getSize(), 2u);
    EXPECT_EQ(owners.getFirst(), &original);
    EXPECT_EQ(owners.getLast(), &copy);

    // Detaching one owner keeps the attributes; the last detach removes them
    // first, telling the owner still listed.
    original.m_events.clear();
    copy.m_events.clear();
    EXPECT_TRUE(original.removeUserData("attrs"));
    EXPECT_EQ(copy.getNumberOfAttributes("attrs"), 2u);
    EXPECT_TRUE(copy.m_events.empty());
    EXPECT_EQ(owners.getSize(), 1u);
    copy.removeAllUserData();
    // The removal of the entry is reported first, then the loss of the attributes with an empty
    // name, as it concerns no single one. The container is gone by now and serves only as an
    // address to compare.
    EXPECT_EQ(copy.m_events,
              (std::vector<Event>{{container, REMOVE, "attrs"}, {container, REMOVE_ALL_ATTRIBUTES, ""}}));
}

TEST(kyObject, CloneAndCopyConstructorShareUserData)
{
    kyObject original;
    kyRefPointer<kyUserData> data(new CountedData);
    original.addUserData("d", data.get());
    original.setAttribute("attrs", "a", kyDynamicType(1.0));

    // clone returns a raw pointer, and this reference pointer takes charge of it for the rest of
    // the test.
    kyRefPointer<kyReference> cloned(original.clone());
    ASSERT_TRUE(cloned->isExactType(kyObject::getClassType()));
    kyObject* copy = static_cast<kyObject*>(cloned.get());
    EXPECT_EQ(copy->getUserData("d"), data.get());
    EXPECT_EQ(copy->getUserData("attrs"), original.getUserData("attrs"));
    // One reference from the local pointer and one from the entry in each object make 3: the user
    // data itself was not cloned.
    EXPECT_EQ(data->getRef(), 3u);
    EXPECT_TRUE(original.hasSameUserData(copy));
}

TEST(kyObject, GrowingDictionaryKeepsAttachments)
{
    // Growth of the dictionary moves its entries; that must not attach them
    // again (which would reorder a container's owners or count twice).
    RecordingObject first, second;
    // Owned by the entries alone, one in each object, hence the expected count of 2.
    kyUserDataAttributeContainer* container = new kyUserDataAttributeContainer;
    first.addUserData("attrs", container);
    second.addUserData("attrs", container);
    for (int i = 0; i < 100; ++i)
        first.addUserData(kyString::formatString("filler%d", i), new CountedData);
    EXPECT_EQ(container->getRef(), 2u);
    ASSERT_EQ(container->getOwners().getSize(), 2u);
    // The first object attached first and must still lead the list after its dictionary has grown
    // to 101 entries. Detaching and attaching again during growth would have put it behind the
    // second.
    EXPECT_EQ(container->getOwners().getFirst(), &first);
    EXPECT_EQ(container->getOwners().getLast(), &second);
}

TEST(kyObject, HasSameUserData)
{
    kyObject a;
    kyObject b;
    EXPECT_TRUE(a.hasSameUserData(&b)); // neither has any

    kyRefPointer<kyUserData> shared(new CountedData);
    a.addUserData("d", shared.get());
    EXPECT_FALSE(a.hasSameUserData(&b)); // only one has some
    EXPECT_FALSE(b.hasSameUserData(&a));

    // The copy constructor shares the entries, so both objects hold the same pointer under "d" and
    // compare as equal until one gains an entry.
    kyObject copy(a);
    EXPECT_TRUE(a.hasSameUserData(&copy));
    copy.addUserData("extra", new CountedData);
    EXPECT_FALSE(a.hasSameUserData(&copy)); // different counts

    // Same count, but the other lacks the name.
    kyObject renamed;
    renamed.addUserData("other", shared.get());
    EXPECT_FALSE(a.hasSameUserData(&renamed));
    // Same name, another user data of the same class: equal only to itself.
    kyObject lookalike;
    // CountedData brings no comparison of its own, so two separate instances differ even though
    // nothing tells their contents apart.
    lookalike.addUserData("d", new CountedData);
    EXPECT_FALSE(a.hasSameUserData(&lookalike));

    // Attribute containers compare by content.
    kyObject x, y;
    x.setAttribute("attrs", "a", kyDynamicType(1.0));
    y.setAttribute("attrs", "a", kyDynamicType(1.0));
    EXPECT_TRUE(x.hasSameUserData(&y));
    y.setAttribute("attrs", "a", kyDynamicType(2.0));
    EXPECT_FALSE(x.hasSameUserData(&y));
    // Restores the equal value first, so that the next check fails on the number of attributes
    // alone, 1 against 2.
    y.setAttribute("attrs", "a", kyDynamicType(1.0));
    y.setAttribute("attrs", "b", kyDynamicType(1.0));
    EXPECT_FALSE(x.hasSameUserData(&y));
}

TEST(kyUserDataAttributeContainer, CloneCopiesAttributesNotOwners)
{
    kyObject owner;
    owner.setAttribute("attrs", "a", kyDynamicType("text"));
    kyUserDataAttributeContainer* container =
        static_cast<kyUserDataAttributeContainer*>(owner.getUserData("attrs"));
    // Gives the container a setting the test can recognise in the clone, besides its attributes.
    container->setCopyMode(3);
    kyRefPointer<kyReference> cloned(container->clone());
    ASSERT_TRUE(cloned->isExactType(kyUserDataAttributeContainer::getClassType()));
    kyUserDataAttributeContainer* copy = static_cast<kyUserDataAttributeContainer*>(cloned.get());
    // No object has attached the clone, so its owner list is empty. The equality below therefore
    // holds in spite of differing owners, 1 against 0.
    EXPECT_EQ(copy->getOwners().getSize(), 0u);
    EXPECT_EQ(copy->getCopyMode(), 3u);
    EXPECT_EQ(copy->getAttribute("a").getString(), kyString("text"));
    EXPECT_TRUE(copy->isEqualTo(container));
    // Another class of user data is never equal.
    kyRefPointer<kyUserData> plain(new CountedData);
    EXPECT_FALSE(container->isEqualTo(plain.get()));
    EXPECT_FALSE(container->isEqualTo(nullptr));
}

TEST(kyObject, UserDataKeepsTheOrderOfAPlainDictionaryOfTenBuckets)
{
    // The object stream writes user data in the dictionary's order, so that
    // order is part of the stored bytes: whatever storage the user data
    // takes, it iterates as a dictionary of 10 growing buckets does, from a
    // few entries through growth, removal and refilling.
    kyObject object;
    // The reference dictionary. Every change to the object is repeated here. It holds its items
    // without counting references, as the count of 2 near the end shows: one from the vector, one
    // from the object.
    kyDict<kyString, kyUserData> plain(10, true);
    std::vector<kyRefPointer<kyUserData>> data;
    data.reserve(60); // copying a pointer to user data may clone it
    // Lists name and pointer in iteration order. Comparing both catches a swap between entries
    // that share a name.
    const auto order = [](const kyDict<kyString, kyUserData>& dict) {
        std::vector<std::pair<std::string, kyUserData*>> out;
        kyDictIterator<kyString, kyUserData> it(dict);
        while (kyDictEntry<kyString, kyUserData>* entry = it.next())
            out.emplace_back(entry->m_key.getString(), entry->m_item);
        return out;
    };
    // The counts are totals, not increments: each round tops the same two dictionaries up and
    // compares them again, so growth is checked in stages.
    for (const unsigned int count : {1u, 4u, 5u, 8u, 21u, 60u}) {
        SCOPED_TRACE(count);
        while (data.size() < count) {
            data.emplace_back(new CountedData);
            const unsigned int i = static_cast<unsigned int>(data.size()) - 1;
            // Yields at most 14 distinct names for 60 items, so names repeat: items 1 and 8 are
            // both "child1", items 0 and 21 both "n0". Entries of equal name must keep their order
            // too.
            const kyString name = kyString::formatString(i % 3 ? "child%d" : "n%d", i % 7);
            // Odd items pass a named string and even items a temporary. Both ways of passing the
            // name must lead to the same order.
            if (i % 2)
                object.addUserData(name, data.back().get());
            else
                object.addUserData(kyString(name), data.back().get());
            plain.enter(name, data.back().get());
        }
        ASSERT_NE(object.getUserDataDictionary(), nullptr);
        EXPECT_EQ(order(*object.getUserDataDictionary()), order(plain));
    }
    // Everything goes (and the dictionary with it), then a few come back.
    for (const auto& item : data) {
        // Finds the item's name by its pointer, which is unique because each item was entered
        // once. The key is returned as a copy and the iterator ends with the lambda, before the
        // entry is removed below.
        const kyString name = [&] {
            kyDictIterator<kyString, kyUserData> it(plain);
            while (kyDictEntry<kyString, kyUserData>* entry = it.next())
                if (entry->m_item == item.get())
                    return entry->m_key;
            return kyString();
        }();
        EXPECT_TRUE(object.removeUserData(name, item.get()));
        plain.remove(name, item.get());
    }
    EXPECT_FALSE(object.hasUserData());
    // The object starts over with a new dictionary, while plain is the old one emptied after its
    // growth. The two must still iterate alike.
    for (unsigned int i = 0; i < 6; ++i) {
        object.addUserData(kyString::formatString("again%d", i), data[i].get());
        plain.enter(kyString::formatString("again%d", i), data[i].get());
    }
    EXPECT_EQ(order(*object.getUserDataDictionary()), order(plain));
    EXPECT_EQ(data[0]->getRef(), 2u);
    object.removeAllUserData();
    EXPECT_EQ(data[0]->getRef(), 1u);
}

TEST(kyUserDataAttributeContainer, ManyAttributesCopiesAndRemovals)
{
    // A container's first attributes lie in its dictionary's own storage:
    // more of them, removal, copies and assignment keep every value.
    kyUserDataAttributeContainer container;
    // Attribute i holds i * 1.5, so "a1" is 1.5 and "a11" is 16.5, the values read back below.
    for (int i = 0; i < 12; ++i)
        container.setAttribute(kyString::formatString("a%d", i), kyDynamicType(i * 1.5));
    EXPECT_TRUE(container.removeAttribute("a0"));
    EXPECT_TRUE(container.removeAttribute("a7"));
    kyRefPointer<kyUserDataAttributeContainer> copy(static_cast<kyUserDataAttributeContainer*>(container.clone()));
    kyDynamicTypeContainer assigned;
    // Given an attribute of its own so that assignment can be seen to replace the contents, not
    // merge into them.
    assigned.setAttribute("old", kyDynamicType(1.0));
    assigned = container;
    // The casts give the list one common element type, so that original, clone and assigned
    // container pass the same checks: 12 attributes less 2 removed leave 10.
    for (const kyDynamicTypeContainer* which : {static_cast<const kyDynamicTypeContainer*>(&container),
                                                static_cast<const kyDynamicTypeContainer*>(copy.get()),
                                                static_cast<const kyDynamicTypeContainer*>(&assigned)}) {
        EXPECT_EQ(which->getNumberOfAttributes(), 10u);
        EXPECT_FALSE(which->hasAttribute("a0"));
        EXPECT_FALSE(which->hasAttribute("old"));
        EXPECT_EQ(which->getAttribute("a11"), kyDynamicType(16.5));
        EXPECT_EQ(which->getAttribute("a1"), kyDynamicType(1.5));
    }
    container.removeAllAttributes();
    EXPECT_EQ(container.getNumberOfAttributes(), 0u);
    // An emptied container must accept and return attributes again.
    container.setAttribute("b", kyDynamicType(2.0));
    EXPECT_EQ(container.getAttribute("b"), kyDynamicType(2.0));
}
