/*
 * Pins down the behaviour of the linked list kyList, its iterator, and kyRefList, which holds
 * references to its items. The kyList tests mostly use items on the stack, since removing or
 * clearing leaves them alive; the kyRefList tests allocate theirs, because releasing the last
 * reference deletes the item. Death counters show when that happens, and a list that logs its hook
 * calls shows whether a hook runs before or after the size changes. Order and sort values are read
 * straight from the nodes and compared as whole vectors.
 */
#include <gtest/gtest.h>

#include "kyList.h"
#include "kyRefList.h"

#include <string>
#include <vector>

namespace {

/// A reference-counted item that counts its deaths and clones of itself.
class ListItem : public kyReference
{
public:
    // The counter is borrowed and must outlive the item. The tests therefore declare it ahead of
    // the list, so that it still exists when the list's destructor releases its items. With null,
    // deaths go uncounted.
    explicit ListItem(int value, int* deaths = nullptr) : m_value(value), m_deaths(deaths) {}
    // A clone shares the counter of its original, so the death of either one adds to the same
    // total.
    ListItem(const ListItem& other) : kyReference(other), m_value(other.m_value), m_deaths(other.m_deaths), m_clone(1) {}
    ~ListItem() override
    {
        if (m_deaths)
            ++*m_deaths;
    }
    // Gives kyRefList a copy of the full derived type when it deep-copies an item.
    kyReference* clone() const override { return new ListItem(*this); }

    int m_value;
    int* m_deaths;
    // Set to 1 by the copy constructor and not incremented, so it tells a copy from a directly
    // made item but does not count generations.
    int m_clone = 0;
};

/// A plain item for kyList, which never owns its items.
struct Plain
{
    explicit Plain(int v) : value(v) {}
    // Used only for the log text. Tests identify items by address, and the sort value is passed to
    // the list separately.
    int value;
};

/// Records every hook call as text, with the list size seen at that moment.
class RecordingList : public kyList<Plain>
{
public:
    // Clearing here lets the last onRemove calls still reach this class. Once this body has
    // finished, log is destroyed and a virtual call from the base destructor would no longer
    // arrive here.
    ~RecordingList() override { clear(); }
    void onInsert(Plain* item) override { record('+', item); }
    void onRemove(Plain* item) override { record('-', item); }
    // The text is sign, value, '@' and size: "+2@0" means that item 2 was inserted while the list
    // still reported size 0. A null item is written as "null".
    void record(char sign, Plain* item)
    {
        std::string line(1, sign);
        line += item ? std::to_string(item->value) : std::string("null");
        line += '@';
        line += std::to_string(getSize());
        log.push_back(line);
    }
    std::vector<std::string> log;
};

// Follows the node links instead of using kyListIterator, so null items are included and the list
// checks do not depend on the iterator.
template <class T>
std::vector<T*> items(const kyList<T>& list)
{
    std::vector<T*> out;
    for (auto* node = list.getFirstNode(); node; node = node->m_next)
        out.push_back(node->m_item);
    return out;
}

// Makes the same walk as items(), so equal indexes in the two results belong to the same node.
template <class T>
std::vector<double> sortValues(const kyList<T>& list)
{
    std::vector<double> out;
    for (auto* node = list.getFirstNode(); node; node = node->m_next)
        out.push_back(node->m_sortValue);
    return out;
}

// insert puts an item in front and append puts it at the end; both store sort value 0. Starting
// from b, this gives a, b, c.
TEST(kyList, InsertAndAppendOrderWithZeroSortValues)
{
    Plain a(1), b(2), c(3);
    kyList<Plain> list;
    EXPECT_EQ(list.getSize(), 0u);
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.getLast(), nullptr);
    list.append(&b);
    list.insert(&a);
    list.append(&c);
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a, &b, &c}));
    EXPECT_EQ(sortValues(list), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(list.getSize(), 3u);
    EXPECT_EQ(list.getFirst(), &a);
    EXPECT_EQ(list.getLast(), &c);
    EXPECT_TRUE(list.contains(&b));
}

// The first insert has to set the last node as well, since the append that follows links behind
// it.
TEST(kyList, InsertIntoEmptyListBecomesLastToo)
{
    Plain a(1), b(2);
    kyList<Plain> list;
    list.insert(&a);
    EXPECT_EQ(list.getFirst(), &a);
    EXPECT_EQ(list.getLast(), &a);
    list.append(&b);
    EXPECT_EQ(list.getLast(), &b);
}

// insertSorted returns whether an equal sort value was already in the list. The new item goes
// behind its equals, so items with the same value stay in order of insertion.
TEST(kyList, InsertSortedKeepsTiesAfterEqualValues)
{
    Plain a2(2), a1(1), a3(3), b2(2);
    kyList<Plain> list;
    EXPECT_FALSE(list.insertSorted(&a2, 2));
    EXPECT_FALSE(list.insertSorted(&a1, 1));
    EXPECT_FALSE(list.insertSorted(&a3, 3));
    EXPECT_TRUE(list.insertSorted(&b2, 2));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a1, &a2, &b2, &a3}));
    EXPECT_EQ(sortValues(list), (std::vector<double>{1, 2, 2, 3}));
    EXPECT_EQ(list.getLast(), &a3);
    EXPECT_EQ(list.getSize(), 4u);
}

// A tie with the last node must also move the end of the list to the new item.
TEST(kyList, InsertSortedEqualToLastAppendsAndReportsTrue)
{
    Plain a(1), b(5), c(5);
    kyList<Plain> list;
    EXPECT_FALSE(list.insertSorted(&a, 1));
    EXPECT_FALSE(list.insertSorted(&b, 5));
    EXPECT_TRUE(list.insertSorted(&c, 5));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a, &b, &c}));
    EXPECT_EQ(list.getLast(), &c);
}

// Going in front or in the middle must leave the last node alone, so b stays last throughout.
TEST(kyList, InsertSortedInFrontAndInMiddle)
{
    Plain a(1), b(5), c(3), d(0);
    kyList<Plain> list;
    list.insertSorted(&a, 1);
    list.insertSorted(&b, 5);
    EXPECT_FALSE(list.insertSorted(&c, 3));
    EXPECT_FALSE(list.insertSorted(&d, 0));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&d, &a, &c, &b}));
    EXPECT_EQ(list.getLast(), &b);
    // A value equal to a middle one follows it and reports true.
    Plain e(3);
    EXPECT_TRUE(list.insertSorted(&e, 3));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&d, &a, &c, &e, &b}));
}

// The mirror image of insertSorted: the same return value, but the new item goes in front of its
// equals, so b2 comes before a2.
TEST(kyList, InsertSortedFirstPutsNewItemBeforeEquals)
{
    Plain a2(2), a1(1), a3(3), b2(2);
    kyList<Plain> list;
    EXPECT_FALSE(list.insertSortedFirst(&a2, 2));
    EXPECT_FALSE(list.insertSortedFirst(&a1, 1));
    EXPECT_FALSE(list.insertSortedFirst(&a3, 3));
    EXPECT_TRUE(list.insertSortedFirst(&b2, 2));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a1, &b2, &a2, &a3}));
    EXPECT_EQ(list.getLast(), &a3);
}

// Here a tie with the last node leaves the last node unchanged; only the larger value 7 moves it.
TEST(kyList, InsertSortedFirstEqualToLastGoesBeforeIt)
{
    Plain a(1), b(5), c(5), d(7);
    kyList<Plain> list;
    list.insertSortedFirst(&a, 1);
    list.insertSortedFirst(&b, 5);
    EXPECT_TRUE(list.insertSortedFirst(&c, 5));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a, &c, &b}));
    EXPECT_EQ(list.getLast(), &b);
    EXPECT_FALSE(list.insertSortedFirst(&d, 7));
    EXPECT_EQ(list.getLast(), &d);
}

// The sort value is stored but not used for placing, so the caller answers for the order; the
// values end up as 9, 2, 5, 1. A later sorted insert would rely on an order that this call does
// not keep.
TEST(kyList, InsertAfterPlacesWhereTheOwnerSays)
{
    Plain a(1), b(2), c(3), d(4);
    RecordingList list;
    list.insertAfter(nullptr, &b, 5.0);
    list.insertAfter(nullptr, &a, 9.0); // in front, whatever the values
    list.insertAfter(list.getLastNode(), &d, 1.0);
    list.insertAfter(list.getFirstNode(), &c, 2.0);
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a, &c, &b, &d}));
    EXPECT_EQ(sortValues(list), (std::vector<double>{9, 2, 5, 1}));
    EXPECT_EQ(list.getLast(), &d);
    EXPECT_EQ(list.getSize(), 4u);
    // The sizes 0 to 3 show that the hook runs before the new item is counted.
    EXPECT_EQ(list.log, (std::vector<std::string>{"+2@0", "+1@1", "+4@2", "+3@3"}));
}

// An onInsert hook cannot take getSize() at face value: insertSorted reports the old size
// ("+1@0"), while append and insert already include the new item ("+2@2", "+3@3").
TEST(kyList, InsertSortedCallsOnInsertBeforeLinking)
{
    Plain a(1), b(2), c(3);
    RecordingList list;
    list.insertSorted(&a, 1);
    list.append(&b);  // insert and append call the hook after counting
    list.insert(&c);
    EXPECT_EQ(list.log, (std::vector<std::string>{"+1@0", "+2@2", "+3@3"}));
}

// The same item may be in the list more than once. remove searches from the front and takes one
// node per call, so the second call reaches the node at the end.
TEST(kyList, RemoveUnlinksOnlyFirstOfDuplicates)
{
    Plain a(1), b(2);
    RecordingList list;
    list.append(&a);
    list.append(&b);
    list.append(&a);
    // Drops the lines written by the appends, so that the log holds the removals alone.
    list.log.clear();
    EXPECT_EQ(list.remove(&a), &a);
    EXPECT_EQ(items(list), (std::vector<Plain*>{&b, &a}));
    EXPECT_EQ(list.getSize(), 2u);
    EXPECT_EQ(list.log, (std::vector<std::string>{"-1@2"}));  // onRemove after unlink and count
    EXPECT_EQ(list.remove(&a), &a);
    EXPECT_EQ(list.getLast(), &b);  // last moves back when the last node goes
    EXPECT_EQ(list.getFirst(), &b);
}

// A failed search must not call onRemove either, hence the check for an empty log.
TEST(kyList, RemoveOfAbsentItemReturnsNullAndChangesNothing)
{
    Plain a(1), b(2);
    RecordingList list;
    list.append(&a);
    list.log.clear();
    EXPECT_EQ(list.remove(&b), nullptr);
    EXPECT_EQ(list.getSize(), 1u);
    EXPECT_TRUE(list.log.empty());
}

// An empty list gives null. Removing the only item must reset the last node along with the first,
// or the next append would link behind a node that is gone.
TEST(kyList, RemoveFirst)
{
    Plain a(1), b(2);
    kyList<Plain> list;
    EXPECT_EQ(list.removeFirst(), nullptr);
    list.append(&a);
    EXPECT_EQ(list.removeFirst(), &a);
    EXPECT_EQ(list.getFirstNode(), nullptr);
    EXPECT_EQ(list.getLastNode(), nullptr);
    EXPECT_EQ(list.getSize(), 0u);
    list.append(&a);
    list.append(&b);
    EXPECT_EQ(list.removeFirst(), &a);
    EXPECT_EQ(list.getFirst(), &b);
    EXPECT_EQ(list.getLast(), &b);
}

// During clear the hook sees the full size for each item, unlike remove, which lowers the count
// first. A hook therefore cannot use getSize() to find out how many items are left.
TEST(kyList, ClearCallsOnRemoveFirstToLast)
{
    Plain a(1), b(2), c(3);
    RecordingList list;
    list.append(&a);
    list.append(&b);
    list.append(&c);
    list.log.clear();
    list.clear();
    // Count is not updated during the loop.
    EXPECT_EQ(list.log, (std::vector<std::string>{"-1@3", "-2@3", "-3@3"}));
    EXPECT_EQ(list.getSize(), 0u);
    EXPECT_EQ(list.getFirstNode(), nullptr);
    EXPECT_EQ(list.getLastNode(), nullptr);
}

TEST(kyList, ClearAndDeleteDestroysItems)
{
    // Static because a member function of a local struct cannot use the enclosing function's
    // automatic variables. It is set to 0 below, since its value would carry over if the test ran
    // again in the same process.
    static int deaths;
    struct Owned
    {
        ~Owned() { ++deaths; }
    };
    deaths = 0;
    kyList<Owned> list;
    list.append(new Owned);
    // The null item counts towards the size but runs no destructor, so two deaths are expected for
    // three nodes.
    list.append(nullptr);
    list.append(new Owned);
    list.clearAndDelete();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.getSize(), 0u);
}

// With recycling on, removed nodes go to a free chain that later inserts draw from. The free count
// goes from 1 after the removal to 0 after the insert, then to 2 when clear returns both nodes.
TEST(kyList, NodeRecyclingReusesFreedNodes)
{
    Plain a(1), b(2);
    kyList<Plain> list;
    EXPECT_FALSE(list.getNodeRecycling());
    list.append(&a);
    list.removeFirst();
    EXPECT_EQ(list.getFreeNodeCount(), 0u);  // freed: recycling is off

    list.setNodeRecycling(true);
    list.append(&a);
    list.append(&b);
    // Remembers the node's address, so the check after the insert can show that this very node
    // came back and not merely one with equal contents.
    auto* firstNode = list.getFirstNode();
    list.remove(&a);
    EXPECT_EQ(list.getFreeNodeCount(), 1u);
    list.insert(&a);  // takes the recycled node
    EXPECT_EQ(list.getFirstNode(), firstNode);
    EXPECT_EQ(list.getFreeNodeCount(), 0u);
    list.clear();
    EXPECT_EQ(list.getFreeNodeCount(), 2u);

    // Turning recycling off leaves the chain in place and stops its use.
    list.setNodeRecycling(false);
    // The count staying at 2 shows that this append did not take a node from the chain.
    list.append(&a);
    EXPECT_EQ(list.getFreeNodeCount(), 2u);
}

// The sort values to copy are 1.5, 2.5 and the 0 of the appended item. They are not ascending, so
// a copy that sorted its items again would put c first and fail.
TEST(kyList, CopyKeepsOrderSortValuesAndRecyclingFlag)
{
    Plain a(1), b(2), c(3);
    kyList<Plain> list;
    list.setNodeRecycling(true);
    list.insertSorted(&b, 2.5);
    list.insertSorted(&a, 1.5);
    list.append(&c);
    kyList<Plain> copy(list);
    EXPECT_EQ(items(copy), items(list));
    EXPECT_EQ(sortValues(copy), sortValues(list));
    EXPECT_EQ(copy.getSize(), 3u);
    EXPECT_TRUE(copy.getNodeRecycling());
    EXPECT_EQ(copy.getLast(), &c);

    kyList<Plain> assigned;
    Plain d(4);
    // Gives the target an item of its own, to show that assignment replaces the old contents and
    // does not add to them.
    assigned.append(&d);
    assigned = list;
    EXPECT_EQ(items(assigned), items(list));
    const auto& self = assigned;  // through a reference: clang warns on a literal x = x
    assigned = self;              // self-assignment changes nothing
    EXPECT_EQ(assigned.getSize(), 3u);
}

// A new iterator stands before the first node, so current() is null until iterate() has been
// called once. The previous node is null while the iterator is on the first.
TEST(kyListIterator, WalksInLinkOrder)
{
    Plain a(1), b(2), c(3);
    kyList<Plain> list;
    list.append(&a);
    list.append(&b);
    list.append(&c);
    kyListIterator<Plain> it(list);
    EXPECT_EQ(it.current(), nullptr);
    EXPECT_EQ(it.iterate(), &a);
    EXPECT_EQ(it.current(), &a);
    EXPECT_EQ(it.getPreviousNode(), nullptr);
    EXPECT_EQ(it.iterate(), &b);
    EXPECT_EQ(it.getPreviousNode(), list.getFirstNode());
    EXPECT_EQ(it.iterate(), &c);
    EXPECT_EQ(it.iterate(), nullptr);
    EXPECT_EQ(it.current(), nullptr);
    // Stepping again after the end starts over.
    EXPECT_EQ(it.iterate(), &a);
    it.reset();
    EXPECT_EQ(it.current(), nullptr);
    EXPECT_EQ(it.iterate(), &a);
}

// iterate() returns the item itself, so a null item looks like the end of the list. The loop stops
// there and does not reach c, though c is still linked.
TEST(kyListIterator, LoopStopsAtFirstNullItem)
{
    Plain a(1), c(3);
    kyList<Plain> list;
    list.append(&a);
    list.append(nullptr);
    list.append(&c);
    kyListIterator<Plain> it(list);
    std::vector<Plain*> seen;
    while (Plain* item = it.iterate())
        seen.push_back(item);
    EXPECT_EQ(seen, (std::vector<Plain*>{&a}));
}

// A default-constructed iterator has no list; its calls return null, just as at the end of a walk.
TEST(kyListIterator, EmptyAndDetached)
{
    kyList<Plain> list;
    kyListIterator<Plain> it(list);
    EXPECT_EQ(it.iterate(), nullptr);
    kyListIterator<Plain> none;
    EXPECT_EQ(none.iterate(), nullptr);
    EXPECT_EQ(none.removeCurrent(), nullptr);
}

// Removes at the front, in the middle and at the end during one walk, and the walk still visits
// all four items. c and d are neighbours, so removing d works only if the iterator's previous node
// is still b after c has gone.
TEST(kyListIterator, RemoveCurrentUnlinksWithoutSearch)
{
    Plain a(1), b(2), c(3), d(4);
    RecordingList list;
    list.append(&a);
    list.append(&b);
    list.append(&c);
    list.append(&d);
    list.log.clear();
    kyListIterator<Plain> it(list);
    std::vector<Plain*> seen;
    while (Plain* item = it.iterate()) {
        seen.push_back(item);
        if (item == &a || item == &c || item == &d) {
            EXPECT_EQ(it.removeCurrent(), item);
        }
    }
    EXPECT_EQ(seen, (std::vector<Plain*>{&a, &b, &c, &d}));
    EXPECT_EQ(items(list), (std::vector<Plain*>{&b}));
    EXPECT_EQ(list.getLast(), &b);
    EXPECT_EQ(list.getSize(), 1u);
    EXPECT_EQ(list.log, (std::vector<std::string>{"-1@3", "-3@2", "-4@1"}));
}

// After a removal the iterator has no current item, so a second call returns null and must not
// take the neighbour a. The next iterate() reports the end, as the removed node was the last.
TEST(kyListIterator, RemoveCurrentTwiceRemovesOnce)
{
    Plain a(1), b(2);
    kyList<Plain> list;
    list.append(&a);
    list.append(&b);
    kyListIterator<Plain> it(list);
    it.iterate();
    it.iterate();
    EXPECT_EQ(it.removeCurrent(), &b);
    EXPECT_EQ(it.current(), nullptr);
    EXPECT_EQ(it.removeCurrent(), nullptr);
    EXPECT_EQ(items(list), (std::vector<Plain*>{&a}));
    EXPECT_EQ(it.iterate(), nullptr);
}

// Each entry in the list holds one reference, so appending a twice gives a count of 2, while the
// null item is simply accepted. After one removal the other entry keeps a alive.
TEST(kyRefList, TakesAndReleasesReferences)
{
    int deaths = 0;
    auto* a = new ListItem(1, &deaths);
    auto* b = new ListItem(2, &deaths);
    {
        kyRefList<ListItem> list;
        list.append(a);
        list.insertSorted(b, 1);
        list.append(a);
        list.append(nullptr);
        EXPECT_EQ(a->getRef(), 2u);
        EXPECT_EQ(b->getRef(), 1u);
        EXPECT_EQ(list.remove(a), a);
        EXPECT_EQ(a->getRef(), 1u);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 2);  // the destructor releases every item
}

TEST(kyRefList, RemoveDeletesOnlyReferenceUnlessKeepLastRemoved)
{
    int deaths = 0;
    kyRefList<ListItem> list;
    EXPECT_FALSE(list.getKeepLastRemoved());
    list.append(new ListItem(1, &deaths));
    // The result is ignored on purpose: the list held the only reference, so the item is already
    // deleted and the pointer must not be used.
    list.removeFirst();
    EXPECT_EQ(deaths, 1);

    // From here on the list keeps a reference to the item removed last, so the pointer returned by
    // remove or removeFirst stays valid until the next removal or clear().
    list.setKeepLastRemoved(true);
    auto* a = new ListItem(2, &deaths);
    auto* b = new ListItem(3, &deaths);
    list.append(a);
    list.append(b);
    EXPECT_EQ(list.remove(a), a);
    EXPECT_EQ(deaths, 1);  // a survives, held as last removed
    EXPECT_EQ(list.getLastRemoved(), a);
    EXPECT_EQ(a->getRef(), 1u);
    EXPECT_EQ(a->m_value, 2);
    EXPECT_EQ(list.removeFirst(), b);
    EXPECT_EQ(deaths, 2);  // the next removal releases a
    EXPECT_EQ(list.getLastRemoved(), b);
    list.clear();
    EXPECT_EQ(deaths, 3);  // clear releases the last removed item
    EXPECT_EQ(list.getLastRemoved(), nullptr);
}

// clear() does not keep its final item, even with the flag set: both items die and no last removed
// item remains.
TEST(kyRefList, KeepLastRemovedSurvivesUntilClear)
{
    int deaths = 0;
    kyRefList<ListItem> list;
    list.setKeepLastRemoved(true);
    list.append(new ListItem(1, &deaths));
    list.append(new ListItem(2, &deaths));
    list.clear();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.getLastRemoved(), nullptr);
}

// Copy mode 0 clones the item, so original and copy each have a count of 1. The sort value 7 must
// come along, as it belongs to the node and not to the item.
TEST(kyRefList, CopyClonesDeepCopyItems)
{
    int deaths = 0;
    auto* a = new ListItem(1, &deaths);  // copy mode 0: deep copy
    kyRefList<ListItem> list;
    list.insertSorted(a, 7);
    {
        kyRefList<ListItem> copy(list);
        ASSERT_EQ(copy.getSize(), 1u);
        ListItem* c = copy.getFirst();
        EXPECT_NE(c, a);
        EXPECT_EQ(c->m_clone, 1);
        EXPECT_EQ(c->m_value, 1);
        EXPECT_EQ(c->getRef(), 1u);
        EXPECT_EQ(a->getRef(), 1u);
        EXPECT_EQ(copy.getFirstNode()->m_sortValue, 7);
    }
    EXPECT_EQ(deaths, 1);  // the clone went with the copy
}

// With a non-zero copy mode the new list points to the same items and adds a reference, taking
// each count from 1 to 2. Destroying the copy brings it back to 1 without a death.
TEST(kyRefList, CopySharesItemsWithNonZeroCopyMode)
{
    int deaths = 0;
    auto* a = new ListItem(1, &deaths);
    auto* b = new ListItem(2, &deaths);
    a->setCopyMode(1);
    b->setCopyMode(1);
    kyRefList<ListItem> list;
    list.append(a);
    list.append(b);
    {
        kyRefList<ListItem> copy(list);
        EXPECT_EQ(copy.getFirst(), a);
        EXPECT_EQ(copy.getLast(), b);
        EXPECT_EQ(a->getRef(), 2u);
        EXPECT_EQ(b->getRef(), 2u);
    }
    EXPECT_EQ(a->getRef(), 1u);
    EXPECT_EQ(deaths, 0);
}

// The source holds one shared item, one deep-copied item and one that was removed but is still
// kept. Both lists hold the kept one after the assignment, hence its count of 2. Copy construction
// differs from assignment here: it takes over neither the kept item nor the flag.
TEST(kyRefList, AssignmentCopiesItemsAndTakesOverLastRemoved)
{
    int deaths = 0;
    auto* shared = new ListItem(1, &deaths);
    shared->setCopyMode(1);
    auto* deep = new ListItem(2, &deaths);
    auto* gone = new ListItem(3, &deaths);
    kyRefList<ListItem> source;
    source.setKeepLastRemoved(true);
    source.append(shared);
    source.append(deep);
    source.append(gone);
    source.remove(gone);
    EXPECT_EQ(source.getLastRemoved(), gone);

    kyRefList<ListItem> target;
    auto* old = new ListItem(4, &deaths);
    target.append(old);
    target = source;
    EXPECT_EQ(deaths, 1);  // old released
    ASSERT_EQ(target.getSize(), 2u);
    EXPECT_EQ(target.getFirst(), shared);
    EXPECT_NE(target.getLast(), deep);
    EXPECT_EQ(target.getLast()->m_clone, 1);
    EXPECT_EQ(target.getLastRemoved(), gone);  // taken over, not cloned
    EXPECT_TRUE(target.getKeepLastRemoved());
    EXPECT_EQ(gone->getRef(), 2u);

    kyRefList<ListItem> constructed(source);
    EXPECT_EQ(constructed.getLastRemoved(), nullptr);  // copy construction leaves them empty
    EXPECT_FALSE(constructed.getKeepLastRemoved());
}

// A null item ends the pass, so c behind it keeps its mode 0.
TEST(kyRefList, SetCopyModeStopsAtFirstNullItem)
{
    auto* a = new ListItem(1);
    auto* c = new ListItem(3);
    kyRefList<ListItem> list;
    list.append(a);
    list.append(nullptr);
    list.append(c);
    list.setCopyMode(5);
    EXPECT_EQ(a->getCopyMode(), 5u);
    EXPECT_EQ(c->getCopyMode(), 0u);
}

// The same node goes round ten times, so one free node is left and not ten. Recycling applies to
// the node only; each item is still deleted on removal.
TEST(kyRefList, NodeRecyclingWithReferences)
{
    int deaths = 0;
    kyRefList<ListItem> list;
    list.setNodeRecycling(true);
    for (int i = 0; i < 10; ++i) {
        list.append(new ListItem(i, &deaths));
        list.removeFirst();
    }
    EXPECT_EQ(deaths, 10);
    EXPECT_EQ(list.getFreeNodeCount(), 1u);
}

// append, clear and delete through a kyList pointer must still take and release references.
// Otherwise the items would leak and the death counts would stay at 0.
TEST(kyRefList, UsableThroughBasePointer)
{
    int deaths = 0;
    kyList<ListItem>* list = new kyRefList<ListItem>;
    list->append(new ListItem(1, &deaths));
    list->clear();
    EXPECT_EQ(deaths, 1);
    list->append(new ListItem(2, &deaths));
    delete list;  // virtual destructor: the kyRefList releases its items
    EXPECT_EQ(deaths, 2);
}

} // namespace
