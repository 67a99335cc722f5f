/*
 * Checks that values written, read, pushed back and sized through the bridge agree with the base
 * library's own byte stream. A table of kinds drives the round trip: a value goes into two queues,
 * once through the bridge and once directly, the bytes are compared, and the same bytes are then
 * read into a fresh value. The other tests cover the order of pushed-back data, a read that runs
 * out of bytes, and handles that are no adapter. Taking the bytes empties a queue, so a test that
 * reads afterwards has to write them in again.
 */
#include "kyBridgeDynamicType.h"

#include "kyBridgeDynamicTypeArray.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeDynamicTypeKinds.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeValueSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;
using kyBridgeTestSupport::valueOf;

/// The pending bytes of a queue, taken out of it.
std::vector<unsigned char> takeBytes(kySerializeAdapterQueue& queue)
{
    kyArray<unsigned char> bytes;
    queue.getQueueData(bytes);
    std::vector<unsigned char> out;
    for (unsigned int i = 0; i < bytes.getSize(); ++i)
        out.push_back(bytes[i]);
    return out;
}

/// A queue adapter the test owns, with its handle.
struct Queue
{
    Queue() : adapter(new kySerializeAdapterQueue(KY_QUEUE_FIFO)) {}
    kyBridgeHandle handle() const { return adapter.get(); }
    kyRefPointer<kySerializeAdapterQueue> adapter;
};

struct KindCase : kyTestSupport::NamedRow
{
    // A function rather than a ready handle: the table is built before the tests run, while the
    // value is made inside the test body and owned there by a Held.
    std::function<kyBridgeHandle()> make;
};

kyBridgeHandle packedArray()
{
    Held array(DynamicTypeArray_create_array());
    Held one(DynamicType_create_num(1.0));
    Held text(DynamicType_create_str(u"two"));
    DynamicTypeArray_add(array, one);
    DynamicTypeArray_add(array, text);
    // The packed value is made before the three Held objects let go on return, so it has to keep
    // the array, and the array its elements, alive by itself.
    return DynamicTypeArray_pack_array(array);
}

kyBridgeHandle packedContainer()
{
    Held container(DynamicTypeContainer_create_cont());
    Held one(DynamicType_create_num(1.0));
    DynamicTypeContainer_setAttribute(container, u"one", one);
    // This name is outside ASCII, two bytes in UTF-8, and shares one number object with the first
    // name.
    DynamicTypeContainer_setAttribute(container, u"\u00E9", one);
    return DynamicTypeContainer_pack_cont(container);
}

kyBridgeHandle timeTagged()
{
    Held inner(DynamicType_create_vec2(1, 2));
    return DynamicTypeTimeTagged_create_timetag(3.25, inner);
}

const KindCase kKindCases[] = {
    {"Void", [] { return DynamicType_create_void(); }},
    {"Num", [] { return DynamicType_create_num(-1.5e300); }},
    {"LLNum", [] { return DynamicTypeInt64_create(-1234567890123LL); }},
    {"ShortStr", [] { return DynamicType_create_str(u"abc"); }},
    {"LongStr", [] { return DynamicType_create_str(u"a text of more than twelve bytes \U0001F600"); }},
    {"Guid", [] { return DynamicType_create_guid({1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}); }},
    {"Vec2", [] { return DynamicType_create_vec2(1, -2); }},
    {"Vec3", [] { return DynamicType_create_vec3(1, -2, 3); }},
    {"Vec4", [] { return DynamicType_create_vec4(1, -2, 3, -4); }},
    {"Error", [] { return DynamicTypeError_create(u"failed"); }},
    {"TimeTagged", timeTagged},
    {"Array", packedArray},
    {"Container", packedContainer},
};

class kyBridgeDynamicTypeStreamKinds : public ::testing::TestWithParam<KindCase>
{
};

// The bytes are the base library's own writer's; reading them gives the
// value back; the size is the byte count.
TEST_P(kyBridgeDynamicTypeStreamKinds, WriteReadAndSize)
{
    Held value(GetParam().make());
    Queue bridge;
    Queue base;
    DynamicType_write(value, bridge.handle());
    // The reference bytes: the same value with no bridge in between. The cast is there because
    // write is not callable on a const value.
    const_cast<kyDynamicType&>(valueOf(value)).write(base.adapter.get());
    const std::vector<unsigned char> written = takeBytes(*bridge.adapter);
    EXPECT_EQ(written, takeBytes(*base.adapter));
    EXPECT_EQ(DynamicType_getDataSize(value, bridge.handle()), written.size());
    // A null adapter is accepted for the size, whereas DynamicType_read reports it as invalid.
    EXPECT_EQ(DynamicType_getDataSize(value, nullptr), written.size());

    bridge.adapter->write(written.data(), static_cast<unsigned int>(written.size()));
    Held back(DynamicType_create_void());
    DynamicType_read(back, bridge.handle());
    EXPECT_TRUE(valueOf(back) == valueOf(value)) << utf8(DynamicType_asString(back, 0, 0, nullptr));
    // Nothing left over means the read consumed exactly the bytes the write produced.
    EXPECT_EQ(bridge.adapter->length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyBridgeDynamicTypeStream, kyBridgeDynamicTypeStreamKinds, ::testing::ValuesIn(kKindCases),
                         kyTestSupport::RowName());

TEST(kyBridgeDynamicTypeStream, PushedBackBytesAreReadFirst)
{
    Queue queue;
    Held first(DynamicType_create_str(u"first"));
    Held second(DynamicType_create_num(2.0));
    DynamicType_write(first, queue.handle());
    // The queue is FIFO, so a second write would come out after the text; pushing back puts the
    // number ahead of it, giving 2.0 and then "first".
    DynamicType_pushBack(second, queue.handle());
    Held a(DynamicType_create_void());
    Held b(DynamicType_create_void());
    DynamicType_read(a, queue.handle());
    DynamicType_read(b, queue.handle());
    EXPECT_EQ(DynamicType_getNumber(a), 2.0);
    EXPECT_EQ(utf8(DynamicType_getString(b)), "first");
}

TEST(kyBridgeDynamicTypeStream, AReadThatRunsOutIsReportedAndKeepsTheValue)
{
    Queue queue;
    Held source(DynamicType_create_str(u"a text of more than twelve bytes"));
    DynamicType_write(source, queue.handle());
    std::vector<unsigned char> bytes = takeBytes(*queue.adapter);
    // Six bytes cannot hold a text of 32 characters, so the read runs out midway; the 7.0 in the
    // target must survive that.
    queue.adapter->write(bytes.data(), 6);
    Held target(DynamicType_create_num(7.0));
    kyMessageCapture capture;
    DynamicType_read(target, queue.handle());
    EXPECT_EQ(DynamicType_getNumber(target), 7.0);
    ASSERT_EQ(capture.linesWith("DynamicType_read: ").size(), 1u) << capture.text();
    EXPECT_EQ(capture.lines().back().level, KY_MESSAGE_FATAL);
}

TEST(kyBridgeDynamicTypeStream, AValueIsNoAdapter)
{
    Held value(DynamicType_create_num(1.0));
    kyMessageCapture capture;
    // A live handle of the wrong kind, then a null one: both are reported, one line per call in
    // call order, and the size answers 0.
    DynamicType_write(value, value);
    DynamicType_read(value, nullptr);
    EXPECT_EQ(DynamicType_getDataSize(value, value), 0u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "DynamicType_write: invalid adapter handle");
    EXPECT_EQ(lines[1].text, "DynamicType_read: invalid adapter handle");
    EXPECT_EQ(lines[2].text, "DynamicType_getDataSize: invalid adapter handle");
}

} // namespace
