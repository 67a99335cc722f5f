/*
 * Exercises the functions that keep named values on a node, inside a container stored as user data
 * under "UserDataDbInfo". A table of starting states, from a null node to one value set, shows
 * that the getters report trouble as error values in their result. The other tests follow the
 * container's life: setting a value puts it in place of foreign user data, removing the last value
 * takes it off the node, and reading the whole info yields an independent copy.
 */
#include "kyNodeDbInfo.h"

#include "kyDynamicTypeCustom.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// A value as "error:<text>", "void", "cont" or "number:<n>".
std::string dbInfoDescribe(const kyDynamicType& value)
{
    // The special kinds are ruled out one by one before getNumber() is asked, so the last line
    // expects a number. The cast to int drops fractions: 7.0 becomes "number:7".
    if (value.is(kyDynTagError))
        return "error:" + kyTestSupport::text(kyDynamicTypeError(value).getError());
    if (value.is(kyDynTagVoid))
        return "void";
    if (value.is(kyDynamicTypeContainer::getDataTag()))
        return "cont";
    return "number:" + std::to_string(static_cast<int>(value.getNumber()));
}

/// What the node under test carries before the getters ask.
enum DbInfoSetup { DB_INFO_NULL_NODE, DB_INFO_NONE, DB_INFO_FOREIGN, DB_INFO_VALUE_A };

// A starting state and the expected answers: hasAny is for the test without a name, hasA for the
// test of "a", and the three strings are the described results for "a", for "b" and for the whole
// info.
struct DbInfoCase : kyTestSupport::NamedRow
{
    DbInfoSetup setup;
    bool hasAny;
    bool hasA;
    const char* getA;
    const char* getB;
    const char* getAll;
};

const DbInfoCase kDbInfoCases[] = {
    {"NullNode", DB_INFO_NULL_NODE, false, false, "error:No Node", "error:No Node", "error:No Node"},
    {"NoUserData", DB_INFO_NONE, false, false, "error:No User Data", "error:No User Data", "error:No User Data"},
    // The one-argument test sees the foreign user data; the others do not.
    {"ForeignUserData", DB_INFO_FOREIGN, true, false, "error:Wrong type of user data",
     "error:Wrong type of user data", "error:Wrong type of user data"},
    {"ValueSet", DB_INFO_VALUE_A, true, true, "number:7", "void", "cont"},
};

class kyNodeDbInfoCases : public ::testing::TestWithParam<DbInfoCase>
{
};

TEST_P(kyNodeDbInfoCases, GettersAnswerWithValuesNeverExceptions)
{
    const DbInfoCase& c = GetParam();
    // The node is created in every case, and the null case simply passes nullptr in its place. The
    // setup steps that dereference the pointer run only for states where it is not null.
    kyRefPointer<kyNode> held(new kyNode("n"));
    kyNode* node = c.setup == DB_INFO_NULL_NODE ? nullptr : held.get();
    // A plain node is stored under the very key the info functions use, so they find an entry
    // there that is not the container type they need.
    if (c.setup == DB_INFO_FOREIGN)
        node->addUserData("UserDataDbInfo", new kyNode("foreign"));
    if (c.setup == DB_INFO_VALUE_A)
        kySetNodeDbInfo(node, "a", kyDynamicType(7.0));
    EXPECT_EQ(kyHasNodeDbInfo(node), c.hasAny);
    EXPECT_EQ(kyHasNodeDbInfo(node, "a"), c.hasA);
    EXPECT_EQ(dbInfoDescribe(kyGetNodeDbInfo(node, "a")), c.getA);
    EXPECT_EQ(dbInfoDescribe(kyGetNodeDbInfo(node, "b")), c.getB);
    EXPECT_EQ(dbInfoDescribe(kyGetNodeDbInfo(node)), c.getAll);
    // Removing is ignored where there is nothing to remove from.
    kyRemoveNodeDbInfo(node, "b");
    // In the ValueSet case "a" is still there after "b" was asked to go, so the container must
    // stay on the node as well.
    EXPECT_EQ(kyHasNodeDbInfo(node), c.hasAny);
}

INSTANTIATE_TEST_SUITE_P(kyNodeDbInfo, kyNodeDbInfoCases, ::testing::ValuesIn(kDbInfoCases), kyTestSupport::RowName());

TEST(kyNodeDbInfo, SettingReplacesForeignUserData)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    // This pointer keeps the foreign node alive after it is replaced, so the search for it below
    // compares against a valid object.
    kyRefPointer<kyNode> foreign(new kyNode("foreign"));
    node->addUserData("UserDataDbInfo", foreign.get());
    kySetNodeDbInfo(node.get(), "a", kyDynamicType(1.0));
    // The second call meets the container made by the first and overwrites "a" there, which is why
    // 2.0 is read back.
    kySetNodeDbInfo(node.get(), "a", kyDynamicType(2.0));
    EXPECT_FALSE(node->existUserData("UserDataDbInfo", foreign.get()));
    EXPECT_TRUE(node->getUserData("UserDataDbInfo")->isOfType(kyUserDataAttributeContainer::getClassType()));
    EXPECT_EQ(kyGetNodeDbInfo(node.get(), "a").getNumber(), 2.0);
    // A null node must be accepted quietly; the test passes if this call returns.
    kySetNodeDbInfo(nullptr, "a", kyDynamicType(1.0));
}

TEST(kyNodeDbInfo, RemovingTheLastValueRemovesTheUserData)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    kySetNodeDbInfo(node.get(), "a", kyDynamicType(1.0));
    kySetNodeDbInfo(node.get(), "b", kyDynamicType("text"));
    kyRemoveNodeDbInfo(node.get(), "a");
    EXPECT_TRUE(kyHasNodeDbInfo(node.get()));
    EXPECT_FALSE(kyHasNodeDbInfo(node.get(), "a"));
    kyRemoveNodeDbInfo(node.get(), "b");
    EXPECT_FALSE(kyHasNodeDbInfo(node.get()));
    // The stronger check: no user data at all is left, not even an empty container.
    EXPECT_FALSE(node->hasUserData());
}

TEST(kyNodeDbInfo, WholeInfoReadsBackAsTheSameContainer)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    kySetNodeDbInfo(node.get(), "DbI-Type", kyDynamicType("kyd"));
    kySetNodeDbInfo(node.get(), "_dirty", kyDynamicType(1.0));
    const kyDynamicType all = kyGetNodeDbInfo(node.get());
    // The tag must be confirmed before the value is unwrapped as a container on the next line.
    ASSERT_TRUE(all.is(kyDynamicTypeContainer::getDataTag()));
    const kyDynamicTypeContainer copy = kyDynamicTypeCustom<kyDynamicTypeContainer>(all).getCustomData();
    EXPECT_EQ(copy.getNumberOfAttributes(), 2u);
    EXPECT_EQ(kyTestSupport::text(copy.getAttribute("DbI-Type").getString()), "kyd");
    EXPECT_EQ(copy.getAttribute("_dirty").getNumber(), 1.0);
    // A copy: changing it leaves the node's info alone.
    kyRemoveNodeDbInfo(node.get(), "_dirty");
    // The removal was made on the node, and the container read earlier still has both attributes.
    EXPECT_EQ(copy.getNumberOfAttributes(), 2u);
}

} // namespace
