/*
 * Checks the binary record that nodes, groups and bounding spheres write to and read from a byte
 * stream, down to single bytes. Small helpers build expected bytes by hand or push an object
 * through writeObject and readObject on in-memory streams; the tests then compare bytes, computed
 * sizes and the objects that come back. Other tests feed shortened, altered or very deep records
 * and check where reading stops and which values stay. ID registries, factories and the stream
 * depth limit are shared by the whole process, so tests that change them tidy up before they end.
 */
#include "kyByteTestSupport.h"
#include "kyDummyBoundary.h"
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyNodeGuidDict.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

/// Records the events of the nodes it is attached to.
class RecordEventLog : public kyNodeActionInterface
{
public:
    // The provider is kept as a bare pointer for comparing with known nodes; the log does not keep
    // it alive. Other events are ignored, so attaching the log adds no entry.
    void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider* provider, kyTraverseAction*,
                  void*) override
    {
        if (event == KY_NODE_ACTION_NODE_ID)
            idEvents.push_back(provider);
    }
    std::vector<kyNodeActionProvider*> idEvents;
};

// Lowest byte first, taken by shifting, so the result does not depend on the machine's byte order:
// 0x7ACE0009 becomes 09 00 CE 7A.
kyTestSupport::Bytes recordLE32(unsigned int value)
{
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

void recordAppend(kyTestSupport::Bytes& to, const kyTestSupport::Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

/// Object part (no user data), an empty sphere and the name "n".
kyTestSupport::Bytes recordHeadUpToName()
{
    // The head is 31 bytes long: 4 for the object part, 24 for the sphere's numbers, 1 for its
    // flags and 2 for the name with its closing zero. Tests append to it or subtract its size, so
    // it must agree with what kyNode writes.
    kyTestSupport::Bytes bytes = recordLE32(0);
    recordAppend(bytes, kyTestSupport::Bytes(24, 0));
    bytes.push_back(0x28);
    bytes.push_back('n');
    bytes.push_back(0);
    return bytes;
}

/// Writes object as one shared frame and reads it back from the same bytes
/// into read (an out-parameter: a copied kyRefPointer would clone).
void recordRoundTrip(kyObject* object, kyRefPointer<kyObject>& read, kyTestSupport::Bytes* bytes = nullptr)
{
    kyTestSupport::ByteStream out;
    kyObject::writeObject(object, &out, 0, kyString(), true);
    const kyTestSupport::Bytes written = out.rest();
    if (bytes)
        *bytes = written;
    kyTestSupport::ByteStream in(written);
    read = kyObject::readObject(&in, 0, kyString(), true);
    EXPECT_FALSE(in.hasError()) << in.getError().getString();
    // A leftover byte would mean that reader and writer disagree on the frame's length. These
    // checks do not end the calling test, so callers assert that read is valid before they use it.
    EXPECT_EQ(in.length(), 0u);
}

// Pins the whole layout: 4 + 24 + 1 + 1 + 16 + 4 = 50 bytes. An expectation built by hand catches
// a change made to writer and reader alike, which a round trip would miss.
TEST(kyNodeRecord, UnnamedNodeByteForByte)
{
    kyRefPointer<kyNode> node(new kyNode);
    kyTestSupport::ByteStream out;
    node->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();

    kyTestSupport::Bytes expected = recordLE32(0);          // no user data
    recordAppend(expected, kyTestSupport::Bytes(24, 0));    // centre, base offset, radius, mode
    expected.push_back(0x28);                               // reset | use radius
    expected.push_back(0);                                  // the empty name
    recordAppend(expected, recordLE32(0));                  // cull mask
    recordAppend(expected, recordLE32(0xFFFFFFFFu));        // intersect mask
    recordAppend(expected, recordLE32(0xFFFFFFFFu));        // node ID
    recordAppend(expected, recordLE32(0xFFFFFFFFu));        // state ID
    // With 0xFFFFFFFF as state ID a state frame follows, and a node without a state still writes
    // four zero bytes for it.
    recordAppend(expected, {0, 0, 0, 0});                   // null state frame
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(node->getDataSize(nullptr), bytes.size());
}

// getDataSize and getChunkSize compute a length without writing, so a field added to the writer
// but not to them shows up here.
TEST(kyNodeRecord, SizesMatchWhatIsWritten)
{
    kyRefPointer<kyGroup> group(new kyGroup("root"));
    kyRefPointer<kyNode> leaf(new kyNode("leaf"));
    leaf->initializeState();
    leaf->setAttribute("info", "key", kyDynamicType(3.5));
    group->addNode(leaf.get());
    group->addNode(new kyDummyBoundary("dummy"));
    // leaf sits in the group twice, so the size computed in advance has to allow for a shared
    // child.
    group->addNode(leaf.get());
    group->setBoundaryRadius(4.0f);

    // Without an adapter every child frame counts in full.
    kyRefPointer<kyGroup> single(new kyGroup("single"));
    single->addNode(new kyNode("a"));
    kyTestSupport::ByteStream plain;
    single->write(&plain);
    EXPECT_EQ(single->getDataSize(nullptr), plain.rest().size());

    // The second value is bit 34, which leaves out the children on writing, so the computed size
    // has to follow the adapter's flags too.
    for (unsigned long long flags : {0ull, 0x400000000ull}) {
        SCOPED_TRACE(flags);
        kyTestSupport::ByteStream out;
        out.setAdapterFlags(flags);
        const unsigned int chunk = kyObject::getChunkSize(group.get(), &out);
        kyObject::writeObject(group.get(), &out, 0, kyString(), true);
        EXPECT_EQ(out.rest().size(), chunk);
    }
}

// A state with an ID is stored as that number alone. Reading finds the state through the registry,
// so it has to be registered at that time, and the very same object comes back.
TEST(kyNodeRecord, StateWithIDIsLookedUpByID)
{
    kyRefPointer<kyState> state(new kyState);
    ASSERT_TRUE(state->registerStateID(7));
    kyRefPointer<kyNode> node(new kyNode("n"));
    // The state must be registered first, because setStateID looks it up at once.
    node->setStateID(7);
    ASSERT_EQ(node->getState(), state.get());

    kyTestSupport::ByteStream out;
    node->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    // No frame follows the state ID.
    ASSERT_EQ(bytes.size(), recordHeadUpToName().size() + 16);
    EXPECT_EQ(kyTestSupport::Bytes(bytes.end() - 4, bytes.end()), recordLE32(7));
    EXPECT_EQ(node->getDataSize(nullptr), bytes.size());

    kyRefPointer<kyNode> read(new kyNode);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_EQ(read->getState(), state.get());
    unsigned int id = 0;
    EXPECT_TRUE(read->getStateID(id));
    EXPECT_EQ(id, 7u);
    state->unregisterStateID();
}

// Without an ID the state's own data goes into the record, so reading makes a second state object
// and the copy gets no state ID.
TEST(kyNodeRecord, OwnStateTravelsInTheFrame)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    node->initializeState();
    kyRefPointer<kyObject> read;
    recordRoundTrip(node.get(), read);
    ASSERT_TRUE(read.valid());
    kyNode* copy = static_cast<kyNode*>(read.get());
    ASSERT_NE(copy->getState(), nullptr);
    EXPECT_NE(copy->getState(), node->getState());
    EXPECT_FALSE(copy->hasStateID());
}

// Fields missing at the end are treated in two ways: the masks go to 0 and 0xFFFFFFFF and the
// state is null, while a node ID already held stays. The 5 and 3 set beforehand differ from the
// defaults, so a reset can be told from a value left alone.
TEST(kyNodeRecord, RecordCutAfterTheNameTakesDefaults)
{
    kyRefPointer<kyNode> node(new kyNode("old"));
    node->setCullMask(5);
    node->setIntersectMask(3);
    ASSERT_TRUE(node->registerNodeID(0x7ACE0009u));

    kyTestSupport::ByteStream in(recordHeadUpToName());
    node->read(&in);
    EXPECT_FALSE(in.hasError());
    EXPECT_EQ(node->getName(), kyString("n"));
    EXPECT_EQ(node->getCullMask(), 0u);
    EXPECT_EQ(node->getIntersectMask(), 0xFFFFFFFFu);
    unsigned int id = 0;
    EXPECT_TRUE(node->getNodeID(id));
    EXPECT_EQ(id, 0x7ACE0009u);
    EXPECT_EQ(node->getState(), nullptr);
    node->unregisterNodeID();
}

// Bit 31 ends reading right after the name. The appended 9 stands where the cull mask would be
// read; with the flag the mask keeps its 5 and four bytes stay in the stream.
TEST(kyNodeRecord, BaseRecordOnlyStopsAfterTheName)
{
    kyTestSupport::Bytes bytes = recordHeadUpToName();
    recordAppend(bytes, recordLE32(9));
    kyRefPointer<kyNode> node(new kyNode);
    node->setCullMask(5);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterFlags(0x80000000ull);
    node->read(&in);
    EXPECT_EQ(node->getName(), kyString("n"));
    EXPECT_EQ(node->getCullMask(), 5u);
    EXPECT_EQ(in.length(), 4u);
}

// Reading a record registers its node ID even when another node holds it: holder loses 5, and
// findNode returns reader from then on.
TEST(kyNodeRecord, NodeIDIsTakenFromItsHolder)
{
    kyRefPointer<RecordEventLog> log(new RecordEventLog);
    kyRefPointer<kyNode> holder(new kyNode("holder"));
    // Attached before the registration, so the single entry expected later also shows that getting
    // a first ID fires no event.
    holder->addActionInterface(log.get(), KY_NODE_ACTION_NODE_ID, nullptr);
    ASSERT_TRUE(holder->registerNodeID(5));

    kyTestSupport::Bytes bytes = recordHeadUpToName();
    recordAppend(bytes, recordLE32(0));
    recordAppend(bytes, recordLE32(0xFFFFFFFFu));
    recordAppend(bytes, recordLE32(5));
    kyRefPointer<kyNode> reader(new kyNode);
    kyTestSupport::ByteStream in(bytes);
    reader->read(&in);

    unsigned int id = 0;
    EXPECT_FALSE(holder->getNodeID(id));
    ASSERT_EQ(log->idEvents.size(), 1u);
    EXPECT_EQ(log->idEvents[0], holder.get());
    EXPECT_EQ(kyNode::findNode(5), reader.get());
    EXPECT_GE(kyNode::getMaxUsedNodeID(), 5u);
    reader->unregisterNodeID();
}

// Bits 6 and 7 of the stored byte are dropped: 0xFF & 0x3F gives 0x3F. The 0x00 case demands that
// the byte replaces the flags instead of adding to them.
TEST(kyNodeRecord, BoundaryFlagByteSetsBitsZeroToFiveOnly)
{
    struct FlagCase
    {
        unsigned char stored;
        unsigned char expected;
    };
    for (const FlagCase& c : {FlagCase{0x3F, 0x3F}, FlagCase{0xFF, 0x3F}, FlagCase{0x00, 0x00}}) {
        SCOPED_TRACE(static_cast<int>(c.stored));
        kyTestSupport::Bytes bytes(24, 0);
        bytes.push_back(c.stored);
        kyBoundary sphere;
        kyTestSupport::ByteStream in(bytes);
        sphere.read(&in);
        EXPECT_EQ(sphere.getBoundaryFlags(), c.expected);
    }
    // A record without its flag byte clears the bits; one without a radius
    // keeps the radius.
    kyBoundary sphere;
    sphere.setBoundaryRadius(2.0f);
    // 16 bytes hold the centre and the base offset, so radius, mode and flag byte are absent.
    kyTestSupport::ByteStream in(kyTestSupport::Bytes(16, 0));
    sphere.read(&in);
    EXPECT_EQ(sphere.getBoundaryFlags(), 0u);
    EXPECT_EQ(sphere.getBoundaryRadius(), 2.0f);
}

// The values are exact in binary floating point, so EXPECT_EQ can compare them. Including a sphere
// in an empty one takes over its centre and radius unchanged.
TEST(kyNodeRecord, BoundaryRoundTrip)
{
    kyBoundary sphere;
    sphere.includeBoundary(kyVec3(1.0f, -2.0f, 3.5f), 4.25f);
    sphere.setBaseOffsetBoundary(0.5f);
    sphere.setBoundaryMode(1);
    sphere.setForceLocalIncludeBoundary(true);
    kyTestSupport::ByteStream out;
    sphere.write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    // Three floats for the centre, then base offset, radius and mode at 4 bytes each, then the
    // flag byte: 12 + 12 + 1 = 25.
    ASSERT_EQ(bytes.size(), 25u);
    EXPECT_EQ(sphere.getDataSize(nullptr), 25u);
    kyBoundary copy;
    kyTestSupport::ByteStream in(bytes);
    copy.read(&in);
    EXPECT_EQ(copy.getBoundaryCenter().x, 1.0f);
    EXPECT_EQ(copy.getBoundaryCenter().y, -2.0f);
    EXPECT_EQ(copy.getBoundaryCenter().z, 3.5f);
    EXPECT_EQ(copy.getBoundaryRadius(), 4.25f);
    EXPECT_EQ(copy.getBaseOffsetBoundary(), 0.5f);
    EXPECT_EQ(copy.getBoundaryMode(), 1u);
    EXPECT_EQ(copy.getBoundaryFlags(), sphere.getBoundaryFlags());
}

// A node reached through two different groups must come back as one object. Otherwise the tree
// would hold two nodes named "shared" with one parent each.
TEST(kyNodeRecord, SharedGrandchildReadsBackAsOneNode)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyRefPointer<kyNode> shared(new kyNode("shared"));
    for (const char* name : {"a", "b"}) {
        kyGroup* group = new kyGroup(name);
        group->addNode(shared.get());
        root->addNode(group);
    }
    kyRefPointer<kyObject> read;
    recordRoundTrip(root.get(), read);
    ASSERT_TRUE(read.valid());
    ASSERT_TRUE(read->isExactType(kyGroup::getClassType()));
    kyGroup* copy = static_cast<kyGroup*>(read.get());
    ASSERT_EQ(copy->getNumberOfNodes(), 2u);
    kyGroup* a = static_cast<kyGroup*>(copy->getNode(0));
    kyGroup* b = static_cast<kyGroup*>(copy->getNode(1));
    EXPECT_EQ(a->getName(), kyString("a"));
    ASSERT_EQ(a->getNumberOfNodes(), 1u);
    ASSERT_EQ(b->getNumberOfNodes(), 1u);
    EXPECT_EQ(a->getNode(0), b->getNode(0));
    EXPECT_EQ(a->getNode(0)->getName(), kyString("shared"));
    EXPECT_EQ(a->getNode(0)->getNumberOfParents(), 2u);
}

// Bit 34 acts on the writer and still leaves a complete record, with a count of 0. Bit 31 acts on
// the reader, which stops after the name as it does for a plain node.
TEST(kyNodeRecord, ChildFlagsOnWriteAndRead)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->addNode(new kyNode("c"));

    // Bit 34 on writing: count 0, no children.
    kyTestSupport::ByteStream out;
    out.setAdapterFlags(0x400000000ull);
    group->write(&out);
    const kyTestSupport::Bytes noChildren = out.rest();
    EXPECT_EQ(noChildren.size(), group->getDataSize(&out));
    EXPECT_EQ(kyTestSupport::Bytes(noChildren.end() - 4, noChildren.end()), recordLE32(0));

    // Bit 31 on reading: the old children go, no count is read.
    kyTestSupport::ByteStream full;
    group->write(&full);
    const kyTestSupport::Bytes bytes = full.rest();
    kyRefPointer<kyGroup> reader(new kyGroup);
    kyRefPointer<kyNode> old(new kyNode("old"));
    reader->addNode(old.get());
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterFlags(0x80000000ull);
    reader->read(&in);
    EXPECT_EQ(reader->getNumberOfNodes(), 0u);
    EXPECT_EQ(old->getNumberOfParents(), 0u);
    EXPECT_EQ(reader->getName(), kyString("g"));
    // The masks, IDs, state frame, count and child stay unread.
    EXPECT_EQ(in.length(), bytes.size() - recordHeadUpToName().size());
}

// The count is no proof of what follows it. The reader has to end when the bytes run out and keep
// the child it has read, not go on towards 4294967295 children.
TEST(kyNodeRecord, ChildCountBeyondTheDataStopsAtTheEnd)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->addNode(new kyNode("c"));
    kyTestSupport::ByteStream out;
    group->write(&out);
    kyTestSupport::Bytes bytes = out.rest();
    // The count sits before the one child frame: claim four thousand million.
    const kyTestSupport::Bytes frame = [&] {
        kyTestSupport::ByteStream child;
        kyObject::writeObject(group->getNode(0), &child, 0, kyString(), true);
        return child.rest();
    }();
    // The record ends with the count and the child's frame, so the count starts 4 bytes before
    // that frame. The frame is measured by writing the child alone to a fresh stream.
    const std::size_t countAt = bytes.size() - frame.size() - 4;
    for (std::size_t i = 0; i < 4; ++i)
        bytes[countAt + i] = 0xFF;
    kyRefPointer<kyGroup> reader(new kyGroup);
    kyTestSupport::ByteStream in(bytes);
    reader->read(&in);
    EXPECT_EQ(reader->getNumberOfNodes(), 1u);
    EXPECT_EQ(in.length(), 0u);
}

// A group that became its own child would form a cycle, so the reader drops the reference. The
// group still comes back, without children or parents.
TEST(kyNodeRecord, BackReferenceToAGroupBeingReadIsSkipped)
{
    // A group whose only child frame is replaced by a back reference to the
    // group itself (identifier 0).
    kyRefPointer<kyGroup> group(new kyGroup("loop"));
    kyRefPointer<kyNode> child(new kyNode("c"));
    group->addNode(child.get());
    kyTestSupport::ByteStream out;
    kyObject::writeObject(group.get(), &out, 0, kyString(), true);
    kyTestSupport::Bytes bytes = out.rest();
    const unsigned int childChunk = kyObject::getChunkSize(child.get(), nullptr) + 12;
    // The child's frame is last in the record. Cutting it off leaves the count of one in place,
    // and the 12 bytes appended next stand in as that child.
    bytes.resize(bytes.size() - childChunk);
    recordAppend(bytes, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 12, 0, 0, 0, 0});

    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    kyGroup* copy = static_cast<kyGroup*>(read.get());
    EXPECT_EQ(copy->getName(), kyString("loop"));
    EXPECT_EQ(copy->getNumberOfNodes(), 0u);
    EXPECT_EQ(copy->getNumberOfParents(), 0u);
}

// With the limit of 4096 named in the message, depth is 4104 groups. The reader reports an error
// yet returns the outer 4096 levels, so a valid pointer alone does not mean a complete tree.
TEST(kyNodeRecord, NestingBeyondTheLimitIsAnAdapterError)
{
    const unsigned int depth = kyGroup::getMaxReadDepth() + 8;
    const unsigned int previous = kyObject::getMaxStreamDepth();
    // Raised past depth, so that the general stream limit does not end the walk before the group's
    // own limit does.
    kyObject::setMaxStreamDepth(depth + 8);
    kyRefPointer<kyGroup> root(new kyGroup("0"));
    kyGroup* parent = root.get();
    for (unsigned int i = 1; i < depth; ++i) {
        kyGroup* child = new kyGroup;
        parent->addNode(child);
        parent = child;
    }
    kyTestSupport::ByteStream out;
    kyObject::writeObject(root.get(), &out, 0, kyString(), true);
    kyTestSupport::ByteStream in(out.rest());
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    // Restored before the checks, so that a failed ASSERT cannot leave the raised limit to later
    // tests.
    kyObject::setMaxStreamDepth(previous);
    EXPECT_TRUE(in.hasError());
    EXPECT_NE(std::string(in.getError().getString()).find("nested deeper than 4096"), std::string::npos);
    ASSERT_TRUE(read.valid());
    // The root counts as 1. getNode(0) gives null on a group without children, which ends the
    // loop.
    unsigned int levels = 1;
    for (kyNode* node = static_cast<kyGroup*>(read.get())->getNode(0); node;
         node = static_cast<kyGroup*>(node)->getNode(0))
        ++levels;
    EXPECT_EQ(levels, kyGroup::getMaxReadDepth());
}

TEST(kyNodeRecord, FactoriesCoverTheNodeClasses)
{
    for (kyType* type : {kyNode::getClassType(), kyGroup::getClassType(), kyDummyBoundary::getClassType(),
                         kyResourceGroup::getClassType(), kyScene::getClassType(), kyNodeGuidDict::getClassType(),
                         kyState::getClassType()}) {
        SCOPED_TRACE(type->getName());
        kyRefPointer<kyObject> made(kyObject::createFactoryObject(kyObject::getFactoryKey(type)));
        ASSERT_TRUE(made.valid());
        EXPECT_TRUE(made->isExactType(type));
    }
    // Registered again after a program removed one.
    kyObject::unregisterFactory(kyGroup::getClassType());
    EXPECT_EQ(kyObject::createFactoryObject(kyObject::getFactoryKey(kyGroup::getClassType())), nullptr);
    // Also puts the kyGroup factory back for tests that run later in the same process.
    kyRegisterGraphFactoryObjects();
    kyRefPointer<kyObject> group(kyObject::createFactoryObject(kyObject::getFactoryKey(kyGroup::getClassType())));
    EXPECT_TRUE(group.valid());
    // A scene made by the factory is not entered in the scene registry.
    kyRefPointer<kyObject> scene(kyObject::createFactoryObject(kyObject::getFactoryKey(kyScene::getClassType())));
    EXPECT_EQ(kyScene::findScene(kyString(), nullptr), nullptr);
}

/// A random tree: names, masks, spheres, user data, own states and nodes
/// shared by several groups, over every node class.
void recordRandomTree(kyRefPointer<kyGroup>& root, unsigned int count, unsigned int seed)
{
    // The same seed repeats the same sequence of draws, so a failure can be reproduced.
    std::mt19937 random(seed);
    root = new kyGroup("root");
    // Both lists hold bare pointers; the nodes stay alive because each one is added to a group
    // below root.
    std::vector<kyGroup*> groups{root.get()};
    std::vector<kyNode*> leaves;
    for (unsigned int i = 1; i < count; ++i) {
        kyNode* node = nullptr;
        // Values 3 to 5 fall to the default, so about half of the nodes are plain and about a
        // sixth goes to each other class.
        switch (random() % 6) {
        case 0: node = new kyGroup; break;
        case 1: node = new kyDummyBoundary; break;
        case 2: node = new kyResourceGroup; break;
        default: node = new kyNode; break;
        }
        if (random() % 2) {
            kyString name;
            name.format("n%d", static_cast<int>(i));
            node->setName(name);
        }
        node->setCullMask(random() % 4);
        node->setIntersectMask(static_cast<unsigned int>(random()));
        node->includeBoundary(kyVec3(static_cast<float>(random() % 100), 1.5f, -2.0f),
                              static_cast<float>(random() % 10));
        if (random() % 8 == 0)
            node->initializeState();
        if (random() % 16 == 0)
            node->setAttribute("info", "index", kyDynamicType(static_cast<double>(i)));
        // The parent is drawn before the node enters the list of groups, so a new group cannot
        // become its own parent.
        groups[random() % groups.size()]->addNode(node);
        // Only leaves are shared, so that no group ends up in its own subtree.
        if (!leaves.empty() && random() % 32 == 0)
            groups[random() % groups.size()]->addNode(leaves[random() % leaves.size()]);
        if (node->isGroupNode())
            groups.push_back(static_cast<kyGroup*>(node));
        else
            leaves.push_back(node);
    }
}

// Writing, reading and writing again must give equal bytes, which covers fields that no other test
// compares one by one.
TEST(kyNodeRecord, RandomTreeWritesTheSameBytesAfterReading)
{
    kyRefPointer<kyGroup> tree;
    recordRandomTree(tree, 10000, 38);
    kyTestSupport::Bytes first;
    kyRefPointer<kyObject> read;
    recordRoundTrip(tree.get(), read, &first);
    ASSERT_TRUE(read.valid());
    kyTestSupport::ByteStream again;
    const unsigned int chunk = kyObject::getChunkSize(read.get(), &again);
    kyObject::writeObject(read.get(), &again, 0, kyString(), true);
    const kyTestSupport::Bytes second = again.rest();
    EXPECT_EQ(second.size(), chunk);
    // Compared with == inside EXPECT_TRUE, so a failure prints the two sizes and not the byte
    // lists.
    EXPECT_TRUE(first == second) << first.size() << " vs " << second.size() << " bytes";
}

} // namespace
