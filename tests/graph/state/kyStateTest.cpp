/*
 * Exercises kyState through its public calls: the ID registry shared by the whole process, the
 * mode, override and transparency settings, the version counter that tells of changes, and
 * copying, comparison and debug lines. The registry is static, so the kyStateIDs tests clear it
 * before and after each run, while the other tests work on fresh objects. Version checks compare
 * with a value read earlier, so they hold whatever number a new state starts at.
 */
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class kyStateIDs : public ::testing::Test
{
protected:
    // The argument 1 matters: clearAllStateID(0) leaves a live registered state in place, so an ID
    // from one test could clash with the same number in the next.
    void SetUp() override { kyState::clearAllStateID(1); }
    void TearDown() override { kyState::clearAllStateID(1); }
};

TEST_F(kyStateIDs, ClashRefusesUnlessForced)
{
    kyRefPointer<kyState> a(new kyState);
    kyRefPointer<kyState> b(new kyState);
    EXPECT_FALSE(a->registerStateID(0xFFFFFFFFu));
    EXPECT_TRUE(a->registerStateID(7));
    EXPECT_TRUE(a->registerStateID(7)); // its own ID
    // Without force a clash changes nothing on either side: b gets no ID and 7 still leads to a.
    EXPECT_FALSE(b->registerStateID(7, 0));
    unsigned int id = 0;
    EXPECT_FALSE(b->getStateID(id));
    EXPECT_EQ(kyState::findState(7), a.get());
    EXPECT_FALSE(kyState::isRegisteredState(b.get()));

    EXPECT_TRUE(b->registerStateID(7, 1));
    EXPECT_FALSE(a->hasStateID());
    EXPECT_FALSE(kyState::isRegisteredState(a.get()));
    EXPECT_EQ(kyState::findState(7), b.get());
    EXPECT_TRUE(b->getStateID(id));
    EXPECT_EQ(id, 7u);

    // Moving to another ID frees the old one.
    EXPECT_TRUE(b->registerStateID(12));
    EXPECT_EQ(kyState::findState(7), nullptr);
    EXPECT_EQ(kyState::getMaxUsedStateID(), 12u);
    EXPECT_TRUE(a->registerStateID(7));

    EXPECT_TRUE(b->unregisterStateID());
    EXPECT_FALSE(b->unregisterStateID());
    EXPECT_EQ(kyState::findState(12), nullptr);
    // The maximum is a high-water mark: giving up 12 does not lower it, preallocating 40 raises
    // it, and 30 after that changes nothing.
    EXPECT_EQ(kyState::getMaxUsedStateID(), 12u);
    kyState::preAllocateStateID(40);
    kyState::preAllocateStateID(30);
    EXPECT_EQ(kyState::getMaxUsedStateID(), 40u);
}

TEST_F(kyStateIDs, ClearAndDestructionLeaveTheRegistry)
{
    kyRefPointer<kyState> a(new kyState);
    a->registerStateID(3);
    {
        // The block drops the last reference, and destruction must take ID 4 out, or findState
        // would return a dangling pointer.
        kyRefPointer<kyState> gone(new kyState);
        gone->registerStateID(4);
        EXPECT_EQ(kyState::findState(4), gone.get());
    }
    EXPECT_EQ(kyState::findState(4), nullptr);
    kyState::clearAllStateID(0);
    EXPECT_EQ(kyState::findState(3), a.get());
    // Besides emptying the registry, 1 strips the ID from the live state and sets the maximum back
    // to 0.
    kyState::clearAllStateID(1);
    EXPECT_FALSE(a->hasStateID());
    EXPECT_EQ(kyState::findState(3), nullptr);
    EXPECT_EQ(kyState::getMaxUsedStateID(), 0u);
    // A copy never carries the ID.
    a->registerStateID(5);
    kyRefPointer<kyState> copy(static_cast<kyState*>(a->clone()));
    EXPECT_FALSE(copy->hasStateID());
    EXPECT_EQ(kyState::findState(5), a.get());
}

TEST(kyState, ModesMasksAndOwnSettings)
{
    kyRefPointer<kyState> s(new kyState);
    EXPECT_FALSE(s->hasOwnSettings());
    const unsigned int v0 = s->getOwnAttribute().m_version;
    // Two bits set in one call count as one change, so the version rises by 1, not 2.
    s->setMode(KY_STATE_BLENDING | KY_STATE_TEXTURE, KY_STATE_ON);
    EXPECT_EQ(s->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(s->getMode(KY_STATE_MATERIAL), KY_STATE_INHERIT);
    EXPECT_TRUE(s->hasOwnSettings());
    EXPECT_EQ(s->getOwnAttribute().m_version, v0 + 1);
    s->setMode(KY_STATE_BLENDING, KY_STATE_ON); // no change, no bump
    EXPECT_EQ(s->getOwnAttribute().m_version, v0 + 1);
    s->setMode(KY_STATE_TEXTURE, KY_STATE_OFF);
    EXPECT_EQ(s->getMode(KY_STATE_TEXTURE), KY_STATE_OFF);
    // For a mask of several modes an enabled bit wins: TEXTURE is off and BLENDING on, and the
    // answer is ON.
    EXPECT_EQ(s->getMode(KY_STATE_TEXTURE | KY_STATE_BLENDING), KY_STATE_ON);
    s->setMode(KY_STATE_TEXTURE | KY_STATE_BLENDING, KY_STATE_INHERIT);
    EXPECT_FALSE(s->hasOwnSettings());

    s->setOverride(KY_STATE_MATERIAL, KY_STATE_OFF); // only ON means anything
    EXPECT_EQ(s->getOverrideMode(KY_STATE_MATERIAL), KY_STATE_INHERIT);
    s->setOverride(KY_STATE_MATERIAL, KY_STATE_ON);
    EXPECT_EQ(s->getOverrideMode(KY_STATE_MATERIAL), KY_STATE_ON);
    EXPECT_TRUE(s->hasOwnSettings());
    s->setOverride(KY_STATE_MATERIAL, KY_STATE_INHERIT);

    s->setMode(KY_STATE_DEBUG, KY_STATE_ON);
    const unsigned int v1 = s->getOwnAttribute().m_version;
    s->disableAllNonEnabledModes();
    // Every bit but DEBUG is now disabled, so even ALPHA_FUNC, which was never set here, reads as
    // OFF instead of INHERIT. The second call finds the same mask and leaves the version alone.
    EXPECT_EQ(s->getOwnAttribute().m_disabled, ~static_cast<unsigned int>(KY_STATE_DEBUG));
    EXPECT_EQ(s->getMode(KY_STATE_ALPHA_FUNC), KY_STATE_OFF);
    EXPECT_EQ(s->getOwnAttribute().m_version, v1 + 1);
    s->disableAllNonEnabledModes();
    EXPECT_EQ(s->getOwnAttribute().m_version, v1 + 1);
}

TEST(kyState, ValueSettersBumpOnlyOnChange)
{
    kyRefPointer<kyState> s(new kyState);
    unsigned int version = s->getOwnAttribute().m_version;
    // Tells whether the version moved since the previous call and makes the present value the new
    // baseline, so each check covers only the setters between two calls.
    auto bumped = [&] {
        const unsigned int now = s->getOwnAttribute().m_version;
        const bool changed = now != version;
        version = now;
        return changed;
    };
    s->setBlendFunction(0x302, 0x303);
    EXPECT_TRUE(bumped());
    s->setBlendFunction(0x302, 0x303);
    EXPECT_FALSE(bumped());
    // The reference is clamped to 1, so 1.5 is stored as 1.0 and setting 1.0 afterwards is no
    // change.
    s->setAlphaFunc(0x204, 1.5f);
    EXPECT_TRUE(bumped());
    unsigned int function = 0;
    float reference = 0;
    s->getAlphaFunc(function, reference);
    EXPECT_EQ(function, 0x204u);
    EXPECT_EQ(reference, 1.0f);
    s->setAlphaFunc(0x204, 1.0f);
    EXPECT_FALSE(bumped());
    s->setPolygonOffset(0x8037, 1.0f, 2.0f);
    EXPECT_TRUE(bumped());
    s->setPolygonOffset(0x8037, 1.0f, 2.0f);
    EXPECT_FALSE(bumped());
    s->setFrontPolygonMode(1);
    s->setBackPolygonMode(3);
    EXPECT_TRUE(bumped());
    EXPECT_EQ(s->getBackPolygonMode(), 3u);
    s->setLineStipple(0xF0F0);
    s->setStippleFactor(2);
    EXPECT_TRUE(bumped());
    s->setSeparateFrontAndBackRender(1);
    EXPECT_TRUE(bumped());
    // Action stage and debug mode stay outside the version count.
    s->setActionStage(12);
    s->setDebugMode(2);
    EXPECT_FALSE(bumped());
    EXPECT_EQ(s->getActionStage(), 12);

    s->setTransparency(0.5f, 0);
    EXPECT_TRUE(bumped());
    // Transparency below 1 counts as an own setting without any mode bit; the blend, alpha and
    // polygon values set above do not, as the last check shows.
    EXPECT_TRUE(s->hasOwnSettings());
    EXPECT_EQ(s->getOwnAttribute().m_transparent, 1u);
    unsigned char accumulate = 9;
    EXPECT_EQ(s->getTransparency(&accumulate), 0.5f);
    EXPECT_EQ(accumulate, 0u);
    s->setTransparency(0.5f, 0);
    EXPECT_FALSE(bumped());
    s->setTransparency(2.0f, 1); // clamped to opaque
    EXPECT_EQ(s->getTransparency(), 1.0f);
    EXPECT_EQ(s->getOwnAttribute().m_transparent, 0u);
    EXPECT_FALSE(s->hasOwnSettings());
}

TEST(kyState, AttributeAssignmentCopiesValuesOfEnabledModesOnly)
{
    kyRefPointer<kyState> source(new kyState);
    source->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    source->setBlendFunction(0x302, 0x303);
    source->setLineStipple(0x00FF); // LINE_STIPPLE not enabled
    source->setTransparency(0.25f, 0);
    kyStateAttribute target;
    // A marker value: assignment skips the stipple of the source because its mode is off, so
    // 0x1234 has to survive.
    target.m_lineStipplePattern = 0x1234;
    target = source->getOwnAttribute();
    EXPECT_EQ(target.m_blendSource, 0x302u);
    EXPECT_EQ(target.m_lineStipplePattern, 0x1234u);
    EXPECT_EQ(target.m_transparency, 0.25f);
    EXPECT_EQ(target.m_version, source->getOwnAttribute().m_version);
    EXPECT_FALSE(target != source->getOwnAttribute()); // stipple is not enabled, so not compared

    // The copy constructor, unlike assignment, takes the stipple too although its mode is off.
    kyStateAttribute copy(source->getOwnAttribute());
    EXPECT_EQ(copy.m_lineStipplePattern, 0x00FFu);
    copy.m_blendDestination = 1;
    EXPECT_TRUE(copy != source->getOwnAttribute());
    copy = source->getOwnAttribute();
    copy.m_alphaReference = std::nanf("");
    // Values of modes that are off are not compared, so the bit has to be set for the NaN to
    // count.
    copy.m_enabled |= KY_STATE_ALPHA_FUNC;
    kyStateAttribute same(copy);
    EXPECT_TRUE(copy != same); // NaN compares unequal
    EXPECT_TRUE(copy.isEnabled(KY_STATE_ALPHA_FUNC | KY_STATE_TEXGEN));
    EXPECT_FALSE(copy.isEnabled(KY_STATE_TEXGEN));
}

TEST(kyState, CopiesCompareEqualAndFollowTheCopyMode)
{
    kyRefPointer<kyState> s(new kyState);
    s->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    s->setAlphaFunc(0x204, 0.5f);
    s->setOverride(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    // Asking for index 2 makes the list grow to three entries, and the returned reference lets the
    // test write into it; the clone must carry both.
    s->getResolvedAttribute(2).m_actionStage = 7;
    s->getAccumulatedOverrides(1) = 0x10;
    kyRefPointer<kyState> copy(static_cast<kyState*>(s->clone()));
    EXPECT_TRUE(*copy == *s);
    EXPECT_TRUE(copy->hasOwnSettings());
    EXPECT_EQ(copy->getNumberOfResolvedAttributes(), 3u);
    EXPECT_EQ(copy->getResolvedAttribute(2).m_actionStage, 7);
    EXPECT_EQ(copy->getAccumulatedOverrides(1), 0x10u);
    copy->setOverride(KY_STATE_ALPHA_FUNC, KY_STATE_INHERIT);
    EXPECT_TRUE(*copy != *s);

    kyRefPointer<kyState> assigned(new kyState);
    assigned->registerStateID(0x99);
    *assigned = *s;
    EXPECT_TRUE(*assigned == *s);
    EXPECT_TRUE(assigned->hasStateID()); // assignment keeps the target's ID
    // This test has no fixture to clear the registry, so it gives 0x99 back itself.
    assigned->unregisterStateID();

    EXPECT_TRUE(s->useDeepCopy());
    s->setCopyMode(2);
    EXPECT_TRUE(s->useDeepCopy());
    s->setCopyMode(1);
    EXPECT_FALSE(s->useDeepCopy());
    EXPECT_TRUE(s->releaseRefs());
}

TEST(kyState, DebugOutputNamesTheState)
{
    kyRefPointer<kyState> s(new kyState);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // A last argument of 0 gives the state line alone and 2 adds the attribute line, which makes 1
    // + 2 = 3 lines.
    s->debugOutput("P", "T", 0);
    s->debugOutput("P", "T", 2);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text.rfind("PT- State:0x", 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[0].text, lines[1].text);
    EXPECT_EQ(lines[2].text, "PT[Attrib]:99");
    EXPECT_EQ(lines[2].level, KY_MESSAGE_DEBUG);
}

} // namespace
