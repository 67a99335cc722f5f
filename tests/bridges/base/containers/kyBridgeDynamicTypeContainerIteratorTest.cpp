#include "kyBridgeDynamicTypeContainerIterator.h"

#include "kyBridgeDynamicType.h"
#include "kyBridgeDynamicTypeContainer.h"
#include "kyBridgeTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

/// A container with the attributes a = 1, b = 2, c = 3, its handle referenced.
kyBridgeHandle abcContainer()
{
    kyBridgeHandle container = DynamicTypeContainer_create_cont();
    Reference_ref(container);
    const char16_t* names[] = {u"a", u"b", u"c"};
    for (int i = 0; i < 3; ++i) {
        Held value(DynamicType_create_num(i + 1));
        DynamicTypeContainer_setAttribute(container, names[i], value);
    }
    return container;
}

/// The attributes the iterator walks from where it stands, as "name=number".
std::set<std::string> walk(kyBridgeHandle iterator)
{
    std::set<std::string> seen;
    while (DynamicTypeContainerIterator_iterate(iterator)) {
        kyBridgeHandle current = DynamicTypeContainerIterator_current(iterator);
        seen.insert(utf8(DynamicTypeContainerIterator_current_name(iterator)) + "=" +
                    std::to_string(static_cast<int>(DynamicType_getNumber(current))));
    }
    return seen;
}

TEST(kyBridgeDynamicTypeContainerIterator, AnEmptyContainerHasNothingToVisit)
{
    Held container(DynamicTypeContainer_create_cont());
    Held iterator(DynamicTypeContainerIterator_create(container));
    EXPECT_EQ(DynamicTypeContainerIterator_iterate(iterator), 0);
    EXPECT_EQ(DynamicTypeContainerIterator_current(iterator), nullptr);
}

TEST(kyBridgeDynamicTypeContainerIterator, VisitsEveryAttributeAndStartsOverAfterReset)
{
    Held container(abcContainer());
    Reference_unref(container); // the Held took its own reference
    Held iterator(DynamicTypeContainerIterator_create(container));
    EXPECT_EQ(Reference_getRef(container), 2u);
    const std::set<std::string> all = {"a=1", "b=2", "c=3"};
    EXPECT_EQ(walk(iterator), all);
    EXPECT_EQ(DynamicTypeContainerIterator_current(iterator), nullptr);
    DynamicTypeContainerIterator_reset(iterator);
    EXPECT_EQ(walk(iterator), all);
}

// The current value is the container's own holder: no copy, no reference,
// and it sees a value set later under the same name.
TEST(kyBridgeDynamicTypeContainerIterator, CurrentIsTheContainersOwnHolder)
{
    Held container(abcContainer());
    Reference_unref(container);
    Held iterator(DynamicTypeContainerIterator_create(container));
    ASSERT_EQ(DynamicTypeContainerIterator_iterate(iterator), 1);
    kyBridgeHandle current = DynamicTypeContainerIterator_current(iterator);
    EXPECT_EQ(Reference_getRef(current), 1u);
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(current)), "kyReference");
    const std::u16string name = DynamicTypeContainerIterator_current_name(iterator);
    Held replacement(DynamicType_create_str(u"new"));
    DynamicTypeContainer_setAttribute(container, name.c_str(), replacement);
    EXPECT_EQ(utf8(DynamicType_getString(current)), "new");
    EXPECT_EQ(DynamicTypeContainerIterator_current(iterator), current);
}

TEST(kyBridgeDynamicTypeContainerIterator, KeepsItsContainerAliveAfterTheHostsLastUnref)
{
    kyBridgeHandle container = abcContainer();
    kyBridgeHandle iterator = DynamicTypeContainerIterator_create(container);
    Reference_ref(iterator);
    Reference_unref(container);
    EXPECT_EQ(Reference_getRef(container), 1u);
    EXPECT_EQ(walk(iterator), (std::set<std::string>{"a=1", "b=2", "c=3"}));
    // The last reference goes with the iterator (AddressSanitizer sees no leak).
    Reference_unref(iterator);
}

// A clone is an iterator of its own over the same container, holding its own
// reference: a copy of the walk alone would point into freed memory once the
// original and the container are released.
TEST(kyBridgeDynamicTypeContainerIterator, ACloneHoldsTheContainerToo)
{
    kyBridgeHandle container = abcContainer();
    kyBridgeHandle iterator = DynamicTypeContainerIterator_create(container);
    Reference_ref(iterator);
    DynamicTypeContainerIterator_iterate(iterator);
    kyBridgeHandle copy = Reference_clone(iterator);
    ASSERT_NE(copy, nullptr);
    Reference_ref(copy);
    EXPECT_EQ(Reference_getRef(container), 3u);
    Reference_unref(iterator);
    Reference_unref(container);
    EXPECT_EQ(walk(copy), (std::set<std::string>{"a=1", "b=2", "c=3"}));
    Reference_unref(copy);
}

} // namespace
