/*
 * Exercises how a group keeps three views of its children in step: access by position, the linked
 * list with its sort keys, and the parent list inside each child. Small tables cover insertion
 * places, single tests cover removal, sorting, lookup, bounds, copying and debug output, and a
 * long random run compares the group with a plain vector after every step. The last two tests
 * build trees under a chunk pool and count the live chunks as the trees go. Update order is
 * recorded in one global vector, which has to be cleared before each pass that is compared.
 */
#include "kyChunkPool.h"
#include "kyDummyBoundary.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The names of a group's children, in order.
std::string groupChildNames(const kyGroup* group)
{
    // Names are joined without a separator, so most tests use one-letter names and can read the
    // order straight from the string. The walk goes through getNode and therefore checks
    // positional access, not the linked list.
    std::string names;
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
        names += kyTestSupport::text(group->getNode(i)->getName());
    return names;
}

/// Records the order of updateNode calls over a whole graph.
std::vector<std::string> g_groupUpdateOrder;

// Writes its name to the shared record in place of the normal node update, so the record shows
// which leaves a pass reached and when.
class GroupUpdateLeaf : public kyNode
{
public:
    explicit GroupUpdateLeaf(const char* name) : kyNode(name) {}
    void updateNode() override { g_groupUpdateOrder.push_back(kyTestSupport::text(getName())); }
};

class GroupUpdateGroup : public kyGroup
{
public:
    explicit GroupUpdateGroup(const char* name) : kyGroup(name) {}
    void updateNode() override
    {
        // The name is recorded before the base update runs, yet children still come first in the
        // record. The descent belongs to updateNodeData, which handles the children before it
        // calls updateNode on the group.
        g_groupUpdateOrder.push_back(kyTestSupport::text(getName()));
        kyGroup::updateNode();
    }
};

/// A leaf with a fixed visibility extent (or none).
class GroupExtentLeaf : public kyNode
{
public:
    GroupExtentLeaf(bool has, kyVec3 min, kyVec3 max) : m_has(has), m_min(min), m_max(max) {}
    bool getVisibilityExtent(kyVec3& min, kyVec3& max) const override
    {
        // Without an extent the caller's min and max stay untouched, so only the return value
        // tells the two cases apart.
        if (m_has) {
            min = m_min;
            max = m_max;
        }
        return m_has;
    }

private:
    bool m_has;
    kyVec3 m_min, m_max;
};

struct InsertCase : kyTestSupport::NamedRow
{
    // Index handed to addNode while the group holds a and b. Order is the expected sequence of
    // names afterwards.
    int index;
    const char* order;
};

// With two children, 0 and 1 insert before an existing child. The index 2, a larger one and a
// negative one all append.
const InsertCase kInsertCases[] = {
    {"Front", 0, "nab"},
    {"Middle", 1, "anb"},
    {"PastTheEnd", 5, "abn"},
    {"AtTheEnd", 2, "abn"},
    {"Negative", -1, "abn"},
};

class kyGroupInsert : public ::testing::TestWithParam<InsertCase>
{
};

TEST_P(kyGroupInsert, PutsTheChildAtItsPlace)
{
    const InsertCase& c = GetParam();
    kyRefPointer<kyGroup> group(new kyGroup);
    group->addNode(new kyNode("a"));
    group->addNode(new kyNode("b"));
    kyRefPointer<kyNode> n(new kyNode("n"));
    // The update clears the dirty mark left by the first two additions. Without it, the later
    // dirty check would pass even if the indexed addNode marked nothing.
    group->updateNodeData(false);
    group->addNode(n.get(), c.index);
    EXPECT_EQ(groupChildNames(group.get()), c.order);
    EXPECT_TRUE(group->hasDirtyNodeData());
    EXPECT_EQ(n->getNumberOfParents(), 1u);
    EXPECT_EQ(n->getParentGroupList().getFirst(), group.get());
    // One reference belongs to the local pointer and one to the group's entry.
    EXPECT_EQ(n->getRef(), 2u);
    // Three children occupy positions 0 to 2, so 3 is the first position past the end and yields
    // null.
    EXPECT_EQ(group->getNode(3), nullptr);
    // Each name is one letter, so the offset of n in the expected string is also its child index:
    // "anb" gives 1.
    EXPECT_EQ(group->getNodeIndex(n.get()), static_cast<unsigned int>(std::string(c.order).find('n')));
    group->removeAllNodes();
    EXPECT_EQ(n->getNumberOfParents(), 0u);
    EXPECT_EQ(n->getRef(), 1u);
}

INSTANTIATE_TEST_SUITE_P(kyGroup, kyGroupInsert, ::testing::ValuesIn(kInsertCases), kyTestSupport::RowName());

struct SortedCase : kyTestSupport::NamedRow
{
    // Key and tie rule for the joining node. With beforeEqual set it goes ahead of entries with
    // the same key, otherwise behind them.
    double key;
    bool beforeEqual;
    const char* order;
};

// Children x (key 1), y (key 2) are present; n joins.
const SortedCase kSortedCases[] = {
    {"BeforeEqualKeys", 2, true, "xny"},
    {"AfterEqualKeys", 2, false, "xyn"},
    {"Smallest", 0, false, "nxy"},
    {"Largest", 3, true, "xyn"},
    {"BetweenBeforeEqual", 1.5, true, "xny"},
    {"FirstKeyAfter", 1, false, "xny"},
    {"FirstKeyBefore", 1, true, "nxy"},
};

class kyGroupSorted : public ::testing::TestWithParam<SortedCase>
{
};

TEST_P(kyGroupSorted, InsertsByKeyAroundEqualKeys)
{
    const SortedCase& c = GetParam();
    kyRefPointer<kyGroup> group(new kyGroup);
    group->addNodeSorted(new kyNode("x"), 1.0, false);
    group->addNodeSorted(new kyNode("y"), 2.0, false);
    // For key 2 the node passes x in either case. With beforeEqual it stops in front of y and
    // gives "xny"; without it, it passes y as well and gives "xyn".
    group->addNodeSorted(new kyNode("n"), c.key, c.beforeEqual);
    EXPECT_EQ(groupChildNames(group.get()), c.order);
    group->removeAllNodes();
}

INSTANTIATE_TEST_SUITE_P(kyGroup, kyGroupSorted, ::testing::ValuesIn(kSortedCases), kyTestSupport::RowName());

TEST(kyGroup, AddNullAndRemoveStrangers)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    group->addNode(nullptr);
    // A null child is ignored by both ways of adding, so no empty entry appears in the count.
    group->addNodeSorted(nullptr, 1.0, true);
    EXPECT_EQ(group->getNumberOfNodes(), 0u);
    EXPECT_FALSE(group->removeNode(nullptr));
    group->updateNodeData(false);
    kyRefPointer<kyNode> stranger(new kyNode);
    EXPECT_FALSE(group->removeNode(stranger.get()));
    // The update above cleared the mark, so it was the failed removal that set it again. A false
    // result from removeNode does not mean that the group was left clean.
    EXPECT_TRUE(group->hasDirtyNodeData());
    // The value 1000001 is the answer for a node that is not a child. Callers have to compare with
    // it and not with the child count.
    EXPECT_EQ(group->getNodeIndex(stranger.get()), 1000001u);
    EXPECT_EQ(group->getFirstNode(), nullptr);
}

// A group whose child slots grew past the inline ones and that lost its
// children again (all, or all but one) lets go of everything when it goes:
// each child is released and lists no parent (a slot block kept would be
// reported as a leak).
TEST(kyGroup, GroupEmptiedAfterGrowingLetsGoOfAllWhenItGoes)
{
    for (const unsigned int kept : {0u, 1u}) {
        std::vector<kyRefPointer<kyNode>> nodes;
        {
            kyRefPointer<kyGroup> group(new kyGroup("grown"));
            for (int i = 0; i < 9; ++i) {
                // The vector keeps its own reference to each child, so the children can still be
                // inspected after the group has gone.
                nodes.emplace_back(new kyNode("child"));
                group->addNode(nodes.back().get());
            }
            // Removal takes the front child each time, so with one child kept the survivor is the
            // last one added. That is why the last node's parent count equals the number kept.
            while (group->getNumberOfNodes() > kept)
                ASSERT_TRUE(group->removeNode(group->getFirstNode()));
            EXPECT_EQ(nodes.back()->getNumberOfParents(), kept);
        }
        // The group was destroyed at the end of the inner scope. Only the vector's reference may
        // remain, also for the child that was still in the group at that moment.
        for (const kyRefPointer<kyNode>& node : nodes) {
            EXPECT_EQ(node->getNumberOfParents(), 0u) << kept;
            EXPECT_EQ(node->getRef(), 1u) << kept;
        }
    }
}

TEST(kyGroup, SameChildTwiceHasTwoParentEntries)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    kyRefPointer<kyNode> node(new kyNode("n"));
    group->addNode(new kyNode("a"));
    group->addNode(node.get());
    group->addNode(new kyNode("b"));
    group->addNode(node.get());
    EXPECT_EQ(node->getNumberOfParents(), 2u);
    // Each entry holds its own reference: two entries and the local pointer make three.
    EXPECT_EQ(node->getRef(), 3u);
    // Removal by node takes only the first matching entry, so "anbn" becomes "abn" and the later
    // entry keeps its place and its parent link.
    EXPECT_TRUE(group->removeNode(node.get()));
    EXPECT_EQ(groupChildNames(group.get()), "abn");
    EXPECT_EQ(node->getNumberOfParents(), 1u);
    // Works from the child's side and clears the remaining entry in the group as well as the
    // parent link.
    node->removeFromParents();
    EXPECT_EQ(groupChildNames(group.get()), "ab");
    EXPECT_EQ(node->getNumberOfParents(), 0u);
    EXPECT_EQ(node->getRef(), 1u);
}

TEST(kyGroup, RemovingThroughAnIteratorLetsTheWalkGoOn)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    for (const char* name : {"a", "x", "b", "x", "c"})
        group->addNode(new kyNode(name));
    kyListIterator<kyNode> it(group->getNodeList());
    std::string visited;
    // The name is read before the removal because the group may hold the last reference to the
    // node.
    while (kyNode* node = it.iterate()) {
        visited += kyTestSupport::text(node->getName());
        if (node->getName() == kyString("x")) {
            // Handing over the iterator lets the group unlink the entry the walk stands on without
            // losing the way to the next one. All five names are visited although two entries
            // disappear.
            EXPECT_TRUE(group->removeNode(node, &it));
        }
    }
    EXPECT_EQ(visited, "axbxc");
    EXPECT_EQ(groupChildNames(group.get()), "abc");
}

/// One entry of a group as a plain model: the child and its sort key.
struct GroupModelEntry
{
    // Not owned here. The test's node vector keeps the nodes alive for as long as the model refers
    // to them.
    kyNode* node;
    double key;
};

/// The group's children by position (getNode), its list entries with their
/// keys and every node's parent count, against the model.
void expectGroupMatchesModel(const kyGroup* group, const std::vector<GroupModelEntry>& model,
                             const std::vector<kyRefPointer<kyNode>>& nodes, int step)
{
    // The sizes must agree before the loop, since both the list and the positions are walked by
    // the model's length. A failed assertion leaves only this helper, so the caller has to look
    // for fatal failures itself.
    ASSERT_EQ(group->getNumberOfNodes(), model.size()) << "step " << step;
    const kyListNode<kyNode>* link = group->getNodeList().getFirstNode();
    for (std::size_t i = 0; i < model.size(); ++i, link = link->m_next) {
        ASSERT_EQ(group->getNode(static_cast<unsigned int>(i)), model[i].node) << "step " << step << " index " << i;
        ASSERT_NE(link, nullptr);
        ASSERT_EQ(link->m_item, model[i].node) << "step " << step << " index " << i;
        ASSERT_EQ(link->m_sortValue, model[i].key) << "step " << step << " index " << i;
    }
    // After as many steps as the model has entries the list must end, which catches a surplus link
    // that the stored child count does not show.
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(group->getNode(static_cast<unsigned int>(model.size())), nullptr);
    for (const kyRefPointer<kyNode>& node : nodes) {
        // A node may appear several times, and each appearance must have its own parent entry. The
        // index lookup, in contrast, reports only the first appearance.
        const auto held = std::count_if(model.begin(), model.end(),
                                        [&](const GroupModelEntry& e) { return e.node == node.get(); });
        ASSERT_EQ(node->getNumberOfParents(), static_cast<unsigned int>(held)) << "step " << step;
        ASSERT_EQ(group->getNodeIndex(node.get()),
                  held ? static_cast<unsigned int>(std::find_if(model.begin(), model.end(),
                                                                [&](const GroupModelEntry& e) {
                                                                    return e.node == node.get();
                                                                }) -
                                                   model.begin())
                       : 1000001u)
            << "step " << step;
    }
}

// Every operation that changes the children, in a long random mix (with
// repeated children, removal from the front and through iterators, growth
// and shrinking), keeps positional access, the list and the parent lists in
// step with a plain model.
TEST(kyGroup, EveryChangeKeepsPositionsListAndParentsInStep)
{
    std::vector<kyRefPointer<kyNode>> nodes;
    for (int i = 0; i < 6; ++i) {
        kyRefPointer<kyNode> node(new kyNode(kyString(std::string(1, static_cast<char>('a' + i)).c_str())));
        // With radius 1 and z of 0, 1 or 2, the sort keys are 1, 2 and 3, each shared by two
        // nodes. The ties are what test the stability of the sort.
        node->includeBoundary(kyVec3(0.0f, 0.0f, static_cast<float>(i % 3)), 1.0f);
        // This copy mode makes copies share the node instead of cloning it, so the copy
        // constructor below can be checked by comparing pointers.
        node->setCopyMode(0xFFFFFFFFu);
        nodes.push_back(node);
    }
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    std::vector<GroupModelEntry> model;
    // The fixed seed gives the same sequence in every run, so a step number in a failure message
    // can be reproduced.
    std::mt19937 random(38);
    // Yields 0 to n - 1. The argument must not be zero, because it is the divisor.
    const auto pick = [&](unsigned int n) { return static_cast<unsigned int>(random() % n); };
    for (int step = 0; step < 3000; ++step) {
        kyNode* node = nodes[pick(6)].get();
        const unsigned int size = static_cast<unsigned int>(model.size());
        // Additions slightly outweigh removals: the group grows past the
        // slots kept inline and is emptied now and then.
        switch (pick(14)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // The range runs from -1 to size + 1, so it includes the negative index, the exact end
            // and one place past it. With two children the values are -1 to 3.
            const int index = static_cast<int>(pick(size + 3)) - 1;
            group->addNode(node, index);
            const auto at = (index < 0 || static_cast<unsigned int>(index) >= size) ? model.end() : model.begin() + index;
            // An entry added by position carries the sort key 0, whatever keys its neighbours
            // have. This is how the list can become unordered.
            model.insert(at, {node, 0.0});
            break;
        }
        case 4:
        case 5: {
            const double key = static_cast<double>(pick(4));
            const bool beforeEqual = pick(2) == 0;
            group->addNodeSorted(node, key, beforeEqual);
            // The list's rule, also where addNode left the keys unordered: a
            // key that goes after the last entry's appends; otherwise it goes
            // before the first entry it does not go after.
            const auto goesAfter = [&](const GroupModelEntry& e) { return beforeEqual ? key > e.key : !(key < e.key); };
            // The last entry is tested first, and this matters for unordered keys. With keys 3, 0
            // a new key 1 goes after the 0 and is appended, although a search from the front would
            // have stopped at the 3.
            const auto at = (model.empty() || goesAfter(model.back()))
                                ? model.end()
                                : std::find_if_not(model.begin(), model.end(), goesAfter);
            model.insert(at, {node, key});
            break;
        }
        case 6: {
            const auto at = std::find_if(model.begin(), model.end(),
                                         [&](const GroupModelEntry& e) { return e.node == node; });
            // The result must say whether the node was present, and with repeated children the
            // first entry is the one that goes, as in the model.
            EXPECT_EQ(group->removeNode(node), at != model.end());
            if (at != model.end())
                model.erase(at);
            break;
        }
        case 7:
        case 8: {
            // An empty group has no entry to stand on, and picking from zero entries would divide
            // by zero.
            if (size == 0)
                break;
            // Through an iterator standing on a random entry; the walk goes
            // on with the entry after it.
            const unsigned int position = pick(size);
            kyListIterator<kyNode> it(group->getNodeList());
            // The first call returns entry 0, so position + 1 calls leave the iterator on the
            // entry at that position.
            for (unsigned int i = 0; i <= position; ++i)
                it.iterate();
            // With an iterator the entry it stands on is removed, even when the same node also
            // appears earlier in the list. Removal by node alone would take the first appearance.
            EXPECT_TRUE(group->removeNode(model[position].node, &it));
            model.erase(model.begin() + position);
            // After the erase, the model's element at this position is the former successor. If
            // the last entry was removed, the walk is over and yields null.
            EXPECT_EQ(it.iterate(), position < model.size() ? model[position].node : nullptr);
            break;
        }
        case 9:
        case 10:
            if (size > 0) {
                EXPECT_TRUE(group->removeNode(group->getFirstNode()));
                model.erase(model.begin());
            }
            break;
        case 11:
            group->sortNodes(0, false);
            // Sorting resets the keys only when there is something to sort. A single child keeps
            // the key it was added with, so the model must leave it alone as well.
            if (size >= 2) {
                std::stable_sort(model.begin(), model.end(), [](const GroupModelEntry& a, const GroupModelEntry& b) {
                    return a.node->getBoundaryCenter().z + a.node->getBoundaryRadius() <
                           b.node->getBoundaryCenter().z + b.node->getBoundaryRadius();
                });
                for (GroupModelEntry& e : model)
                    e.key = 0.0;
            }
            break;
        default:
            // Reached in 2 of 14 steps, so a full clear comes about once in 140 steps. That leaves
            // the group time to grow in between.
            if (pick(20) == 0) {
                group->removeAllNodes();
                model.clear();
            } else if (pick(4) == 0) {
                // Copies and assignment read the same entries.
                kyRefPointer<kyGroup> copy(new kyGroup(*group));
                kyRefPointer<kyGroup> assigned(new kyGroup);
                // Gives the target a child of its own, so the assignment has to drop existing
                // entries and not merely append.
                assigned->addNode(node);
                *assigned = *group;
                // Adding a group's children to itself must double the list and stop there, not
                // chase the entries it is appending. The loop below expects the model twice over.
                assigned->addGroupNodes(assigned.get());
                for (unsigned int i = 0; i < 2 * size; ++i)
                    ASSERT_EQ(assigned->getNode(i), model[i % size].node);
                for (unsigned int i = 0; i < size; ++i)
                    ASSERT_EQ(copy->getNode(i), model[i].node);
                // The copies share the nodes and so add parent entries to them. These have to go
                // before the comparison, which counts only the entries of the main group.
                copy->removeAllNodes();
                assigned->removeAllNodes();
            }
            break;
        }
        expectGroupMatchesModel(group.get(), model, nodes, step);
        // Once the group and the model differ, later steps would only repeat the failure, so the
        // run stops at the first step that shows it.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    group->removeAllNodes();
}

TEST(kyGroup, UpdatePassRunsBottomUpOverDirtySubtreesOnly)
{
    g_groupUpdateOrder.clear();
    kyRefPointer<GroupUpdateGroup> root(new GroupUpdateGroup("root"));
    // Raw pointers are enough from here on, since the tree under root holds the references until
    // it is emptied at the end.
    auto* left = new GroupUpdateGroup("left");
    auto* right = new GroupUpdateGroup("right");
    auto* l1 = new GroupUpdateLeaf("l1");
    auto* l2 = new GroupUpdateLeaf("l2");
    auto* r1 = new GroupUpdateLeaf("r1");
    root->addNode(left);
    root->addNode(right);
    left->addNode(l1);
    left->addNode(l2);
    right->addNode(r1);
    l1->includeBoundary(kyVec3(0, 0, 0), 1.0f);
    l2->includeBoundary(kyVec3(4, 0, 0), 1.0f);
    r1->includeBoundary(kyVec3(0, 0, 10), 1.0f);
    root->updateNodeData(false);
    EXPECT_EQ(g_groupUpdateOrder, (std::vector<std::string>{"l1", "l2", "left", "r1", "right", "root"}));
    // The two leaves span x from -1 to 5, which gives a sphere with centre 2 and radius 3.
    EXPECT_FLOAT_EQ(left->getBoundaryRadius(), 3.0f);
    EXPECT_FLOAT_EQ(left->getBoundaryCenter().x, 2.0f);
    EXPECT_FALSE(root->isResetBoundary());

    // One leaf dirtied: only its chain is visited.
    g_groupUpdateOrder.clear();
    // The mark travels up through left to root, which is how the next pass finds the leaf. The
    // branch under right stays unmarked and is skipped.
    l2->setDirtyNodeData(true);
    root->updateNodeData(false);
    EXPECT_EQ(g_groupUpdateOrder, (std::vector<std::string>{"l2", "left", "root"}));

    g_groupUpdateOrder.clear();
    // Nothing has been marked since the last pass, so not even the root is updated. The forced
    // pass after it visits all six nodes regardless of their marks.
    root->updateNodeData(false);
    EXPECT_TRUE(g_groupUpdateOrder.empty());
    root->updateNodeData(true);
    EXPECT_EQ(g_groupUpdateOrder.size(), 6u);
    left->removeAllNodes();
    right->removeAllNodes();
    root->removeAllNodes();
}

TEST(kyGroup, SphereOfEmptyAndRadiusLessChildren)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    // Calling updateNode directly recomputes this one group without a pass over its children, so
    // the test sets the children's bounds itself.
    group->updateNode();
    EXPECT_TRUE(group->isResetBoundary());
    EXPECT_TRUE(group->useRadius());

    kyRefPointer<kyNode> point(new kyNode);
    point->useRadius(false);
    point->includeBoundary(kyVec3(1, 1, 1), 0.0f);
    group->addNode(point.get());
    group->updateNode();
    // The only child does not use its radius, and the group takes that over.
    EXPECT_FALSE(group->useRadius());
    // A sphere with a radius brings it back.
    kyRefPointer<kyNode> ball(new kyNode);
    ball->includeBoundary(kyVec3(1, 1, 1), 2.0f);
    group->addNode(ball.get());
    group->updateNode();
    EXPECT_TRUE(group->useRadius());
    // Both children have the same centre, so the ball already covers the point and the radius
    // stays exactly 2.
    EXPECT_FLOAT_EQ(group->getBoundaryRadius(), 2.0f);
    // A force-recursive child passes its flag on, even when empty.
    kyRefPointer<kyNode> forced(new kyNode);
    forced->setForceRecursiveIncludeBoundary(true);
    group->addNode(forced.get());
    group->updateNode();
    EXPECT_TRUE(group->getForceChildRecursiveIncludeBoundary());
    // The forced child has no bounds of its own, so it passes on its flag without changing the
    // sphere.
    EXPECT_FLOAT_EQ(group->getBoundaryRadius(), 2.0f);
    group->removeAllNodes();
}

TEST(kyGroup, SortNodesIsStableAndLeavesTheGroupClean)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    const struct
    {
        const char* name;
        float z, radius;
    } children[] = {{"a", 5, 1}, {"b", 0, 2}, {"c", 1, 1}, {"d", 0, 2}};
    for (const auto& child : children) {
        kyNode* node = new kyNode(child.name);
        node->includeBoundary(kyVec3(0, 0, child.z), child.radius);
        // All children start with the key 9, so the later check for 0 shows that sorting really
        // rewrote the keys. Equal keys also keep them in the order they were added.
        group->addNodeSorted(node, 9.0, false);
    }
    group->updateNodeData(false);
    // This mode must leave the order as it is, so the next sort starts from "abcd".
    group->sortNodes(2, true);
    EXPECT_EQ(groupChildNames(group.get()), "abcd");
    // Keys centre z + radius: a 6, b 2, c 2, d 2; equal keys keep their order.
    group->sortNodes(0, false);
    EXPECT_EQ(groupChildNames(group.get()), "bcda");
    EXPECT_FALSE(group->hasDirtyNodeData());
    for (kyListNode<kyNode>* link = group->getNodeList().getFirstNode(); link; link = link->m_next)
        EXPECT_EQ(link->m_sortValue, 0.0);
    EXPECT_EQ(group->getNodeList().getLast()->getName(), kyString("a"));
    group->removeAllNodes();
}

TEST(kyGroup, SortByStatePutsStatelessChildrenFirstAndRecursesOneLevel)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    kyRefPointer<kyState> s1(new kyState);
    kyRefPointer<kyState> s2(new kyState);
    // The state order follows the addresses of the states, which differ from run to run. The test
    // therefore finds out which one is lower before it assigns them.
    kyState* low = s1.get() < s2.get() ? s1.get() : s2.get();
    kyState* high = low == s1.get() ? s2.get() : s1.get();
    auto* inner = new kyGroup("g");
    inner->addNode(new kyNode("y"));
    inner->addNode(new kyNode("x"));
    inner->getNode(0)->setState(high);
    inner->getNode(1)->setState(low);
    group->addNode(new kyNode("h"));
    group->getNode(0)->setState(high);
    group->addNode(inner);
    group->addNode(new kyNode("l"));
    group->getNode(2)->setState(low);
    // The second argument carries the sort into the child group, which turns its "yx" into "xy".
    // With false only the group's own children would move.
    group->sortNodes(1, true);
    // The inner group has no state and comes first, followed by the child with the lower state and
    // then the one with the higher.
    EXPECT_EQ(groupChildNames(group.get()), "glh");
    EXPECT_EQ(groupChildNames(inner), "xy");
    inner->removeAllNodes();
    group->removeAllNodes();
}

TEST(kyGroup, FindByNameAndPath)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    auto* mid = new kyGroup("mid");
    auto* leaf = new kyNode("leaf");
    auto* whole = new kyNode("a:b");
    root->addNode(mid);
    mid->addNode(leaf);
    root->addNode(whole);
    EXPECT_EQ(root->find("root", false), root.get());
    EXPECT_EQ(root->find("mid", false), mid);
    // Without the recursive flag the search covers the group itself and its direct children, and
    // leaf lies one level deeper.
    EXPECT_EQ(root->find("leaf", false), nullptr);
    EXPECT_EQ(root->find("leaf", true), leaf);
    // Once the head matches this group's name, the rest is searched through the whole subtree. A
    // path may therefore leave out levels such as mid.
    EXPECT_EQ(root->find("root:leaf", true), leaf);
    EXPECT_EQ(root->find("root:mid:leaf", true), leaf);
    // The root does not match the head, but the search also hands the full name to mid, where the
    // head does match.
    EXPECT_EQ(root->find("mid:leaf", true), leaf);
    // A head that is not this group's name: the whole name is looked for.
    EXPECT_EQ(root->find("a:b", true), whole);
    EXPECT_EQ(root->find("root:a:b", true), whole);
    EXPECT_EQ(root->find("Root:leaf", true), nullptr);
    EXPECT_EQ(root->find("nowhere", true), nullptr);
    // Answers true for a grandchild too, so the test covers the whole subtree and not only direct
    // children.
    EXPECT_TRUE(root->hasSiblingNode(leaf));
    EXPECT_FALSE(mid->hasSiblingNode(whole));
    mid->removeAllNodes();
    root->removeAllNodes();
}

TEST(kyGroup, VisibilityExtentIsTheUnionOrFalse)
{
    kyRefPointer<kyGroup> group(new kyGroup);
    // The nines are larger than any child's extent. Had they taken part in the union, the maximum
    // would have stayed at 9.
    kyVec3 min(9, 9, 9), max(9, 9, 9);
    EXPECT_FALSE(group->getVisibilityExtent(min, max));
    group->addNode(new GroupExtentLeaf(true, kyVec3(0, 0, 0), kyVec3(1, 1, 1)));
    group->addNode(new GroupExtentLeaf(true, kyVec3(-1, 0.5f, 0), kyVec3(0.5f, 2, 1)));
    EXPECT_TRUE(group->getVisibilityExtent(min, max));
    // The union works per axis: the smallest x, -1, comes from the second leaf and the smallest y,
    // 0, from the first.
    EXPECT_EQ(min.x, -1.0f);
    EXPECT_EQ(min.y, 0.0f);
    EXPECT_EQ(max.x, 1.0f);
    EXPECT_EQ(max.y, 2.0f);
    // A single child without an extent makes the whole group answer false, whatever the other
    // children report.
    group->addNode(new GroupExtentLeaf(false, kyVec3(0, 0, 0), kyVec3(0, 0, 0)));
    EXPECT_FALSE(group->getVisibilityExtent(min, max));
    group->removeAllNodes();
}

TEST(kyGroup, CopiesCloneOrShareChildrenByTheirCopyMode)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    auto* deep = new kyNode("deep");
    auto* shared = new kyNode("shared");
    // Marks this child as shared, while deep keeps the default mode and is cloned. One clone call
    // thus shows both outcomes.
    shared->setCopyMode(0xFFFFFFFFu);
    group->addNodeSorted(deep, 1.0, false);
    group->addNodeSorted(shared, 2.0, false);
    kyRefPointer<kyGroup> copy(static_cast<kyGroup*>(group->clone()));
    ASSERT_EQ(copy->getNumberOfNodes(), 2u);
    EXPECT_NE(copy->getNode(0), deep);
    EXPECT_EQ(copy->getNode(1), shared);
    EXPECT_EQ(copy->getNodeList().getLastNode()->m_sortValue, 2.0);
    // One entry in the original and one in the copy. The cloned child, in contrast, lists only the
    // copy as its parent.
    EXPECT_EQ(shared->getNumberOfParents(), 2u);
    EXPECT_EQ(copy->getNode(0)->getParentGroupList().getFirst(), copy.get());
    EXPECT_TRUE(copy->hasDirtyNodeData());

    // Assignment shares and replaces.
    kyRefPointer<kyGroup> target(new kyGroup("t"));
    auto* old = new kyNode("old");
    // Holds the old child across the assignment, which drops the target's reference. Without this
    // pointer the later parent check could read a destroyed node.
    kyRefPointer<kyNode> keepOld(old);
    target->addNode(old);
    *target = *group;
    EXPECT_EQ(groupChildNames(target.get()), "deepshared");
    EXPECT_EQ(target->getNode(0), deep);
    EXPECT_EQ(old->getNumberOfParents(), 0u);
    // The parents are the original and the target. The earlier clone has its own version of this
    // node and adds nothing here.
    EXPECT_EQ(deep->getNumberOfParents(), 2u);
    // Adding another group's children shares them.
    kyRefPointer<kyGroup> more(new kyGroup);
    more->addGroupNodes(group.get());
    EXPECT_EQ(more->getNode(1), shared);
    // setCopyMode reaches the children.
    group->setCopyMode(0xFFFFFFFFu);
    EXPECT_FALSE(deep->useDeepCopy());
    for (kyGroup* g : {group.get(), copy.get(), target.get(), more.get()})
        g->removeAllNodes();
}

TEST(kyGroup, DummyAndResourceGroups)
{
    kyRefPointer<kyDummyBoundary> dummy(new kyDummyBoundary("d"));
    auto* child = new kyNode("c");
    dummy->addNode(child);
    // Traversal is refused even for a real child, while lookup by name and the bounds update below
    // still reach it.
    EXPECT_FALSE(dummy->isTraversable(nullptr, child, 0, nullptr));
    EXPECT_EQ(dummy->find("c", false), child);
    EXPECT_TRUE(dummy->hasSiblingNode(child));
    child->includeBoundary(kyVec3(1, 0, 0), 1.0f);
    dummy->updateNodeData(false);
    EXPECT_FLOAT_EQ(dummy->getBoundaryRadius(), 1.0f);
    kyRefPointer<kyReference> dummyCopy(dummy->clone());
    // The clone must keep its derived type and not come back as a plain group.
    EXPECT_TRUE(dummyCopy->isExactType(kyDummyBoundary::getClassType()));
    EXPECT_TRUE(dummyCopy->isOfType(kyGroup::getClassType()));

    kyRefPointer<kyResourceGroup> resources(new kyResourceGroup("r"));
    resources->addNode(new kyNode("x"));
    resources->initializeState();
    // Releasing references is declined, so the children and the state stay in place, as the next
    // two checks confirm.
    EXPECT_FALSE(resources->releaseRefs());
    EXPECT_EQ(resources->getNumberOfNodes(), 1u);
    EXPECT_NE(resources->getState(), nullptr);
    EXPECT_TRUE(resources->isTraversable(nullptr, nullptr, 0, nullptr));
    kyRefPointer<kyReference> resourceCopy(resources->clone());
    EXPECT_TRUE(resourceCopy->isExactType(kyResourceGroup::getClassType()));
    static_cast<kyGroup*>(dummyCopy.get())->removeAllNodes();
    static_cast<kyGroup*>(resourceCopy.get())->removeAllNodes();
    dummy->removeAllNodes();
    resources->removeAllNodes();
}

TEST(kyGroup, DebugTraverseDrawsTheTree)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    auto* a = new kyGroup("a");
    root->addNode(a);
    a->addNode(new kyNode("a1"));
    root->addNode(new kyNode("b"));
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    root->debug(0x01);
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : capture.lines())
        texts.push_back(line.text);
    // Each level indents by two more characters, and every child is preceded by a line holding
    // only the bars. Groups add a line with their child count, plain nodes do not.
    const std::vector<std::string> expected = {
        "+-(kyGroup):root ", "  Children count:2", "  | ",        "  +-(kyGroup):a ", "  | Children count:1",
        "  | | ",           "  | +-(kyNode):a1 ", "  | ",        "  +-(kyNode):b ",
    };
    EXPECT_EQ(texts, expected);
    a->removeAllNodes();
    root->removeAllNodes();
}

TEST(kyGroup, ChildAndParentLinksMadeUnderAPoolGoBackWhereTheyCameFrom)
{
    // A tree of groups built with and without a chunk pool installed, its
    // root released on the building thread or on another, one child kept
    // past the tree and its pool: the child and parent links are cut from
    // the pool exactly when one was installed, a kept node stays usable and
    // takes new heap links, and every chunk goes once the links are gone
    // (the sanitizer build reports a link freed to the wrong place).
    for (int row = 0; row < 4; ++row) {
        // The row number encodes both choices: rows 2 and 3 use the pool, and odd rows release on
        // another thread.
        const bool pooled = row >= 2;
        const bool otherThread = row % 2 == 1;
        SCOPED_TRACE(std::string(pooled ? "pool" : "heap") + (otherThread ? ", other thread" : ", same thread"));
        // Counts are compared with this starting value, so chunks that other code still holds do
        // not disturb the result.
        const std::size_t before = kyChunkPool::liveChunks();
        kyRefPointer<kyGroup> root(new kyGroup());
        kyRefPointer<kyNode> kept;
        {
            kyChunkPool pool;
            // A null pool installs nothing, so both variants run through the same code and differ
            // only in where the links come from.
            kyChunkPool::Scope scope(pooled ? &pool : nullptr);
            for (int i = 0; i < 40; ++i) {
                kyGroup* branch = new kyGroup();
                branch->setName(kyString(("b" + std::to_string(i)).c_str()));
                root->addNode(branch);
                for (int j = 0; j < 40; ++j)
                    branch->addNode(new kyGroup());
            }
            // Kept beyond the inner scope, so this node's parent link is still in use after the
            // pool object has gone.
            kept = static_cast<kyGroup*>(root->getNode(7))->getNode(3);
        }
        const kyListNode<kyNode>* child = root->getNodeList().getFirstNode();
        const kyListNode<kyGroup>* parent = kept->getParentGroupList().getFirstNode();
        EXPECT_EQ(kyChunkPool::holds(child), pooled);
        // The pool object no longer exists here, yet its chunks must, because the tree's links
        // still lie in them.
        EXPECT_EQ(kyChunkPool::holds(parent), pooled);
        // 3,280 links of 24 bytes.
        EXPECT_EQ(kyChunkPool::liveChunks() - before, pooled ? 2u : 0u);
        EXPECT_EQ(groupChildNames(root.get()).substr(0, 6), "b0b1b2");

        if (otherThread)
            std::thread([&root] { root = nullptr; }).join();
        else
            root = nullptr;
        // Even the parent link of the kept node must be gone, since its branch was destroyed with
        // the tree. A leftover link would keep a chunk alive.
        EXPECT_EQ(kyChunkPool::liveChunks(), before);
        ASSERT_EQ(kept->getNumberOfParents(), 0u);

        kyRefPointer<kyGroup> adopter(new kyGroup());
        adopter->addNode(kept.get());
        // No pool is installed any more, so new links come from the heap, even for a node whose
        // earlier links were pooled.
        EXPECT_FALSE(kyChunkPool::holds(adopter->getNodeList().getFirstNode()));
        EXPECT_EQ(kept->getParentGroupList().getFirst(), adopter.get());
        adopter = nullptr;
        EXPECT_EQ(kept->getNumberOfParents(), 0u);
    }
}

TEST(kyGroup, AGroupKeptFromAPooledTreeKeepsItsLinksChunk)
{
    // A branch kept after its tree goes still holds its pooled links: their
    // chunk stays until the branch goes, on another thread.
    const std::size_t before = kyChunkPool::liveChunks();
    kyRefPointer<kyGroup> branch;
    {
        // Declared before the pool and the scope, so it is destroyed after both. The tree's links
        // are therefore released when the pool object is already gone.
        kyRefPointer<kyGroup> root(new kyGroup());
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (int i = 0; i < 3; ++i) {
            kyGroup* group = new kyGroup();
            root->addNode(group);
            for (int j = 0; j < 3; ++j)
                group->addNode(new kyGroup());
        }
        branch = static_cast<kyGroup*>(root->getNode(1));
    }
    // Twelve children make 24 links, which fit into one chunk. The branch's own links are enough
    // to hold that chunk.
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    EXPECT_EQ(branch->getNumberOfParents(), 0u);
    ASSERT_EQ(branch->getNumberOfNodes(), 3u);
    EXPECT_TRUE(kyChunkPool::holds(branch->getNodeList().getFirstNode()));
    EXPECT_EQ(branch->getNode(2)->getParentGroupList().getFirst(), branch.get());
    // Gives back one child's links while the rest of the chunk is in use. The other two children
    // must stay intact.
    branch->removeNode(branch->getNode(0));
    EXPECT_EQ(branch->getNumberOfNodes(), 2u);
    std::thread([&branch] { branch = nullptr; }).join();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

} // namespace
