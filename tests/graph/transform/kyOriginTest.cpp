/*
 * Checks kyOrigin, a transform node that can be found by its ID through a static registry and that
 * records where it lies in the world and on the screen. The registry tests create, rename, clone
 * and destroy origins and look the IDs up, also from several threads at once. The others run a
 * transform traversal through the fixture, which also checks that the context's origin ID is back
 * to 0 afterwards, and compare scale and positions with hand values or with glm. As the registry
 * is shared by the whole process, the tests keep to separate ID ranges.
 */
#include "kyOrigin.h"

#include "kyContext.h"
#include "kyGeometryAxis.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#undef GLM_FORCE_RADIANS

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class OriginAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

/// Notes the context's current origin ID when reached.
class OriginProbe : public kyNode
{
public:
    // Only a reference is kept, so the caller's vector must outlive the traversals that reach this
    // node.
    explicit OriginProbe(std::vector<unsigned int>& seen) : m_seen(seen) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        m_seen.push_back(context->getTransforms().m_originID);
    }

private:
    std::vector<unsigned int>& m_seen;
};

// Both sides store columns one after the other, so column c, row r goes to element 4 * c + r.
kyMatrix4 originFromGlm(const glm::mat4& g)
{
    kyMatrix4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[4 * c + r] = g[c][r];
    return m;
}

// Dividing by w turns a projected point into screen coordinates. For points that were only moved
// and rotated w is 1 and the division changes nothing.
void expectOriginPoint(const kyVec3& actual, const glm::vec4& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x / expected.w, 1e-4) << what;
    EXPECT_NEAR(actual.y, expected.y / expected.w, 1e-4) << what;
    EXPECT_NEAR(actual.z, expected.z / expected.w, 1e-4) << what;
}

class kyOriginTest : public ::testing::Test
{
protected:
    // An origin sets the current ID for its subtree and must restore it on the way out, so the
    // stack has to be empty and the ID 0 after the root is done.
    void traverse(kyNode* root)
    {
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(root, m_context.get());
        EXPECT_TRUE(m_context->getTransforms().m_originIDStack.isEmpty());
        EXPECT_EQ(m_context->getTransforms().m_originID, 0u);
    }
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<OriginAction> m_action{new OriginAction};
};

TEST_F(kyOriginTest, RegistryFollowsIDsDestructionAndClones)
{
    EXPECT_EQ(kyOrigin::findOrigin(3901), nullptr);
    kyRefPointer<kyOrigin> origin(new kyOrigin(3901, "o"));
    EXPECT_EQ(kyOrigin::findOrigin(3901), origin.get());
    origin->setOriginID(3907);
    EXPECT_EQ(origin->getOriginID(), 3907u);
    EXPECT_EQ(kyOrigin::findOrigin(3907), origin.get());
    EXPECT_EQ(kyOrigin::findOrigin(3901), nullptr);

    // A clone copies the ID but does not take over the registry entry: looking up 3907 still gives
    // the original.
    kyRefPointer<kyOrigin> copy(static_cast<kyOrigin*>(origin->clone()));
    EXPECT_EQ(copy->getOriginID(), 3907u);
    EXPECT_EQ(kyOrigin::findOrigin(3907), origin.get());
    // Renaming the copy enters it.
    copy->setOriginID(3908);
    EXPECT_EQ(kyOrigin::findOrigin(3908), copy.get());
    copy = nullptr;
    EXPECT_EQ(kyOrigin::findOrigin(3908), nullptr);

    // Two origins sharing an ID: destroying one leaves the other.
    kyRefPointer<kyOrigin> twin(new kyOrigin(3907));
    // This drops the last reference to the first origin. Its entry must go without hiding the
    // twin, which is still alive under the same ID.
    origin = nullptr;
    EXPECT_EQ(kyOrigin::findOrigin(3907), twin.get());
    twin = nullptr;
    EXPECT_EQ(kyOrigin::findOrigin(3907), nullptr);
}

TEST_F(kyOriginTest, OriginScaleKeepsTheAbsoluteSize)
{
    struct Case
    {
        float parentScale;
        float originScale;
        float expected;
    };
    // The node's own scale has to cancel the parent's, so it is origin scale divided by parent
    // scale: 1 / 2 = 0.5, 3 / 1 = 3 and 2 / 4 = 0.5.
    for (const Case& row : {Case{2.0f, 1.0f, 0.5f}, Case{1.0f, 3.0f, 3.0f}, Case{4.0f, 2.0f, 0.5f}}) {
        kyRefPointer<kyTransform> parent(new kyTransform);
        parent->setScale(row.parentScale);
        kyOrigin* origin = new kyOrigin(3911);
        origin->useOriginScale(true);
        parent->addNode(origin);
        kyOrigin::setOriginScale(m_context.get(), row.originScale);
        const unsigned int id = origin->getUpdateID();
        traverse(parent.get());
        float x = 0, y = 0, z = 0;
        EXPECT_TRUE(origin->getScale(x, y, z) || row.expected == 1.0f);
        EXPECT_FLOAT_EQ(x, row.expected) << row.parentScale << " " << row.originScale;
        // The first traversal stores a new scale and so changes the update ID. The second arrives
        // at the same scale and must leave the ID alone.
        EXPECT_NE(origin->getUpdateID(), id);
        // The subtree's accumulated scale (under the last index taken) is the
        // origin scale.
        kyContextTransforms& t = m_context->getTransforms();
        EXPECT_FLOAT_EQ(t.m_scales[t.m_nextIndex - 1], row.originScale);
        // A second traversal changes nothing.
        const unsigned int again = origin->getUpdateID();
        traverse(parent.get());
        EXPECT_EQ(origin->getUpdateID(), again);
    }
    kyOrigin::setOriginScale(m_context.get(), 1.0f);
}

TEST_F(kyOriginTest, PositionsInWorldAndOnScreen)
{
    // At the root under a camera at the world origin.
    {
        kyRefPointer<kyOrigin> origin(new kyOrigin(3921));
        origin->setTranslation(5, 0, 0);
        traverse(origin.get());
        // The origin position leaves out the node's own translation, while the child position
        // includes it, so only the latter moves to x = 5.
        EXPECT_EQ(origin->getGlobalOriginPosition(), kyVec3(0, 0, 0));
        EXPECT_EQ(origin->getGlobalChildPosition(), kyVec3(5, 0, 0));
    }
    // Under a transform, seen by a camera with a perspective projection.
    const glm::mat4 view = glm::lookAt(glm::vec3(3, 4, 20), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 1.5f, 0.5f, 100.0f);
    m_context->getSceneTransform() = originFromGlm(view);
    m_context->getInverseSceneTransform() = originFromGlm(glm::inverse(view));
    m_context->getProjection() = originFromGlm(projection);
    kyRefPointer<kyTransform> parent(new kyTransform);
    parent->setTranslation(1, 2, 3);
    parent->setHPR(30, 0, 0);
    kyOrigin* origin = new kyOrigin(3922);
    origin->setTranslation(0, 0, -4);
    parent->addNode(origin);
    std::vector<unsigned int> seen;
    origin->addNode(new OriginProbe(seen));
    traverse(parent.get());
    ASSERT_EQ(seen, std::vector<unsigned int>({3922u}));

    const glm::mat4 parentMatrix = glm::translate(glm::mat4(1), glm::vec3(1, 2, 3)) *
                                   glm::rotate(glm::mat4(1), glm::radians(30.0f), glm::vec3(0, 1, 0));
    const glm::mat4 own = glm::translate(glm::mat4(1), glm::vec3(0, 0, -4));
    const glm::vec4 zero(0, 0, 0, 1);
    expectOriginPoint(origin->getGlobalOriginPosition(), parentMatrix * zero, "world origin");
    // The heading of 30 turns the offset (0, 0, -4) into about (-2, 0, -3.46). Added to the
    // parent's (1, 2, 3), this puts the children at about (-1, 2, -0.46) in the world.
    expectOriginPoint(origin->getGlobalChildPosition(), parentMatrix * own * zero, "world child");
    expectOriginPoint(origin->getGlobalOriginScreenPosition(), projection * view * parentMatrix * zero, "screen origin");
    expectOriginPoint(origin->getGlobalChildScreenPosition(), projection * view * parentMatrix * own * zero,
                      "screen child");
    EXPECT_EQ(origin->getLastActiveRenderTime(), m_context->getFrameTime());
}

TEST_F(kyOriginTest, AxisGeometryUnderEveryOriginAndDebugLine)
{
    const kyVec4 colour(1, 0.5f, 0, 1);
    kyOrigin::addOriginAxis(colour);
    kyRefPointer<kyOrigin> a(new kyOrigin(3931));
    kyRefPointer<kyOrigin> b(new kyOrigin(3932));
    a->addNode(new kyNode("first"));
    // The axis goes to origins that exist at the time of the call. The call at the top came before
    // a and b and gives them nothing, so each has exactly one axis now, and in a it follows the
    // node "first".
    kyOrigin::addOriginAxis(colour);
    ASSERT_EQ(a->getNumberOfNodes(), 2u);
    ASSERT_EQ(b->getNumberOfNodes(), 1u);
    for (kyNode* node : {a->getNode(1), b->getNode(0)}) {
        ASSERT_TRUE(node->isExactType(kyGeometryAxis::getClassType()));
        const kyGeometryAxis* axis = static_cast<kyGeometryAxis*>(node);
        EXPECT_EQ(axis->getSize(), 10.0f);
        EXPECT_EQ(axis->getStep(), 1.0f);
        EXPECT_EQ(axis->getColorArray().get(0).y, 0.5f);
    }
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    a->debugOutput(kyString(">"), kyString(), 2);
    EXPECT_EQ(capture.linesWith("Origin ID"), std::vector<std::string>({">Origin ID:3931"}));
}

TEST_F(kyOriginTest, RegistryOnThreads)
{
    std::atomic<bool> done{false};
    std::atomic<unsigned long> found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&done, &found] {
            while (!done.load()) {
                for (unsigned int id = 5000; id < 5040; ++id) {
                    // The pointer is only tested and never followed, because a writer may destroy
                    // that origin at any moment.
                    if (kyOrigin::findOrigin(id))
                        found.fetch_add(1);
                }
            }
        });
    }
    std::vector<std::thread> writers;
    for (unsigned int w = 0; w < 4; ++w) {
        // A writer has four IDs of its own, such as 5000, 5010, 5020 and 5030 for w = 0. Both
        // origins die at the end of a round, so no entry may be left once the writers are joined.
        writers.emplace_back([w] {
            for (int round = 0; round < 300; ++round) {
                kyRefPointer<kyOrigin> origin(new kyOrigin(5000 + w));
                origin->setOriginID(5010 + w);
                kyRefPointer<kyOrigin> second(new kyOrigin(5020 + w));
                origin->setOriginID(5030 + w);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // Set only after the writers have finished, so lookups overlap with all of their changes;
    // without it the readers would never end.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    for (unsigned int id = 5000; id < 5040; ++id)
        EXPECT_EQ(kyOrigin::findOrigin(id), nullptr) << id;
    kyRefPointer<kyOrigin> last(new kyOrigin(5001));
    EXPECT_EQ(kyOrigin::findOrigin(5001), last.get());
}

} // namespace
