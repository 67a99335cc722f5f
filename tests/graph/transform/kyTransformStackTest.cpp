/*
 * Checks how a transform traversal numbers the transforms it meets, what it records for each
 * number in kyContext, and how activateIndex brings a recorded state back later. StackProbe leaves
 * copy the context's current values into a shared vector while the traversal passes them, so a
 * test can compare the snapshots afterwards in visiting order. The fixture's traverse() resets the
 * context first and then checks that the pushes and pops have balanced. Activation issues graphics
 * calls, so those tests either capture the calls with a recorder or, in the derived fixture at the
 * end, run on a Mesa context and read the state back.
 */
#include "kyTransform.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"
#include "platform/kyPlatformGraphics.h"

#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// A transform traversal (or, with transform false, one that is not).
class StackAction : public kyTraverseAction
{
public:
    explicit StackAction(bool transform = true) : m_transform(transform) {}
    bool isTransformTraverser() override { return m_transform; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }

private:
    bool m_transform;
};

/// What a leaf saw of the transform stack when the traversal reached it.
struct StackSeen
{
    unsigned int index = 0;
    kyMatrix4 modelView;
    float scale = 0;
    // Sum of the update IDs on the path down to the leaf, in unsigned arithmetic that wraps.
    unsigned int pathValue = 0;
    // Start of the base block the leaf lies in; with nested blocks of 2 and 3 bases it is 1 in the
    // outer and 3 in the inner one.
    unsigned int baseStart = 0;
};

// Appends one snapshot per visit. It holds a reference, so the vector has to outlive the node; the
// fixture's m_seen does, because the graphs are locals of the test body.
class StackProbe : public kyNode
{
public:
    explicit StackProbe(std::vector<StackSeen>& seen) : m_seen(seen) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        StackSeen s;
        s.index = static_cast<unsigned int>(context->getTransformIndex());
        // Has to be a copy: the context's matrix changes again as soon as the traversal leaves the
        // enclosing transform.
        s.modelView = context->getModelView();
        s.scale = context->getCurrentMaxScale();
        s.pathValue = context->getTransforms().m_pathValue;
        s.baseStart = static_cast<unsigned int>(context->getTransformBaseIndex());
        m_seen.push_back(s);
    }

private:
    std::vector<StackSeen>& m_seen;
};

// Shares one context, one transform action and one snapshot vector within a test. Snapshots pile
// up over several traversals unless the test clears m_seen.
class kyTransformStack : public ::testing::Test
{
protected:
    /// Reset and one traversal from root; every stack is empty afterwards.
    void traverse(kyNode* root)
    {
        // Has to precede the traversal. Tests that traverse twice rely on it: the nested block
        // test expects the same base record to be filled again in the second frame.
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(root, m_context.get());
        expectEmptyStacks();
    }
    // Uses EXPECT rather than ASSERT so that one unbalanced stack doesn't hide the state of the
    // others.
    void expectEmptyStacks()
    {
        const kyContextTransforms& t = m_context->getTransforms();
        EXPECT_TRUE(t.m_matrixStack.isEmpty());
        EXPECT_TRUE(t.m_indexStack.isEmpty());
        EXPECT_TRUE(t.m_scaleStack.isEmpty());
        EXPECT_TRUE(t.m_pathValueStack.isEmpty());
        EXPECT_TRUE(t.m_baseStartStack.isEmpty());
        EXPECT_TRUE(t.m_numberOfBasesStack.isEmpty());
    }
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<StackAction> m_action{new StackAction};
    std::vector<StackSeen> m_seen;
};

// Runs with base 0 and base 5 to show that indices count on from m_baseTransformIndex: with base 5
// the two siblings get 6 and 7.
TEST_F(kyTransformStack, SiblingsTakeTheNextIndicesAndActivateBack)
{
    for (unsigned int base : {0u, 5u}) {
        m_seen.clear();
        m_context->getTransforms().m_baseTransformIndex = base;
        kyRefPointer<kyGroup> root(new kyGroup);
        kyTransform* first = new kyTransform;
        kyTransform* second = new kyTransform;
        first->setTranslation(1, 0, 0);
        first->setScale(3);
        second->setHPR(90, 0, 0);
        root->addNode(first);
        root->addNode(second);
        first->addNode(new StackProbe(m_seen));
        second->addNode(new StackProbe(m_seen));
        // Added last, so it is visited after both siblings have popped their state; it must see
        // the base index and an identity matrix again.
        root->addNode(new StackProbe(m_seen));
        traverse(root.get());
        ASSERT_EQ(m_seen.size(), 3u);
        EXPECT_EQ(m_seen[0].index, base + 1);
        EXPECT_EQ(m_seen[1].index, base + 2);
        EXPECT_EQ(m_seen[2].index, base);
        EXPECT_EQ(m_seen[0].modelView, first->getTransform());
        EXPECT_FLOAT_EQ(m_seen[0].scale, 3.0f);
        EXPECT_FLOAT_EQ(m_seen[1].scale, 1.0f);
        EXPECT_EQ(m_seen[2].modelView, kyMatrix4());

        // Takes the graphics calls that activateIndex makes below, so no real context is needed.
        kyTestSupport::GraphicsRecorder recorder;
        // The traversal is over and its stacks are empty, so matrix and scale can come only from
        // what was recorded under this index.
        kyTransform::activateIndex(m_context.get(), base + 1);
        EXPECT_EQ(m_context->getModelView(), first->getTransform());
        EXPECT_FLOAT_EQ(m_context->getCurrentMaxScale(), 3.0f);
        EXPECT_EQ(m_context->getTransformIndex(), static_cast<int>(base + 1));
        kyTransform::activateIndex(m_context.get(), base + 2);
        EXPECT_EQ(m_context->getModelView(), second->getTransform());
        EXPECT_FLOAT_EQ(m_context->getCurrentMaxScale(), 1.0f);
    }
}

TEST_F(kyTransformStack, InactiveAndReplacingTransforms)
{
    kyRefPointer<kyTransform> root(new kyTransform);
    root->setScale(3);
    // Gets no component at all, which leaves it inactive.
    kyTransform* inactive = new kyTransform;
    kyTransform* replacing = new kyTransform;
    replacing->setTranslation(0, 0, 4);
    // Comes after setTranslation because composing the matrix overwrites a given max scale. The
    // value 2 differs from the parent's 3, so a scale taken over from the parent would show.
    replacing->setMaxScale(2.0f);
    replacing->useAccumulatedTransform(false);
    root->addNode(inactive);
    inactive->addNode(new StackProbe(m_seen));
    root->addNode(replacing);
    replacing->addNode(new StackProbe(m_seen));
    // Not a transform traversal: nothing moves.
    kyRefPointer<StackAction> other(new StackAction(false));
    // Written out because the helper traverse() is tied to the fixture's transform action.
    m_context->resetTraversalIndex(other.get());
    other->traverse(root.get(), m_context.get());
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[0].index, 0u);
    m_seen.clear();

    traverse(root.get());
    ASSERT_EQ(m_seen.size(), 2u);
    // The inactive one takes no index: its child sees the parent's.
    EXPECT_EQ(m_seen[0].index, 1u);
    EXPECT_FLOAT_EQ(m_seen[0].scale, 3.0f);
    // The root took 1 and the inactive sibling took nothing, so the next free index is 2.
    EXPECT_EQ(m_seen[1].index, 2u);
    EXPECT_FLOAT_EQ(m_seen[1].scale, 2.0f);
    // The parent's scale of 3 is absent: with accumulation off, the transform's own matrix stands
    // alone.
    EXPECT_EQ(m_seen[1].modelView, replacing->getTransform());
    EXPECT_TRUE(replacing->getForceRecursiveIncludeBoundary());
}

TEST_F(kyTransformStack, PathValuesSumTheUpdateIDsWithWrapAround)
{
    kyRefPointer<kyTransform> outer(new kyTransform);
    kyTransform* inner = new kyTransform;
    outer->setHPR(10, 0, 0);
    inner->setHPR(20, 0, 0);
    outer->addNode(inner);
    inner->addNode(new StackProbe(m_seen));
    outer->addNode(new StackProbe(m_seen));
    // The IDs are set after setHPR, since a setter that recomposes the matrix also raises the
    // update ID.
    outer->setUpdateID(0xFFFFFFF0u);
    inner->setUpdateID(0x20u);
    traverse(outer.get());
    ASSERT_EQ(m_seen.size(), 2u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which leaves 0x10 in 32 bits.
    EXPECT_EQ(m_seen[0].pathValue, 0x10u);
    // This probe follows the inner transform, so the inner ID has been taken off again.
    EXPECT_EQ(m_seen[1].pathValue, 0xFFFFFFF0u);
    // The outer transform has index 1 and the inner one index 2.
    EXPECT_EQ(m_context->getTransforms().m_pathValues[2], 0x10u);
    EXPECT_EQ(m_context->getTransforms().m_pathValue, 0u);
}

TEST_F(kyTransformStack, NestedBaseBlocksAndTheChangedFlag)
{
    kyRefPointer<kyTransformBase> outer(new kyTransformBase);
    // Blocks are laid out one after the other from slot 1: the outer one covers 1 and 2, the inner
    // one 3 to 5, and the next free start is 6.
    outer->setNumberOfBases(2);
    kyTransformBase* inner = new kyTransformBase;
    inner->setNumberOfBases(3);
    kyTransform* bone = new kyTransform;
    // Base IDs count from 1 within the enclosing block, so ID 1 in the block starting at 1 lands
    // in record 1.
    bone->setBaseID(1);
    outer->addNode(inner);
    inner->addNode(new StackProbe(m_seen));
    outer->addNode(bone);
    bone->addNode(new StackProbe(m_seen));
    traverse(outer.get());
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[0].baseStart, 3u);
    EXPECT_EQ(m_seen[1].baseStart, 1u);
    kyContextTransforms& t = m_context->getTransforms();
    EXPECT_EQ(t.m_nextBaseStart, 6u);
    EXPECT_EQ(t.m_baseRecords[1].m_numberOfBases, 2u);
    EXPECT_EQ(t.m_baseRecords[3].m_numberOfBases, 3u);
    // The bone is inactive but for its base ID: it took index 1.
    EXPECT_EQ(t.m_baseRecords[1].m_transformIndex, 1u);
    EXPECT_EQ(t.m_baseRecords[1].m_updateID, bone->getUpdateID());
    // Nothing above the bone adds an ID, so the total equals its own.
    EXPECT_EQ(t.m_baseRecords[1].m_updateIDTotal, bone->getUpdateID());
    EXPECT_EQ(t.m_baseRecords[1].m_changed, 1);

    // The consumer takes the change; an unchanged frame leaves it taken.
    t.m_baseRecords[1].m_changed = 0;
    traverse(outer.get());
    EXPECT_EQ(t.m_baseRecords[1].m_changed, 0);
    EXPECT_EQ(t.m_baseRecords[1].m_updateIDTotal, bone->getUpdateID());
    // Raises the bone's update ID, which no longer matches the recorded one, so the next traversal
    // must set the flag again.
    bone->setHPR(5, 0, 0);
    traverse(outer.get());
    EXPECT_EQ(t.m_baseRecords[1].m_changed, 1);
    EXPECT_EQ(t.m_baseRecords[1].m_updateID, bone->getUpdateID());

    // activateIndex of a base start.
    kyTransformBase::activateIndex(m_context.get(), 3);
    EXPECT_EQ(m_context->getTransformBaseIndex(), 3);
    EXPECT_EQ(m_context->getActiveTransformBaseIndex(), 3);
}

TEST_F(kyTransformStack, ABaseIDBeyondTheBlockIsReportedOnceAndIgnored)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    kyTransformBase* block = new kyTransformBase;
    block->setNumberOfBases(2);
    kyTransform* tooHigh = new kyTransform("high");
    tooHigh->setBaseID(3);
    // Lies beside the block, not in it, so the limit there is 0 and even base ID 1 is too high.
    kyTransform* outside = new kyTransform("outside");
    outside->setBaseID(1);
    root->addNode(block);
    block->addNode(tooHigh);
    tooHigh->addNode(new StackProbe(m_seen));
    root->addNode(outside);
    outside->addNode(new StackProbe(m_seen));
    // Opened before both traversals, so a repeated warning in the second one would be counted.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    traverse(root.get());
    traverse(root.get());
    ASSERT_EQ(m_seen.size(), 4u);
    // A rejected base ID still lets the transform take an index.
    EXPECT_EQ(m_seen[0].index, 1u);
    EXPECT_EQ(m_seen[1].index, 2u);
    // The search text stops at "(0x" because the digits after it aren't known to the test.
    const std::vector<std::string> high = capture.linesWith("(3>2) are exceeded in kyTransform high (0x");
    const std::vector<std::string> out = capture.linesWith("(1>0) are exceeded in kyTransform outside (0x");
    EXPECT_EQ(high.size(), 1u);
    EXPECT_EQ(out.size(), 1u);
    // Stops the test before high[0] would read from an empty vector.
    ASSERT_FALSE(high.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(high[0].rfind("Current max number of transform bases (3>2)", 0), 0u) << high[0];
    // Nothing was written into the block's records.
    EXPECT_EQ(m_context->getTransforms().m_baseRecords[1].m_updateIDTotal, 0u);
}

TEST_F(kyTransformStack, InverseIsCachedPerIndex)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setTranslation(1, 2, 3);
    traverse(t.get());
    kyTestSupport::GraphicsRecorder recorder;
    kyTransform::activateIndex(m_context.get(), 1);
    const kyMatrix4 inverse = kyTransform::getCurrentInvertedTransform(m_context.get());
    EXPECT_EQ(multiply(inverse, kyVec3(1, 2, 3)), kyVec3(0, 0, 0));
    // Same index: the cached inverse, even when the matrix was touched.
    m_context->getModelView()[12] = 100.0f;
    // Element 12 is the x translation, so an inverse computed anew would move x by -100 instead of
    // -1.
    EXPECT_EQ(kyTransform::getCurrentInvertedTransform(m_context.get()), inverse);
    // Switching the index must drop the cached inverse; index 0 holds the identity.
    kyTransform::activateIndex(m_context.get(), 0);
    EXPECT_EQ(kyTransform::getCurrentInvertedTransform(m_context.get()), kyMatrix4());
}

TEST_F(kyTransformStack, LoadsOncePerIndexAndUploadsTheInverseOnlyAtShaderVersion1)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setTranslation(1, 2, 3);
    traverse(t.get());
    // The version is a static shared with other tests, so it is kept here and put back at the end.
    const float shaderVersion = kyGraphicsEngine::s_shader_version;
    m_context->getTransforms().m_modelViewInverseLocation = 7;
    for (float version : {1.0f, 2.0f}) {
        kyGraphicsEngine::s_shader_version = version;
        // Forgets the active index. Without this the second round would find index 1 still active
        // and record no calls.
        m_context->setActiveTransformIndex(-1);
        kyTestSupport::GraphicsRecorder recorder;
        kyTransform::activateIndex(m_context.get(), 1);
        // The repeated call must add nothing to the recorded list.
        kyTransform::activateIndex(m_context.get(), 1);
        std::vector<std::string> expected = {"LoadMatrixf(ptr)", "FrontFace(0x901)"};
        if (version == 1.0f)
            expected.push_back("UniformMatrix4fv(7,1,0x0,ptr)");
        EXPECT_EQ(recorder.calls(), expected) << version;
    }
    // No program: no upload.
    m_context->getTransforms().m_modelViewInverseLocation = -1;
    kyGraphicsEngine::s_shader_version = 1.0f;
    m_context->setActiveTransformIndex(-1);
    {
        kyTestSupport::GraphicsRecorder recorder;
        kyTransform::activateIndex(m_context.get(), 1);
        EXPECT_EQ(recorder.names(), std::vector<std::string>({"LoadMatrixf", "FrontFace"}));
    }
    kyGraphicsEngine::s_shader_version = shaderVersion;
}

TEST_F(kyTransformStack, AStackPopBeyondItsPushesIsTheQueueError)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    // Makes the transform active; an inactive one takes no index and would have nothing to pop.
    t->setScale(2);
    m_context->resetTraversalIndex(m_action.get());
    std::string text;
    try {
        // Called without the matching preTraverseAction, so the stacks are still empty.
        t->postTraverseAction(m_action.get(), m_context.get());
    } catch (const kyFatalError& error) {
        text = kyTestSupport::text(error.getErrorString());
    }
    EXPECT_NE(text.find("kyQueue:pop out of data"), std::string::npos) << text;
}

// --- On a real OpenGL context ------------------------------------------------------

constexpr unsigned int kStackGL_FRONT_FACE = 0x0B46;
constexpr unsigned int kStackGL_CW = 0x0900;
constexpr unsigned int kStackGL_CCW = 0x0901;
constexpr unsigned int kStackGL_MODELVIEW = 0x1700;

class kyTransformStackOnMesa : public kyTransformStack
{
protected:
    void SetUp() override
    {
        kyTestSupport::selectMesaEngine(m_engine);
        // A skip or fatal failure inside the helper returns only from the helper, so it has to be
        // checked before graphics calls are made.
        if (IsSkipped() || HasFatalFailure())
            return;
        kyGraphicsAbstractionLayer::imp_kyMatrixMode(kStackGL_MODELVIEW);
    }
    // GoogleTest calls this even when SetUp has skipped or failed.
    void TearDown() override
    {
        kyTestSupport::deselectMesaEngine();
    }
    static kyMatrix4 loaded()
    {
        kyMatrix4 m;
        kyGetModelMatrix(m);
        return m;
    }
    static unsigned int frontFace()
    {
        // Starts at 0, which matches neither winding should the query write nothing.
        int value = 0;
        kyGraphicsAbstractionLayer::imp_kyGetIntegerv(kStackGL_FRONT_FACE, &value);
        return static_cast<unsigned int>(value);
    }
    kyTestSupport::MesaGraphicsEngine m_engine;
};

TEST_F(kyTransformStackOnMesa, ActivationLoadsTheRecordedMatrix)
{
    kyRefPointer<kyGroup> root(new kyGroup);
    kyTransform* plain = new kyTransform;
    plain->setHPR(30, 10, 0);
    plain->setTranslation(1, 2, 3);
    kyTransform* mirror = new kyTransform;
    // One negative factor mirrors the matrix, which must turn the front face to clockwise.
    mirror->setScale(-1, 1, 1);
    root->addNode(plain);
    root->addNode(mirror);
    // Written before the traversal, because the recorded matrices include the scene transform.
    kyGetTranslationMatrix(m_context->getSceneTransform(), 0, 0, -10);
    traverse(root.get());
    const kyMatrix4 recorded = m_context->getTransforms().m_matrices[1];
    EXPECT_EQ(recorded, m_context->getSceneTransform() * plain->getTransform());

    kyTransform::activateIndex(m_context.get(), 1);
    EXPECT_EQ(loaded(), recorded);
    EXPECT_EQ(frontFace(), kStackGL_CCW);
    kyTransform::activateIndex(m_context.get(), 2);
    EXPECT_EQ(frontFace(), kStackGL_CW);

    // Compiled: the recorded matrix goes behind the scene transform.
    m_context->setCompiled(1);
    kyTransform::activateIndex(m_context.get(), 1);
    // The recorded matrix already holds the scene's move by -10, so z goes from 3 to -7 when
    // recorded and to -17 when loaded.
    EXPECT_EQ(loaded(), m_context->getSceneTransform() * recorded);
    EXPECT_EQ(frontFace(), kStackGL_CCW);
    m_context->setCompiled(0);

    // reactivate loads the current index again.
    kyGraphicsAbstractionLayer::imp_kyLoadIdentity();
    // Index 1 is still the active one, so activateIndex(1) would load nothing; reactivate has to
    // load regardless.
    m_context->reactivate();
    EXPECT_EQ(loaded(), m_context->getModelView());
}

} // namespace
