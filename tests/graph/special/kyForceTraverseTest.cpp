/*
 * Checks two groups that let a traversal in or keep it out depending on the context it runs with.
 * One weighs a mask held by the context against its own enable and disable masks and a default;
 * the other admits a single chosen context. Leaves below each group write their names to a
 * journal, so the journal shows whether the children were entered. The stored form of the first
 * group is tested too, including records that end early.
 */
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyContextSelect.h"
#include "kyForceTraverse.h"
#include "kyLod.h"
#include "kyRefPointer.h"

#include "select/kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kySelectTest::Entered;
using kySelectTest::Walk;

struct ForceCase
{
    const char* name;
    unsigned char defaultEnable;
    unsigned int enableMask;
    unsigned int disableMask;
    unsigned int contextMask;
    bool traversed;
};

// The rows fix the order of the decision: a context bit found in both masks disables, a bit in
// just one mask forces that mask's answer, and no common bit leaves the default. For example,
// enable 0x1 against context 0x3 shares bit 0x1 and turns a default of 0 into entry, while context
// 0x2 misses both masks of 0x1 and keeps the default.
const ForceCase kForceCases[] = {
    {"DefaultsAnyMask", 1, 0, 0, 0x8, true},
    {"DefaultsNoMask", 1, 0, 0, 0, true},
    {"DefaultOffNoMask", 0, 0x1, 0, 0, false},
    {"DefaultOffMaskZeroEverywhere", 0, 0, 0, 0, false},
    {"BothMasksShareTheBitDisables", 1, 0x1, 0x1, 0x1, false},
    {"BothMasksOtherBitDefaultOn", 1, 0x1, 0x1, 0x2, true},
    {"BothMasksOtherBitDefaultOff", 0, 0x1, 0x1, 0x2, false},
    {"EnableBitForcesOn", 0, 0x1, 0, 0x3, true},
    {"DisableBitForcesOff", 1, 0, 0x2, 0x3, false},
};

class kyForceTraverseTable : public ::testing::TestWithParam<ForceCase>
{
};

TEST_P(kyForceTraverseTable, TheContextMaskDecides)
{
    const ForceCase& c = GetParam();
    Entered journal;
    kyRefPointer<kyForceTraverse> group(new kyForceTraverse);
    kySelectTest::addLeaves(group.get(), 2, journal);
    group->setDefaultEnable(c.defaultEnable);
    group->setForceEnableMask(c.enableMask);
    group->setForceDisableMask(c.disableMask);
    kyRefPointer<kyContext> context(new kyContext);
    // The group reads the same context mask that kyLod sets, so the two share its bits.
    kyLod::setForceLodMask(context.get(), c.contextMask);
    Walk walk(true, true);
    EXPECT_EQ(kySelectTest::enter(group.get(), context.get(), walk, journal),
              c.traversed ? Entered({"0", "1"}) : Entered());
    // A traversal without a context: the default decides.
    EXPECT_EQ(group->isTraversable(&walk, group->getNode(0), 0, nullptr), c.defaultEnable != 0);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, kyForceTraverseTable, ::testing::ValuesIn(kForceCases),
                         [](const ::testing::TestParamInfo<ForceCase>& info) { return std::string(info.param.name); });

TEST(kyForceTraverse, RecordHoldsNineBytesAfterTheGroup)
{
    kyRefPointer<kyForceTraverse> group(new kyForceTraverse("forced"));
    group->setDefaultEnable(0);
    group->setForceEnableMask(0x01020304u);
    group->setForceDisableMask(0xA0B0C0D0u);
    kyTestSupport::ByteStream out;
    group->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    kyTestSupport::ByteStream plain;
    // The qualified call writes the group part alone, so its size marks where the nine added bytes
    // begin.
    static_cast<kyGroup*>(group.get())->kyGroup::write(&plain);
    const size_t base = plain.rest().size();
    ASSERT_EQ(bytes.size(), base + 9);
    kyTestSupport::ByteStream sized;
    EXPECT_EQ(group->getDataSize(&sized), bytes.size());
    EXPECT_EQ(kyTestSupport::Bytes(bytes.begin() + static_cast<long>(base), bytes.end()),
              kyTestSupport::Bytes({0x00, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));

    // A field is taken only when all its bytes are there. With 7 of the 9 bytes, the default and
    // the enable mask are read, while the disable mask keeps the 0x66 set beforehand.
    for (size_t cut = base; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut - base);
        kyRefPointer<kyForceTraverse> read(new kyForceTraverse);
        read->setForceEnableMask(0x77u);
        read->setForceDisableMask(0x66u);
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        read->read(&in);
        const size_t got = cut - base;
        EXPECT_EQ(read->getDefaultEnable(), got >= 1 ? 0 : 1);
        EXPECT_EQ(read->getForceEnableMask(), got >= 5 ? 0x01020304u : 0x77u);
        EXPECT_EQ(read->getForceDisableMask(), got >= 9 ? 0xA0B0C0D0u : 0x66u);
    }
    kyRefPointer<kyForceTraverse> copy(static_cast<kyForceTraverse*>(group->clone()));
    EXPECT_EQ(copy->getForceDisableMask(), 0xA0B0C0D0u);
    EXPECT_EQ(copy->getDefaultEnable(), 0);
}

TEST(kyContextSelect, OnlyTheChosenContextEnters)
{
    Entered journal;
    kyRefPointer<kyContextSelect> group(new kyContextSelect);
    kySelectTest::addLeaves(group.get(), 2, journal);
    kyRefPointer<kyContext> chosen(new kyContext);
    kyRefPointer<kyContext> other(new kyContext);
    Walk walk(true, true);
    EXPECT_TRUE(kySelectTest::enter(group.get(), chosen.get(), walk, journal).empty());
    // With no context chosen, only a traversal that has no context gets in; once one is chosen,
    // that same call is refused.
    EXPECT_TRUE(group->isTraversable(&walk, group->getNode(0), 0, nullptr));

    const unsigned int refs = chosen->getRef();
    group->setContext(chosen);
    EXPECT_EQ(chosen->getRef(), refs + 1);
    EXPECT_EQ(kySelectTest::enter(group.get(), chosen.get(), walk, journal), Entered({"0", "1"}));
    EXPECT_TRUE(kySelectTest::enter(group.get(), other.get(), walk, journal).empty());
    EXPECT_FALSE(group->isTraversable(&walk, group->getNode(0), 0, nullptr));

    kyRefPointer<kyContextSelect> copy(static_cast<kyContextSelect*>(group->clone()));
    // The clone points to the same context and does not copy it.
    EXPECT_EQ(copy->getContext().get(), chosen.get());

    group->setContext(kyRefPointer<kyContext>());
    EXPECT_TRUE(kySelectTest::enter(group.get(), chosen.get(), walk, journal).empty());
    EXPECT_TRUE(kySelectTest::enter(group.get(), other.get(), walk, journal).empty());
    copy = nullptr;
    // The group and its clone held one reference each, and both must be back by now.
    EXPECT_EQ(chosen->getRef(), refs);
}

} // namespace
