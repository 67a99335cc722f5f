/*
 * Drives the exported reference functions through raw handles, the way a host calls them:
 * counting, cloning, walking type records, thread ids, events and text results. The create
 * functions tested here hand out handles with a count of zero, so a test either pairs
 * Reference_ref with Reference_unref itself or leaves both to Held. Errors inside an export come
 * back as messages, which is why a kyMessageCapture is set up before the call that should fail.
 */
#include "kyBridgeReference.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeDynamicTypeContainerIterator.h"
#include "kyBridgeTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterQueue.h"
#include "kyString.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

/// A plain kyReference that records its deletion and has no clone.
class DeletionProbe : public kyReference
{
public:
    // Keeps a reference to the caller's flag, so the flag must outlive the probe; the tests
    // declare it first.
    explicit DeletionProbe(bool& deleted) : m_deleted(deleted) {}
    ~DeletionProbe() override { m_deleted = true; }

private:
    bool& m_deleted;
};

TEST(kyBridgeReference, NewHandleCountsZeroAndTheLastUnrefDeletesIt)
{
    bool deleted = false;
    // The value holds the probe; deleting the value handle releases it.
    kyBridgeHandle value = DynamicType_create_reference(new DeletionProbe(deleted));
    EXPECT_EQ(Reference_getRef(value), 0u);
    Reference_ref(value);
    EXPECT_EQ(Reference_getRef(value), 1u);
    Reference_ref(value);
    // The count goes 1, 2, 1 here, and the flag must still be false. The final Reference_unref
    // takes it to 0, which deletes the value and with it the probe.
    Reference_unrefNoDelete(value);
    EXPECT_EQ(Reference_getRef(value), 1u);
    EXPECT_FALSE(deleted);
    Reference_unref(value);
    EXPECT_TRUE(deleted);
}

TEST(kyBridgeReference, NullGetsTheNeutralAnswers)
{
    Reference_ref(nullptr);
    Reference_unref(nullptr);
    Reference_unrefNoDelete(nullptr);
    EXPECT_EQ(Reference_getRef(nullptr), 0u);
    EXPECT_EQ(Reference_clone(nullptr), nullptr);
    EXPECT_EQ(Reference_getType(nullptr), nullptr);
    EXPECT_EQ(Reference_getTypeName(nullptr), nullptr);
    EXPECT_EQ(Reference_getReferenceTypeName(nullptr), nullptr);
    EXPECT_EQ(Reference_getParentType(nullptr), nullptr);
    // A real type record is passed, so the 0 can only come from the null object.
    EXPECT_EQ(Reference_isOfType(nullptr, kyReference::getClassType()), 0);
}

TEST(kyBridgeReference, EveryHolderNamesItsTypeKyReference)
{
    Held value(DynamicType_create_num(1.0));
    Held array(DynamicTypeArray_create_array());
    Held container(DynamicTypeContainer_create_cont());
    // Declared after the container it walks, so it is released before it.
    Held iterator(DynamicTypeContainerIterator_create(container));
    Held event(Event_create());
    // get() is needed: a braced list of Held objects would have to copy them, and Held forbids
    // copying.
    for (kyBridgeHandle handle : {value.get(), array.get(), container.get(), iterator.get(), event.get()}) {
        EXPECT_EQ(utf8(Reference_getReferenceTypeName(handle)), "kyReference");
        EXPECT_EQ(Reference_getType(handle), kyReference::getClassType());
    }
}

TEST(kyBridgeReference, TheParentWalkEndsAtARoot)
{
    // A class of the base library with a type record of its own.
    Held adapter(new kySerializeAdapterQueue());
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(adapter)), "kySerializeAdapterQueue");
    std::vector<std::string> chain;
    kyBridgeTypeRecord type = Reference_getType(adapter);
    // The walk stops when a type has no parent. The adapter must count as an instance of each type
    // on the way up, not just of its own.
    for (; type; type = Reference_getParentType(type)) {
        chain.push_back(utf8(Reference_getTypeName(type)));
        EXPECT_EQ(Reference_isOfType(adapter, type), 1) << chain.back();
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"kySerializeAdapterQueue", "kySerializeAdapter", "kyReference"}));
    Held value(DynamicType_create_void());
    // The relation holds in one direction only: the value reports kyReference, an ancestor of the
    // adapter's type, and so is not an adapter itself.
    EXPECT_EQ(Reference_isOfType(value, Reference_getType(adapter)), 0);
}

TEST(kyBridgeReference, CloneOfAClassWithoutCloneIsReportedAndGivesNull)
{
    bool deleted = false;
    DeletionProbe* probe = new DeletionProbe(deleted);
    // Takes the count to 1 so that the Reference_unref at the end can delete the probe.
    Reference_ref(probe);
    kyMessageCapture capture;
    EXPECT_EQ(Reference_clone(probe), nullptr);
    // An ASSERT, because the next lines index the first captured message.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_FATAL);
    // DeletionProbe declares no type record of its own, so the message names the inherited one.
    EXPECT_EQ(capture.lines()[0].text, "Reference_clone: Unimplemented clone called for type 'kyReference'");
    Reference_unref(probe);
    EXPECT_TRUE(deleted);
}

// A counting error inside an export must not unwind into the host: it is
// reported and the object stays as it was.
TEST(kyBridgeReference, UnrefOfAnUnreferencedObjectIsReportedNotThrown)
{
    kyBridgeHandle value = DynamicType_create_num(3.0);
    kyMessageCapture capture;
    Reference_unref(value);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_FATAL);
    EXPECT_EQ(capture.lines()[0].text,
              "Reference_unref: REFERENCE MISMATCH ! Unref an object with zero reference count.");
    // The number is still readable after the refused release. Counting up to 1 and back to 0 then
    // frees the value the regular way.
    EXPECT_EQ(DynamicType_getNumber(value), 3.0);
    Reference_ref(value);
    Reference_unref(value);
}

TEST(kyBridgeReference, ThreadIdIsTheCallingThreads)
{
    EXPECT_EQ(Thread_getThreadID(), kyThread::getThreadID());
    // Starts at 0 so that the later check proves the thread stored an id; join() makes the write
    // visible here.
    unsigned int other = 0;
    std::thread([&] { other = Thread_getThreadID(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, Thread_getThreadID());
}

TEST(kyBridgeReference, EventsStartUnreferenced)
{
    // A raw handle instead of Held, which would already have raised the count to 1.
    kyBridgeHandle event = Event_create();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(Reference_getRef(event), 0u);
    Reference_ref(event);
    EXPECT_EQ(Reference_getRef(event), 1u);
    Reference_unref(event);
}

// Text results live in the thread's ring of ten buffers, which the base
// library's own wide texts share.
TEST(kyBridgeReference, ATextResultSurvivesNineFurtherResultsOnItsThread)
{
    Held value(DynamicType_create_str(u"first"));
    const char16_t* first = DynamicType_getString(value);
    Held other(DynamicType_create_str(u"other"));
    // Five texts from the bridge and four from the library make nine, which with the first one
    // fill all ten buffers.
    for (int i = 0; i < 5; ++i)
        DynamicType_getString(other);
    for (int i = 0; i < 4; ++i)
        kyString("xxxxx").getWideString();
    EXPECT_EQ(utf8(first), "first");
    // The tenth further text takes the first one's buffer.
    const char16_t* tenth = DynamicType_getString(other);
    // The old pointer now reads the new text, so a caller that needs a result for longer has to
    // copy it.
    EXPECT_EQ(tenth, first);
    EXPECT_EQ(utf8(first), "other");
    // Another thread has a ring of its own.
    const char16_t* mine = DynamicType_getString(value);
    // Twenty results would go round a shared ring twice and overwrite the text held by this
    // thread.
    std::thread([&] {
        for (int i = 0; i < 20; ++i)
            DynamicType_getString(other);
    }).join();
    EXPECT_EQ(utf8(mine), "first");
}

} // namespace
