/*
 * Checks how a layer and a split hand a traversal on to their children. With the engine's
 * polygon-offset flag on, the layer writes a growing offset into the state of each child; the
 * split enters one child per traversal and moves on while the frame time stays the same. The tests
 * hang numbered leaves under the node, walk it with a context and compare the names entered in
 * that one walk. The journal is declared before the node, so it outlives the leaves that were
 * given it.
 */
#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyLayer.h"
#include "kyRefPointer.h"
#include "kySplit.h"
#include "kyState.h"
#include "kyTestSupport.h"

#include "kySelectTestSupport.h"

#include <gtest/gtest.h>

namespace {

using kySelectTest::Entered;

/// Sets the engine's polygon-offset flag for the scope of a test.
class LayerOffsetFlag
{
public:
    // The initialiser reads the old value before the body overwrites it. The destructor then puts
    // it back even when a failed ASSERT leaves the test early, so later tests see the flag
    // unchanged.
    explicit LayerOffsetFlag(unsigned char on) : m_saved(kyGraphicsEngine::s_polygon_offset)
    {
        kyGraphicsEngine::s_polygon_offset = on;
    }
    ~LayerOffsetFlag() { kyGraphicsEngine::s_polygon_offset = m_saved; }

private:
    unsigned char m_saved;
};

TEST(kyLayer, WithoutPolygonOffsetTheStatesStayUntouched)
{
    const LayerOffsetFlag flag(0);
    Entered journal;
    kyRefPointer<kyLayer> layer(new kyLayer("l"));
    kySelectTest::addLeaves(layer.get(), 3, journal);
    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk walk(true, true);
    EXPECT_EQ(kySelectTest::enter(layer.get(), context.get(), walk, journal), (Entered{"0", "1", "2"}));
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(layer->getNode(i)->getState(), nullptr);
}

TEST(kyLayer, EachChildIsPulledTwoStepsFurtherThanTheOneBefore)
{
    const LayerOffsetFlag flag(1);
    Entered journal;
    kyRefPointer<kyLayer> layer(new kyLayer("l"));
    kySelectTest::addLeaves(layer.get(), 3, journal);
    // A child whose own state switched polygon offset off gets it on.
    kyState* own = new kyState;
    own->setMode(KY_STATE_POLYGON_OFFSET, KY_STATE_OFF);
    layer->getNode(2)->setState(own);
    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk walk(false, false);
    EXPECT_EQ(kySelectTest::enter(layer.get(), context.get(), walk, journal), (Entered{"0", "1", "2"}));
    for (unsigned int i = 0; i < 3; ++i) {
        const kyState* state = layer->getNode(i)->getState();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->getMode(KY_STATE_POLYGON_OFFSET), KY_STATE_ON);
        EXPECT_EQ(state->getOwnAttribute().m_polygonOffsetMode, 0x8037u);
        // Factor and units are -2 times the child index: 0, -2 and -4 for the three children. A
        // negative offset moves a surface toward the viewer, so a later coplanar child wins the
        // depth test.
        EXPECT_FLOAT_EQ(state->getOwnAttribute().m_polygonOffsetFactor, -2.0f * i);
        EXPECT_FLOAT_EQ(state->getOwnAttribute().m_polygonOffsetUnits, -2.0f * i);
    }
    // A second traversal changes no state.
    const unsigned int version = layer->getNode(1)->getState()->getOwnAttribute().m_version;
    kySelectTest::enter(layer.get(), context.get(), walk, journal);
    EXPECT_EQ(layer->getNode(1)->getState()->getOwnAttribute().m_version, version);
}

TEST(kySplit, RepeatedTraversalsOfOneFrameTimeShowTheNextChild)
{
    Entered journal;
    kyRefPointer<kySplit> split(new kySplit("s"));
    kySelectTest::addLeaves(split.get(), 3, journal);
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyContext> other(new kyContext);
    kySelectTest::Walk render(true, true);
    kySelectTest::Walk plain(false, false);
    context->setFrameTime(1.0);
    other->setFrameTime(1.0);
    EXPECT_EQ(kySelectTest::enter(split.get(), context.get(), render, journal), Entered{"0"});
    // Any kind of traversal counts.
    EXPECT_EQ(kySelectTest::enter(split.get(), context.get(), plain, journal), Entered{"1"});
    // Another context counts for itself.
    EXPECT_EQ(kySelectTest::enter(split.get(), other.get(), render, journal), Entered{"0"});
    EXPECT_EQ(kySelectTest::enter(split.get(), context.get(), render, journal), Entered{"2"});
    // Children 0, 1 and 2 have had their turn at this frame time, so a fourth traversal enters
    // nothing instead of starting again at 0.
    EXPECT_TRUE(kySelectTest::enter(split.get(), context.get(), render, journal).empty());
    context->setFrameTime(2.0);
    EXPECT_EQ(kySelectTest::enter(split.get(), context.get(), render, journal), Entered{"0"});
    // The single traversal of this context leaves its count at 0, so the count is the index of the
    // latest traversal.
    EXPECT_EQ(split->getTraversalCount(other->getContextID()), 0u);
}

} // namespace
