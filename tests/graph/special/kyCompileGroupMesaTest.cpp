/*
 * Checks a group that compiles its subtree once per render context and then replays it, by drawing
 * into a Mesa surface and comparing pixels. The fixture draws two squares under an ordinary group
 * for the expected picture, then hangs the same squares under the compile group. The tests then
 * vary the settings, camera, parent transform or context and look at both the picture and the
 * group's bookkeeping. Both helpers use one shared parent, so a compiled group has to be removed
 * before plain() is called again.
 */
#include "kyCompileGroup.h"
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyIntersector.h"
#include "kyRefPointer.h"
#include "kyRenderStageList.h"
#include "kyTransform.h"

#include "select/kySelectMesaFixture.h"
#include "select/kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/// Stage-3 records of node in context.
unsigned int compileStageRecords(kyContext* context, kyNode* node)
{
    unsigned int count = 0;
    context->getRenderStage(3).forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        count += record.m_node == node ? 1u : 0u;
    });
    return count;
}

// Compiled contexts are looked up by the ID of the context's state owner, so the index is taken
// from there.
unsigned int compileIndex(kyContext* context)
{
    return context->getStateOwner()->getContextID();
}

/// A subtree of two squares (one below a transform of its own) at depth 5,
/// placed by a parent transform; drawn compiled and plain.
class kyCompileGroupMesa : public kySelectTest::MesaFixture
{
protected:
    kyCompileGroupMesa() : MesaFixture(64, 0) {}

    void SetUp() override
    {
        MesaFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the scene is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_parent = new kyTransform("parent");
        m_parent->setTranslation(0, 0, -5);
        m_scene->addNode(m_parent.get());
        m_left = kyTestSupport::frameSquare(kyVec3(-1.5f, 0, 0), 0.8f, kyVec4(0, 1, 0, 1));
        m_right = kyTestSupport::frameSquare(kyVec3(0, 0, 0), 0.5f, kyVec4(1, 0, 0, 1));
        m_shift = new kyTransform("shift");
        m_shift->setTranslation(1.5f, 0.5f, 0);
        m_shift->addNode(m_right.get());
    }

    /// The picture of the subtree drawn plain.
    std::vector<unsigned char> plain()
    {
        kyRefPointer<kyGroup> group(new kyGroup);
        group->addNode(m_left.get());
        group->addNode(m_shift.get());
        m_parent->addNode(group.get());
        m_scene->updateNodeData(false);
        frame();
        // Leaves the parent empty for the next group; the squares live on through the fixture's
        // references.
        m_parent->removeAllNodes();
        return m_image;
    }

    // Returns a bare pointer that the parent keeps alive, so it is good only until the parent
    // drops its nodes. Nothing is drawn here: the group comes back uncompiled.
    kyCompileGroup* compiled()
    {
        kyCompileGroup* group = new kyCompileGroup("compiled");
        group->addNode(m_left.get());
        group->addNode(m_shift.get());
        m_parent->addNode(group);
        m_scene->updateNodeData(false);
        return group;
    }

    kyRefPointer<kyTransform> m_parent;
    kyRefPointer<kyGeometry> m_left;
    kyRefPointer<kyGeometry> m_right;
    kyRefPointer<kyTransform> m_shift;
};

// The first frame compiles and already shows the right picture, with no record of the group in
// stage 3. The next frame puts one record there and replays, and the private context stays the
// same object.
TEST_F(kyCompileGroupMesa, CompilesOnceThenReplaysTheSamePixels)
{
    const std::vector<unsigned char> expected = plain();
    kyCompileGroup* group = compiled();
    kyContext* context = m_renderer->getContext();
    const unsigned int index = compileIndex(context);
    // The answer is -1 while nothing is compiled and 3, the stage that compileStageRecords()
    // searches, afterwards.
    EXPECT_EQ(group->useActionStage(&m_action, context), -1);
    frame();
    EXPECT_EQ(m_image, expected);
    kyContext* privateContext = group->getCompiledContext(index);
    ASSERT_NE(privateContext, nullptr);
    EXPECT_EQ(compileStageRecords(context, group), 0u);
    // Dropped, held for other contexts.
    EXPECT_EQ(group->getNumberOfNodes(), 0u);
    EXPECT_EQ(group->getNumberOfHeldNodes(), 2u);
    EXPECT_EQ(group->useActionStage(&m_action, context), 3);

    frame();
    EXPECT_EQ(m_image, expected);
    EXPECT_EQ(compileStageRecords(context, group), 1u);
    EXPECT_EQ(group->getCompiledContext(index), privateContext);

    // The compiled stages are relative to the group: moving its parent moves them.
    m_parent->setTranslation(0.5f, 0, -5);
    frame();
    const std::vector<unsigned char> moved = m_image;
    EXPECT_NE(moved, expected);
    // Without this, plain() would draw beside the compiled group. The parent keeps its x of 0.5,
    // so plain() then gives the reference for the moved picture.
    m_parent->removeAllNodes();
    EXPECT_EQ(plain(), moved);
}

// Each render context gets a compiled context under its own index, and compiling for the second
// leaves the first one's pointer as it was.
TEST_F(kyCompileGroupMesa, EveryRenderContextCompilesOnce)
{
    const std::vector<unsigned char> expected = plain();
    kyCompileGroup* group = compiled();
    kyContext* first = m_renderer->getContext();
    frame();
    kyContext* compiledFirst = group->getCompiledContext(compileIndex(first));
    ASSERT_NE(compiledFirst, nullptr);

    // A second renderer on a pbuffer of its own: the source is dropped, yet
    // its context compiles it (once).
    kyRefPointer<kySelectTest::MesaRenderer> second(new kySelectTest::MesaRenderer);
    second->setBackground(0, 0, 0, 1);
    second->setCamera(kyRefPointer<kyCamera>(m_camera.get()));
    EXPECT_EQ(group->getCompiledContext(compileIndex(second->getContext())), nullptr);
    {
        kyTestSupport::MesaFrameSurface surface;
        ASSERT_TRUE(surface.open(second->getContext(), m_size)) << surface.failure();
        second->render(second->getContext(), m_size, m_size, m_size, &m_action);
        EXPECT_EQ(surface.read(), expected);
        kyContext* compiledSecond = group->getCompiledContext(compileIndex(second->getContext()));
        ASSERT_NE(compiledSecond, nullptr);
        EXPECT_NE(compiledSecond, compiledFirst);
        second->render(second->getContext(), m_size, m_size, m_size, &m_action);
        EXPECT_EQ(surface.read(), expected);
        EXPECT_EQ(group->getCompiledContext(compileIndex(second->getContext())), compiledSecond);
        surface.close();
    }
    // Back on the first pbuffer (closing the second cleared the engine slot).
    kyGraphicsEngine::s_engine[2] = &m_surface.m_engine;
    kyGraphicsEngine::useEngine(2);
    frame();
    EXPECT_EQ(m_image, expected);
    EXPECT_EQ(group->getCompiledContext(compileIndex(first)), compiledFirst);
}

// A setter given the value already in force keeps the compiled data. A changed value or
// reCompile() discards it, and the next frame builds it anew.
TEST_F(kyCompileGroupMesa, SettingsKeepOrDiscardTheCompiledData)
{
    const std::vector<unsigned char> expected = plain();
    kyCompileGroup* group = compiled();
    group->dropSource(false);
    kyContext* context = m_renderer->getContext();
    const unsigned int index = compileIndex(context);
    frame();
    ASSERT_NE(group->getCompiledContext(index), nullptr);
    EXPECT_EQ(group->getNumberOfNodes(), 2u);
    group->expandGeometry(1); // unchanged
    group->dropSource(0);
    EXPECT_NE(group->getCompiledContext(index), nullptr);
    group->expandGeometry(0); // changed: discarded
    EXPECT_EQ(group->getCompiledContext(index), nullptr);
    frame();
    EXPECT_EQ(m_image, expected);
    ASSERT_NE(group->getCompiledContext(index), nullptr);
    group->reCompile();
    EXPECT_EQ(group->getCompiledContext(index), nullptr);
    frame();
    EXPECT_EQ(m_image, expected);
    group->dropSource(1); // discards, and drops at the next compile
    EXPECT_EQ(group->getCompiledContext(index), nullptr);
    frame();
    EXPECT_EQ(m_image, expected);
    EXPECT_EQ(group->getNumberOfNodes(), 0u);
    // A reset after dropping leaves an empty group that draws nothing.
    const kyVec3 centre = group->getBoundaryCenter();
    // The children were dropped at the last compile, so the reset releases the held nodes and
    // leaves nothing to compile from.
    group->reCompile();
    EXPECT_EQ(group->getNumberOfHeldNodes(), 0u);
    frame();
    frame();
    for (unsigned char value : m_image) {
        if (value != 255) {
            EXPECT_EQ(value, 0);
        }
    }
    // Even a forced update must leave the emptied group's centre where it was before the reset.
    m_scene->updateNodeData(true);
    EXPECT_EQ(group->getBoundaryCenter().x, centre.x);
}

// Compiling has to take in the whole subtree and not just what the camera sees at that moment,
// since later views replay the same data.
TEST_F(kyCompileGroupMesa, WhatTheFirstViewMissedIsReplayedLater)
{
    const std::vector<unsigned char> expected = plain();
    compiled();
    // Compiled while the camera, turned by 60 degrees, sees one of the two
    // squares (the group's sphere holds both, so the group is drawn).
    m_camera->setHPR(60, 0, 0);
    frame();
    unsigned int red = 0, green = 0;
    for (size_t i = 0; i < m_image.size(); i += 4) {
        red += m_image[i] > 128 ? 1u : 0u;
        green += m_image[i + 1] > 128 ? 1u : 0u;
    }
    // Exactly one colour may be in sight; with both or neither, the compile would not have met a
    // partly visible subtree.
    EXPECT_TRUE((red == 0) != (green == 0)) << red << " " << green;
    m_camera->setHPR(0, 0, 0);
    frame();
    EXPECT_EQ(m_image, expected);
}

// The clone is made after a frame, so it starts out with compiled stages. It is held in a
// reference before the parent lets go of the original.
TEST_F(kyCompileGroupMesa, CloneReplaysTheCompiledStages)
{
    const std::vector<unsigned char> expected = plain();
    kyCompileGroup* group = compiled();
    frame();
    kyRefPointer<kyCompileGroup> copy(static_cast<kyCompileGroup*>(group->clone()));
    m_parent->removeAllNodes();
    m_parent->addNode(copy.get());
    // The group it was copied from is gone: the copy's own references keep
    // the compiled nodes.
    m_left = nullptr;
    m_shift = nullptr;
    m_right = nullptr;
    frame();
    EXPECT_EQ(m_image, expected);
    frame();
    EXPECT_EQ(m_image, expected);
}

// Compiling may take references on the source nodes, and reCompile() must hand back every one,
// with geometry expanded or not.
TEST_F(kyCompileGroupMesa, ResetGivesTheReferencesBack)
{
    for (const unsigned char expand : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(expand));
        kyCompileGroup* group = compiled();
        group->dropSource(0);
        group->expandGeometry(expand);
        // Read after the group has taken the squares in, so the baseline includes the group's own
        // references, which outlast the reset.
        const unsigned int left = m_left->getRef();
        const unsigned int shift = m_shift->getRef();
        const unsigned int right = m_right->getRef();
        frame();
        frame();
        if (!expand) {
            EXPECT_GT(m_left->getRef(), left);
        }
        group->reCompile();
        EXPECT_EQ(m_left->getRef(), left);
        EXPECT_EQ(m_shift->getRef(), shift);
        EXPECT_EQ(m_right->getRef(), right);
        m_parent->removeAllNodes();
    }
}

// Neither an intersection nor a walk goes below the group, even with its children attached. The
// leaf writes to the journal when entered, so an empty journal shows it was passed by.
TEST_F(kyCompileGroupMesa, RaysNeverReachTheChildren)
{
    kyCompileGroup* group = compiled();
    group->dropSource(0);
    kySelectTest::Entered journal;
    group->addNode(new kySelectTest::Leaf("leaf", journal));
    kyIntersector intersector;
    intersector.setStartPosition(kyVec3(-1.5f, 0, 0));
    intersector.setDirection(kyVec3(0, 0, -1));
    EXPECT_FALSE(intersector.intersect(m_scene.get(), KY_INTERSECT_ALL));
    kyRefPointer<kyGroup> open(new kyGroup);
    open->addNode(m_left.get());
    m_parent->addNode(open.get());
    // The same ray hits once the left square also hangs under an ordinary group, so the miss above
    // is due to the compile group and not to the aim.
    EXPECT_TRUE(intersector.intersect(m_scene.get(), KY_INTERSECT_ALL));
    EXPECT_TRUE(journal.empty());
    kySelectTest::Walk walk(true, false);
    walk.traverse(group, m_renderer->getContext());
    EXPECT_TRUE(journal.empty());
}

} // namespace
