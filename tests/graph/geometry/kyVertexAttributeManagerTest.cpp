/*
 * Exercises kyVertexAttributeManager: it keeps attribute lists in order of index, sums up their
 * bindings in flags, sends them to the graphics layer and copies them; a last test goes through
 * kyGeometry. The tests build lists with holderList and read the order back with holderOrder.
 * Reference counts show who still holds a list after an insert, a replacement or a removal.
 * Graphics calls are read as text from a GraphicsRecorder, which has to exist before the
 * activation under test runs.
 */
#include "kyGeometry.h"
#include "kyVertexAttributeManager.h"

#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A float list with its index, binding and two values (1 and 2, or the
/// given first value).
kyVertexAttributeListTemplate<float>* holderList(unsigned int index, kyGeoAttribBinding binding = KY_BIND_PER_VERTEX,
                                                 float first = 1.0f)
{
    // The new list carries no reference yet: below, one kyRefPointer plus the manager make a count
    // of 2. Hand the result straight to a kyRefPointer or to insert.
    auto* list = new kyVertexAttributeListTemplate<float>();
    list->setListIndex(index);
    list->setBind(binding);
    list->getValues().setSize(2);
    list->getValues()[0] = first;
    list->getValues()[1] = 2.0f;
    return list;
}

// Gives the indices in the order in which the manager holds its lists. The index is read from the
// list at the time of the call, so a list renumbered after its insert shows its new number in its
// old place.
std::vector<unsigned int> holderOrder(const kyVertexAttributeManager& holder)
{
    std::vector<unsigned int> order;
    const kyArray<kyRefPointer<kyVertexAttributeList>> lists = holder.getVertexAttributeLists();
    for (unsigned int i = 0; i < lists.getSize(); ++i)
        order.push_back(lists.get(i)->getListIndex());
    return order;
}

// Inserts 5, 2, 7 and expects 2, 5, 7, then puts a second list under index 5 to show that it takes
// the place of the first.
TEST(kyVertexAttributeManager, ListsStandInIndexOrderOnePerIndex)
{
    kyVertexAttributeManager holder;
    EXPECT_FALSE(holder.isActive());
    kyRefPointer<kyVertexAttributeList> five = holderList(5);
    holder.insert(five.get());
    holder.insert(holderList(2));
    holder.insert(holderList(7));
    EXPECT_EQ(holderOrder(holder), (std::vector<unsigned int>{2, 5, 7}));
    // One reference belongs to five, the other to the manager.
    EXPECT_EQ(five->getRef(), 2u);

    kyRefPointer<kyVertexAttributeList> other = holderList(5, KY_BIND_PER_VERTEX, 9.0f);
    holder.insert(other.get());
    EXPECT_EQ(holderOrder(holder), (std::vector<unsigned int>{2, 5, 7}));
    EXPECT_EQ(holder.getVertexAttributeList(5).get(), other.get());
    EXPECT_EQ(five->getRef(), 1u); // the holder's reference went
    EXPECT_EQ(other->getRef(), 2u);
    // An index between two held ones gives an invalid pointer, not the nearest list.
    EXPECT_FALSE(holder.getVertexAttributeList(4).valid());

    // A null list is ignored, so the count stays at 3.
    holder.insert(nullptr);
    EXPECT_EQ(holder.getNumberOfLists(), 3u);
    // Both five and other carry index 5, yet only other is held: remove goes by the list itself,
    // not by its index.
    holder.remove(five.get()); // not held: nothing
    EXPECT_EQ(holder.getNumberOfLists(), 3u);
    holder.remove(other.get());
    EXPECT_EQ(holderOrder(holder), (std::vector<unsigned int>{2, 7}));
    EXPECT_EQ(other->getRef(), 1u);
}

TEST(kyVertexAttributeManager, FlagsFollowInsertAndRemoveOnly)
{
    kyVertexAttributeManager holder;
    kyRefPointer<kyVertexAttributeList> prim = holderList(3, KY_BIND_PER_PRIM);
    holder.insert(prim.get());
    EXPECT_TRUE(holder.hasPrimBinding());
    EXPECT_FALSE(holder.hasOverallBinding());
    EXPECT_FALSE(holder.hasVertexBinding());

    kyRefPointer<kyVertexAttributeList> vertex = holderList(4);
    holder.insert(vertex.get());
    EXPECT_TRUE(holder.hasVertexBinding());
    // The binding changes in the list alone; the manager's flags keep what the insert above worked
    // out.
    vertex->setBind(KY_BIND_OVERALL);
    EXPECT_TRUE(holder.hasVertexBinding()); // stale until the next insert or remove
    EXPECT_FALSE(holder.hasOverallBinding());
    // This list has no binding and so raises no flag, but its insert works the flags out afresh:
    // list 4 now counts as overall, and no per-vertex list is left.
    holder.insert(holderList(9, KY_BIND_NONE));
    EXPECT_FALSE(holder.hasVertexBinding());
    EXPECT_TRUE(holder.hasOverallBinding());

    // A changed index is not re-sorted either.
    vertex->setListIndex(1);
    // List 4 now calls itself 1 but still stands between 3 and 9.
    EXPECT_EQ(holderOrder(holder), (std::vector<unsigned int>{3, 1, 9}));

    holder.removeAll();
    EXPECT_FALSE(holder.isActive());
    EXPECT_FALSE(holder.hasPrimBinding());
    EXPECT_FALSE(holder.hasOverallBinding());
    EXPECT_FALSE(holder.hasVertexBinding());
    EXPECT_EQ(prim->getRef(), 1u);
}

// Checks which activation call sends which binding, first with a per-primitive list alone, then
// with one list of each kind.
TEST(kyVertexAttributeManager, ActivationsFollowTheBindings)
{
    kyVertexAttributeManager holder;
    holder.insert(holderList(6, KY_BIND_PER_PRIM));
    kyTestSupport::GraphicsRecorder recorder;
    // Per primitive only: neither overall activation nor deactivation sends anything.
    holder.activateOverall();
    holder.deactivate();
    EXPECT_TRUE(recorder.calls().empty());
    holder.activatePerPrim(1);
    // The recorder writes unsigned arguments in hex and pointers as ptr, so index 6 reads 0x6 and
    // the address does not matter.
    EXPECT_EQ(recorder.calls(), std::vector<std::string>{"VertexAttrib1fv(0x6,ptr)"});
    recorder.clear();

    holder.insert(holderList(2, KY_BIND_OVERALL));
    holder.insert(holderList(4, KY_BIND_PER_VERTEX));
    holder.insert(holderList(8, KY_BIND_NONE));
    holder.activateOverall();
    holder.activatePerPrim(0);
    holder.deactivate();
    // activateOverall sends overall list 2 as a value and per-vertex list 4 as an enabled array,
    // activatePerPrim adds list 6, and deactivate switches off just the array of list 4. List 8,
    // without a binding, does not appear.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{
                                    "VertexAttrib1fv(0x2,ptr)",
                                    "VertexAttribPointer(0x4,1,0x1406,0x0,0,ptr)",
                                    "EnableVertexAttribArray(0x4)",
                                    "VertexAttrib1fv(0x6,ptr)",
                                    "DisableVertexAttribArray(0x4)",
                                }));
}

TEST(kyVertexAttributeManager, CopiesCloneListsThatAskForIt)
{
    kyVertexAttributeManager holder;
    kyRefPointer<kyVertexAttributeList> deep = holderList(1, KY_BIND_PER_PRIM);
    kyRefPointer<kyVertexAttributeList> shared = holderList(2);
    // With this copy mode the copied manager holds the same list object; deep keeps the default
    // mode and is cloned.
    shared->setCopyMode(0xFFFFFFFFu);
    holder.insert(deep.get());
    holder.insert(shared.get());

    kyVertexAttributeManager copy(holder);
    EXPECT_TRUE(copy.hasPrimBinding());
    EXPECT_TRUE(copy.hasVertexBinding());
    EXPECT_NE(copy.getVertexAttributeList(1).get(), deep.get());
    // The cast holds because holderList builds float lists. The second value shows that the clone
    // took the contents along.
    EXPECT_EQ(static_cast<kyVertexAttributeListTemplate<float>*>(copy.getVertexAttributeList(1).get())
                  ->getValues()
                  .get(1),
              2.0f);
    EXPECT_EQ(copy.getVertexAttributeList(2).get(), shared.get());

    kyVertexAttributeManager assigned;
    // List 5 must be gone after the assignment, which replaces the held lists and does not merge
    // them.
    assigned.insert(holderList(5));
    assigned = holder;
    EXPECT_EQ(holderOrder(assigned), (std::vector<unsigned int>{1, 2}));
    // Assigning a manager to itself must leave its lists in place.
    const kyVertexAttributeManager& same = assigned;
    assigned = same;
    EXPECT_EQ(holderOrder(assigned), (std::vector<unsigned int>{1, 2}));
}

TEST(kyVertexAttributeManager, GeometryForwardsWithoutInvalidating)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    // Taken before the first change and compared at the end: adding and removing attribute lists
    // must leave the update ID alone.
    const unsigned int id = geometry->getUpdateID();
    kyRefPointer<kyVertexAttributeList> list = holderList(10);
    geometry->addVertexAttributeList(list.get());
    EXPECT_TRUE(geometry->hasActiveVertexAttributeList());
    EXPECT_EQ(geometry->getVertexAttributeList(10).get(), list.get());
    EXPECT_EQ(geometry->getVertexAttributeLists().getSize(), 1u);
    geometry->removeVertexAttributeList(list.get());
    EXPECT_FALSE(geometry->hasActiveVertexAttributeList());
    geometry->addVertexAttributeList(list.get());
    geometry->removeAllVertexAttributeLists();
    EXPECT_FALSE(geometry->hasActiveVertexAttributeList());
    EXPECT_EQ(geometry->getUpdateID(), id);
    // Only the local pointer is left, so both ways of removing gave the geometry's reference back.
    EXPECT_EQ(list->getRef(), 1u);
}

} // namespace
