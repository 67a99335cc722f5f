/*
 * Pins down the rules of the containers: which accesses grow them and which are fatal, what a
 * change of size keeps, and when new elements hold a defined value. The fixed arrays report an
 * index out of bounds, while the dynamic array grows on a write and rounds its capacity up to
 * whole chunks. Fatal errors are compared by their exact text, so rewording a message in a
 * container breaks these tests.
 */
#include "kyArray.h"
#include "kyDynamicArray.h"
#include "kyInitValue.h"
#include "kyQuadWordAligned.h"
#include "kyQueue.h"
#include "kyVec.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// The marker shows whether the array may have been written since it was set. Reading with get
// leaves it at 1, and so does the failed a[3]; a successful [] clears it to 0, since the reference
// it returns can be written through.
TEST(kyArray, BoundsAndMarker)
{
    kyArray<int> a(3);
    a.setMarker(1);
    EXPECT_EQ(kyTestSupport::fatalText([&] { a[3]; }), "Template-kyArray [] index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { a.get(3); }), "Template-kyArray get() index out of bounds");
    a.get(2);
    EXPECT_EQ(a.getMarker(), 1);
    a[2] = 5;
    EXPECT_EQ(a.getMarker(), 0);
    EXPECT_EQ(a.get(2), 5);
}

TEST(kyArray, SetSizeRules)
{
    kyArray<std::string> a(3);
    a[0] = "keep";
    // Growing with setSize drops the old elements, so "keep" is gone and element 0 is an empty
    // string. Shrinking, below, keeps the elements in front.
    a.setSize(5);
    EXPECT_EQ(a.getSize(), 5u);
    EXPECT_EQ(a.get(0), "");
    a[0] = "x";
    a[1] = "y";
    a.setSize(2);
    EXPECT_EQ(a.get(0), "x");
    EXPECT_EQ(a.get(1), "y");
    a.setSize(0);
    EXPECT_EQ(a.getSize(), 0u);

    kyArray<int> big(10);
    const int* storage = &big.get(0);
    kyArray<int> small(2);
    small[1] = 4;
    big = small;
    EXPECT_EQ(big.getSize(), 2u);
    // Assigning a smaller array reuses the larger storage, so the address of element 0 stays the
    // same although the size falls from 10 to 2.
    EXPECT_EQ(&big.get(0), storage);
    EXPECT_EQ(big.get(1), 4);
    kyArray<int> copy(big);
    EXPECT_EQ(copy.get(1), 4);
}

TEST(kyArray, SetSizeForOverwriteRules)
{
    // Growing gives storage of the new size (for vectors left unset, which
    // the caller then writes whole); shrinking and equal sizes keep the
    // elements as setSize does; copies, assignment and destruction work on
    // storage made either way. Element types with real constructors are
    // still constructed.
    kyArray<kyVec3> vectors(2);
    vectors[1] = kyVec3(1, 2, 3);
    vectors.setMarker(5);
    // Asking for the size the array already has keeps the elements but still clears the marker.
    vectors.setSizeForOverwrite(2);
    EXPECT_EQ(vectors.get(1), kyVec3(1, 2, 3));
    EXPECT_EQ(vectors.getMarker(), 0);
    vectors.setMarker(5);
    vectors.setSizeForOverwrite(1000);
    EXPECT_EQ(vectors.getSize(), 1000u);
    EXPECT_EQ(vectors.getMarker(), 0);
    // The grown vectors are unset, so each is written before any is read.
    for (unsigned int i = 0; i < 1000; ++i)
        vectors[i] = kyVec3(static_cast<float>(i), 0, 0);
    vectors.setSizeForOverwrite(3);
    EXPECT_EQ(vectors.getSize(), 3u);
    EXPECT_EQ(vectors.get(2), kyVec3(2, 0, 0));
    kyArray<kyVec3> copy(vectors);
    EXPECT_EQ(copy.get(2), kyVec3(2, 0, 0));
    copy.setSizeForOverwrite(4000);
    // The copy holds 4000 unset vectors here; the assignment must replace both its size and its
    // first three elements.
    copy = vectors;
    EXPECT_EQ(copy.getSize(), 3u);
    EXPECT_EQ(copy.get(1), kyVec3(1, 0, 0));
    copy.setSizeForOverwrite(0);
    EXPECT_EQ(copy.getSize(), 0u);

    kyArray<std::string> texts(1);
    texts[0] = "keep";
    // std::string has a real constructor, so the new elements are empty strings and may be read at
    // once.
    texts.setSizeForOverwrite(4);
    EXPECT_EQ(texts.getSize(), 4u);
    EXPECT_EQ(texts.get(3), "");
}

TEST(kyArray2D, IndexingAndErrors)
{
    kyArray2D<int> grid(3, 2);
    grid(2, 1) = 7;
    EXPECT_EQ(grid.get(2, 1), 7);
    // Elements lie row by row, at y * width + x: (2, 1) in a grid of width 3 is element 1 * 3 + 2
    // = 5.
    EXPECT_EQ(grid.get(5), 7);
    EXPECT_EQ(kyTestSupport::fatalText([&] { grid(3, 0); }), "Template-kyArray2D<T>(x,y) x index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { grid(0, 2); }), "Template-kyArray2D<T>(x,y) y index out of bounds");
    // When both indices are out of bounds, x is checked first and is the one named.
    EXPECT_EQ(kyTestSupport::fatalText([&] { grid(3, 2); }), "Template-kyArray2D<T>(x,y) x index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { grid.get(3, 0); }),
              "Template-kyArray2D<T>::get(x,y) x index out of bounds");
    EXPECT_EQ(kyTestSupport::fatalText([&] { grid.get(0, 2); }),
              "Template-kyArray2D<T>::get(x,y) y index out of bounds");
}

TEST(kyDynamicArray, GrowthByChunks)
{
    kyDynamicArray<int> a;
    // Writing at an index makes the size index + 1 and the capacity the next multiple of the
    // chunk, 100 by default: index 0 gives 100, index 100 gives 200, and size 250 gives 300.
    a[0] = 1;
    EXPECT_EQ(a.getCapacity(), 100u);
    EXPECT_EQ(a.getSize(), 1u);
    a[100] = 2;
    EXPECT_EQ(a.getCapacity(), 200u);
    EXPECT_EQ(a.getSize(), 101u);
    EXPECT_EQ(a[0], 1);
    a.setSize(250);
    EXPECT_EQ(a.getCapacity(), 300u);
    EXPECT_EQ(a.getSize(), 250u);
    // Shrinking changes the size alone; the capacity stays at 300.
    a.setSize(10);
    EXPECT_EQ(a.getCapacity(), 300u);
    EXPECT_EQ(a.getSize(), 10u);
    kyDynamicArray<int> exact;
    // A size that fills a chunk exactly must not add another one. Below, a chunk of 0 is raised to
    // 1.
    exact.setSize(100);
    EXPECT_EQ(exact.getCapacity(), 100u);
    EXPECT_EQ(kyDynamicArray<int>(0).getChunk(), 1u);
}

TEST(kyDynamicArray, SetCapacityAndConstGet)
{
    kyDynamicArray<int> a(4);
    for (int i = 0; i < 8; ++i)
        a[i] = i;
    // setCapacity takes the number as it is, without rounding 5 up to a multiple of the chunk 4,
    // and cuts the size from 8 to 5.
    a.setCapacity(5);
    EXPECT_EQ(a.getSize(), 5u);
    EXPECT_EQ(a[4], 4);
    const kyDynamicArray<int>& c = a;
    // A const array cannot grow, so reading at its size is fatal where the non-const access would
    // add an element.
    EXPECT_EQ(kyTestSupport::fatalText([&] { c.get(5); }), "Template-const kyDynamicArray::get() index out of bounds");
    kyDynamicArray<int> copy(a);
    EXPECT_EQ(copy.getSize(), 5u);
    EXPECT_EQ(copy.getCapacity(), 5u);
    EXPECT_EQ(copy[3], 3);
}

TEST(kyDynamicArray, AlignedBytesStartAtZeroUnlessAskedUnset)
{
    // Sizes above a few KB come from fresh allocations (which the sanitizer
    // fills with a non-zero pattern), so a missed clear shows here.
    typedef kyQuadWordAligned<unsigned char> AlignedByte;
    auto allZero = [](const AlignedByte* bytes, unsigned int count) {
        for (unsigned int i = 0; i < count; ++i)
            if (bytes[i].m_value != 0)
                return false;
        return true;
    };
    kyDynamicArray<AlignedByte> grown;
    grown.setSize(3000);
    EXPECT_TRUE(allZero(grown.getData(), 3000));
    // The non-const get grows the array by one element. The 3000 zeros must survive the move, and
    // the spare capacity behind the new element must be zero as well, in this array and in a copy
    // of it.
    grown.get(3000) = 7;
    EXPECT_TRUE(allZero(grown.getData(), 3000));
    EXPECT_TRUE(allZero(grown.getData() + 3001, grown.getCapacity() - 3001));
    kyDynamicArray<AlignedByte> copy(grown);
    EXPECT_TRUE(allZero(copy.getData() + 3001, copy.getCapacity() - 3001));
    kyArray<AlignedByte> fixed(3000);
    EXPECT_TRUE(allZero(&fixed[0], 3000));

    // Unset storage keeps the old elements; the new ones are the caller's.
    kyDynamicArray<AlignedByte> unset(1);
    unset.setSize(2);
    unset[0] = 5;
    unset[1] = 6;
    unset.setSizeUninitialised(3000);
    EXPECT_EQ(unset.getSize(), 3000u);
    EXPECT_EQ(unset.getCapacity(), 3000u);
    EXPECT_EQ(unset[0].m_value, 5);
    EXPECT_EQ(unset[1].m_value, 6);
}

TEST(kyQueue, StackOrder)
{
    kyQueue<int> stack(KY_QUEUE_STACK, 2);
    stack.push(1);
    stack.push(2);
    stack.push(3);
    // top looks at the newest item without removing it, so the pop after it returns 3 again.
    EXPECT_EQ(stack.top(), 3);
    EXPECT_EQ(stack.pop(), 3);
    EXPECT_EQ(stack.pop(), 2);
    EXPECT_EQ(stack.pop(), 1);
    EXPECT_EQ(kyTestSupport::fatalText([&] { stack.pop(); }), "Template-kyQueue:pop out of data");
    EXPECT_EQ(kyTestSupport::fatalText([&] { stack.top(); }), "Template-No top() item in kyQueue");
}

TEST(kyQueue, ArrivalOrderReusesStorage)
{
    kyQueue<int> queue(KY_QUEUE_FIFO);
    queue.push(1);
    queue.push(2);
    EXPECT_EQ(queue.top(), 1);
    EXPECT_EQ(queue.pop(), 1);
    EXPECT_EQ(queue.pop(), 2);
    EXPECT_EQ(kyTestSupport::fatalText([&] { queue.top(); }), "Template-No top() item in kyQueue");
    // The queue has run empty, so the push starts again at the front of the storage: that stays at
    // 2 elements instead of growing to 3, while getSize counts the one item still waiting.
    queue.push(3);
    EXPECT_EQ(queue.getStorage().getSize(), 2u);
    EXPECT_EQ(queue.getSize(), 1u);
    EXPECT_EQ(queue.pop(), 3);
    // The storage still holds values already taken, so the copy must also take over the positions,
    // or it would offer them again.
    kyQueue<int> copy(queue);
    EXPECT_TRUE(copy.isEmpty());
}

TEST(kyInitValue, StartsAtConstant)
{
    kyDynamicArray<kyInitValue<unsigned int, 0xFFFFFFFFu>> a;
    // setSize constructs the new elements, so each starts at the constant from the template
    // argument and not at 0.
    a.setSize(3);
    EXPECT_EQ(static_cast<unsigned int>(a[2]), 0xFFFFFFFFu);
    a[1] = 5u;
    EXPECT_EQ(static_cast<unsigned int>(a[1]), 5u);
}

} // namespace
