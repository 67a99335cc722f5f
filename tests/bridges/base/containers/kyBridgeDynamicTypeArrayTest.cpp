/*
 * Exercises the exported array functions through handles, as a host would call them, and looks
 * behind a handle with arrayOf where it checks capacity and chunk size. Values travel in as
 * handles, are stored as copies, and come back as new values, which Held releases at the end of
 * its scope. Two helpers carry most of the checks: addNumbers fills an array, and elements turns
 * its contents into one string to compare. Much of what is tested concerns the gap between count
 * and capacity: storage grows in chunks, and an access past the count raises the count.
 */
#include "kyBridgeDynamicTypeArray.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeValueSupport.h"
#include "kyDynamicTypeArray.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::arrayOf;
using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

/// Appends the numbers as "num" values.
void addNumbers(kyBridgeHandle array, std::initializer_list<double> numbers)
{
    // The array stores a copy of each value, so the Held can release its own at the end of every
    // pass.
    for (double n : numbers) {
        Held value(DynamicType_create_num(n));
        DynamicTypeArray_add(array, value);
    }
}

/// The elements below the count, "num" values as their numbers, others as
/// their type names.
std::string elements(kyBridgeHandle array)
{
    // A get past the count extends the array, so the loop must stay below getSize, which it asks
    // for again on each pass.
    std::string out;
    for (unsigned int i = 0; i < DynamicTypeArray_getSize(array); ++i) {
        Held value(DynamicTypeArray_get(array, i));
        // The cast to int drops a fraction, so 2.5 would read as 2. Tests that depend on the exact
        // number call DynamicType_getNumber instead.
        out += (i ? " " : "");
        out += DynamicType_is(value, u"num") ? std::to_string(static_cast<int>(DynamicType_getNumber(value)))
                                             : utf8(DynamicType_getDynamicType(value));
    }
    return out;
}

TEST(kyBridgeDynamicTypeArray, ANewArrayIsEmptyWithChunkOneHundred)
{
    Held array(DynamicTypeArray_create_array());
    EXPECT_EQ(Reference_getRef(array), 1u);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 0u);
    EXPECT_EQ(arrayOf(array).getCapacity(), 0u);
    EXPECT_EQ(arrayOf(array).getChunk(), 100u);
    // A search without a match gives the largest 32-bit number instead of an index, here already
    // with no storage allocated.
    Held value(DynamicType_create_void());
    EXPECT_EQ(DynamicTypeArray_index_of(array, value), 0xFFFFFFFFu);
}

// The first add takes the capacity from 0 to a whole chunk of 100, the next 99 adds fill it, and
// the 101st, at index 100, takes it to 200.
TEST(kyBridgeDynamicTypeArray, AddGrowsByTheChunk)
{
    Held array(DynamicTypeArray_create_array());
    addNumbers(array, {0});
    EXPECT_EQ(arrayOf(array).getCapacity(), 100u);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 1u);
    for (int i = 1; i < 100; ++i)
        addNumbers(array, {static_cast<double>(i)});
    EXPECT_EQ(arrayOf(array).getCapacity(), 100u);
    addNumbers(array, {100});
    EXPECT_EQ(arrayOf(array).getCapacity(), 200u);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 101u);
    Held last(DynamicTypeArray_get(array, 100));
    EXPECT_EQ(DynamicType_getNumber(last), 100.0);
}

TEST(kyBridgeDynamicTypeArray, SetAndGetPastTheCountExtendTheArray)
{
    Held array(DynamicTypeArray_create_array());
    Held seven(DynamicType_create_num(7));
    // Setting index 5 of an empty array makes the count 5 + 1 = 6 and leaves indexes 0 to 4 as
    // void values.
    DynamicTypeArray_set(array, 5, seven);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 6u);
    EXPECT_EQ(elements(array), "void void void void void 7");

    Held other(DynamicTypeArray_create_array());
    addNumbers(other, {1, 2, 3});
    // A get is not a pure read: index 10 in an array of three returns a void value and raises the
    // count to 11.
    Held got(DynamicTypeArray_get(other, 10));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(got)), "void");
    EXPECT_EQ(DynamicTypeArray_getSize(other), 11u);
    // Index 250 is past the capacity: it becomes the next multiple of 100 above.
    DynamicTypeArray_set(other, 250, seven);
    EXPECT_EQ(arrayOf(other).getCapacity(), 300u);
    EXPECT_EQ(DynamicTypeArray_getSize(other), 251u);
}

TEST(kyBridgeDynamicTypeArray, InsertRemoveAndClear)
{
    Held array(DynamicTypeArray_create_array());
    addNumbers(array, {1, 2});
    Held zero(DynamicType_create_num(0));
    // An insert below the count moves the elements from that index up by one, so 1 2 becomes 0 1
    // 2.
    DynamicTypeArray_insert_at(array, 0, zero);
    EXPECT_EQ(elements(array), "0 1 2");
    Held three(DynamicType_create_num(3));
    DynamicTypeArray_insert_at(array, 3, three); // at the count: as set
    DynamicTypeArray_insert_at(array, 5, three); // past it
    EXPECT_EQ(elements(array), "0 1 2 3 void 3");
    DynamicTypeArray_remove_at(array, 1);
    EXPECT_EQ(elements(array), "0 2 3 void 3");
    // The count is 5 here, so index 5 is just past the last element and the remove changes
    // nothing.
    DynamicTypeArray_remove_at(array, 5);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 5u);
    // The number 3 stands at indexes 2 and 4, and the search gives the first. It matches by
    // content, since the array holds copies and not this handle.
    EXPECT_EQ(DynamicTypeArray_index_of(array, three), 2u);
    DynamicTypeArray_clear(array);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 0u);
    // Clearing resets the count only. The capacity stays, and the search below stops at the count,
    // so it misses the 3 still in storage.
    EXPECT_EQ(arrayOf(array).getCapacity(), 100u);
    EXPECT_EQ(DynamicTypeArray_index_of(array, three), 0xFFFFFFFFu);
    // With a count of 0 the remove must not move anything: had it shifted the storage, index 1
    // would hold 3 below and not 2.
    DynamicTypeArray_remove_at(array, 0);
    DynamicTypeArray_clear(array);
    // Storage keeps what it held: a get past the count after a clear sees it.
    Held old(DynamicTypeArray_get(array, 1));
    EXPECT_EQ(DynamicType_getNumber(old), 2.0);
}

TEST(kyBridgeDynamicTypeArray, InsertAtAFullChunkRoundsTheCountUp)
{
    Held array(DynamicTypeArray_create_array());
    for (int i = 0; i < 100; ++i)
        addNumbers(array, {static_cast<double>(i)});
    Held value(DynamicType_create_num(-1));
    // The 100 elements fill the chunk exactly, so the insert has to grow the storage before it
    // moves 50 to 99 up. The old last element, 99, ends at index 100.
    DynamicTypeArray_insert_at(array, 50, value);
    EXPECT_EQ(arrayOf(array).getCapacity(), 200u);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 101u);
    Held moved(DynamicTypeArray_get(array, 100));
    EXPECT_EQ(DynamicType_getNumber(moved), 99.0);
    Held inserted(DynamicTypeArray_get(array, 50));
    EXPECT_EQ(DynamicType_getNumber(inserted), -1.0);
}

TEST(kyBridgeDynamicTypeArray, ElementsAreCopies)
{
    Held array(DynamicTypeArray_create_array());
    Held value(DynamicType_create_str(u"a"));
    DynamicTypeArray_add(array, value);
    Held got(DynamicTypeArray_get(array, 0));
    // The value handed back has a handle of its own, different from the one that was added.
    EXPECT_NE(got.get(), value.get());
    // A copy handed back in is a value like any other.
    DynamicTypeArray_insert_at(array, 0, got);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 2u);
    EXPECT_EQ(DynamicTypeArray_index_of(array, value), 0u);
}

TEST(kyBridgeDynamicTypeArray, PackAndUnpack)
{
    Held array(DynamicTypeArray_create_array());
    addNumbers(array, {1, 2, 3});
    Held packed(DynamicTypeArray_pack_array(array));
    EXPECT_EQ(utf8(DynamicType_getDynamicType(packed)), "array");
    Held unpacked(DynamicTypeArray_unpack_array(packed));
    ASSERT_NE(unpacked.get(), nullptr);
    // Unpacking allocates just the three elements packed, while the chunk is 100 again. The next
    // add therefore rounds the capacity up to 100, not to 3 + 100.
    EXPECT_EQ(arrayOf(unpacked).getCapacity(), 3u);
    EXPECT_EQ(arrayOf(unpacked).getChunk(), 100u);
    EXPECT_EQ(elements(unpacked), "1 2 3");
    addNumbers(unpacked, {4});
    EXPECT_EQ(arrayOf(unpacked).getCapacity(), 100u);

    Held empty(DynamicTypeArray_create_array());
    Held packedEmpty(DynamicTypeArray_pack_array(empty));
    Held unpackedEmpty(DynamicTypeArray_unpack_array(packedEmpty));
    EXPECT_EQ(DynamicTypeArray_getSize(unpackedEmpty), 0u);

    // Unpacking a value of another type, or null, gives null without a message, unlike the invalid
    // handles in OtherHandlesAreRefused.
    kyMessageCapture capture;
    Held number(DynamicType_create_num(1));
    EXPECT_EQ(DynamicTypeArray_unpack_array(number), nullptr);
    EXPECT_EQ(DynamicTypeArray_unpack_array(nullptr), nullptr);
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyBridgeDynamicTypeArray, CloneCopiesTheWholeArray)
{
    Held array(DynamicTypeArray_create_array());
    addNumbers(array, {1, 2});
    Held copy(Reference_clone(array));
    // The clone takes over the spare capacity as well as the two elements, and adding to it leaves
    // the original's count at 2.
    EXPECT_EQ(arrayOf(copy).getCapacity(), 100u);
    EXPECT_EQ(elements(copy), "1 2");
    addNumbers(copy, {3});
    EXPECT_EQ(DynamicTypeArray_getSize(array), 2u);
}

TEST(kyBridgeDynamicTypeArray, OtherHandlesAreRefused)
{
    kyMessageCapture capture;
    Held value(DynamicType_create_num(1));
    // A value handle in the array's place is refused by the first check. In the next add the array
    // is valid, and it is refused as the value instead.
    DynamicTypeArray_add(value, value);
    Held array(DynamicTypeArray_create_array());
    DynamicTypeArray_add(array, array);
    EXPECT_EQ(DynamicTypeArray_getSize(array), 0u);
    EXPECT_EQ(DynamicTypeArray_get(nullptr, 0), nullptr);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "DynamicTypeArray_add: invalid array handle");
    EXPECT_EQ(lines[1].text, "DynamicTypeArray_add: invalid value handle");
    EXPECT_EQ(lines[2].text, "DynamicTypeArray_get: invalid array handle");
}

} // namespace
