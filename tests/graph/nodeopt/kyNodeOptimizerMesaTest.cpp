/*
 * Draws random scenes before and after optimizing and compares the pictures, the node counts and
 * the graphics calls. A scene maker builds a tree from a seed, so two makers with the same seed
 * give equal trees that share no objects: one is optimized, the other stays as the reference. The
 * fixture draws one tree at a time below its scene, first for the picture and then again with a
 * recorder that counts the draw and state calls of a single frame. The pictures are compared scene
 * by scene, the counts as sums over six seeds for each optimizer level.
 */
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNodeOptimizer.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTransform.h"

#include "kyGraphicsRecorder.h"
#include "select/kySelectMesaFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

template <class T> kyArray<T> meshArray(const std::vector<T>& items)
{
    kyArray<T> array(static_cast<unsigned int>(items.size()));
    for (size_t i = 0; i < items.size(); ++i)
        array[static_cast<unsigned int>(i)] = items[i];
    return array;
}

// Visits the children of a switch whether they are shown or not, and counts a shared node once for
// each path that leads to it.
unsigned int meshCountNodes(const kyNode* node)
{
    unsigned int count = 1;
    if (node->isGroupNode()) {
        const kyGroup* group = static_cast<const kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            count += meshCountNodes(group->getNode(i));
    }
    return count;
}

/// A random scene: nested groups, transforms of both determinant signs,
/// switches, shared and value-equal states, quads, triangles and fans.
class MeshSceneMaker
{
public:
    explicit MeshSceneMaker(unsigned int seed) : m_random(seed)
    {
        // Four values of state, each value held by two distinct objects.
        for (int i = 0; i < 8; ++i) {
            kyRefPointer<kyState> state(new kyState);
            // By index: 0 and 1 stay plain, 2 and 3 get the alpha function, 4 and 5 the polygon
            // offset mode, 6 and 7 both. Equal values in distinct objects give the optimizer
            // states to unify.
            if ((i / 2) % 2) {
                state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
                state->setAlphaFunc(0x204, 0.1f);
            }
            if (i / 4)
                state->setMode(KY_STATE_POLYGON_OFFSET, KY_STATE_OFF);
            m_states.push_back(state);
        }
    }

    kyGroup* make()
    {
        // Shape centres lie between -2 and 2 in z, and the nested transforms leave z alone, so the
        // scene ends up between -14 and -10. The root is returned without a reference; the caller
        // has to take one.
        kyTransform* root = new kyTransform("root");
        root->setTranslation(0, 0, -12);
        fill(root, 0);
        return root;
    }

private:
    // Each call advances the generator, so adding, removing or moving a call changes the scenes of
    // all seeds. Where several calls are arguments of one expression, the compiler picks their
    // order, but both trees of a pair come from the same code and stay equal.
    float uniform(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_random); }
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    // One time in four there is no state; otherwise it is one of the eight, so several nodes can
    // share one object.
    kyState* anyState() { return pick(4) == 0 ? nullptr : m_states[pick(8)].get(); }

    kyGeometry* shape()
    {
        const kyVec3 c(uniform(-6, 6), uniform(-6, 6), uniform(-2, 2));
        const float h = uniform(0.3f, 1.2f);
        kyGeometry* geometry = new kyGeometry;
        std::vector<kyVec3> coords;
        const int kind = pick(3);
        if (kind == 0) {
            geometry->setGeoPrimType(KY_PRIM_QUADS);
            // The corners run counterclockwise seen from +z, as they do in the two other kinds, so
            // a mirroring transform above is what turns a shape's winding round.
            coords.push_back(kyVec3(c.x - h, c.y - h, c.z));
            coords.push_back(kyVec3(c.x + h, c.y - h, c.z));
            coords.push_back(kyVec3(c.x + h, c.y + h, c.z));
            coords.push_back(kyVec3(c.x - h, c.y + h, c.z));
        } else if (kind == 1) {
            geometry->setGeoPrimType(KY_PRIM_TRIS);
            coords.push_back(kyVec3(c.x - h, c.y - h, c.z));
            coords.push_back(kyVec3(c.x + h, c.y - h, c.z));
            coords.push_back(kyVec3(c.x, c.y + h, c.z));
        } else {
            geometry->setGeoPrimType(KY_PRIM_TRI_FANS);
            coords.push_back(c);
            // Seven rim points, the last one back at the first to close the fan. With the centre
            // that makes 8 vertices, the length set below.
            for (int k = 0; k <= 6; ++k) {
                const float a = float(k) * 6.2831853f / 6.0f;
                coords.push_back(kyVec3(c.x + h * std::cos(a), c.y + h * std::sin(a), c.z));
            }
            geometry->setPrimLengthArray(meshArray(std::vector<unsigned int>{8u}));
        }
        geometry->setCoordinateArray(meshArray(coords));
        // No channel falls below 0.2, so a drawn shape stands out from black, which the count of
        // lit pixels relies on. The single colour covers the whole shape, and a merge that lost it
        // would show in the picture.
        const float r = uniform(0.2f, 1);
        const float g = uniform(0.2f, 1);
        const float b = uniform(0.2f, 1);
        geometry->setColorArray(meshArray(std::vector<kyVec4>{kyVec4(r, g, b, 1)}));
        geometry->setColorBind(KY_BIND_OVERALL);
        geometry->setState(anyState());
        return geometry;
    }

    void fill(kyGroup* parent, int depth)
    {
        // Two to five children. From depth 3 on just shapes are made, which ends the recursion;
        // above that a child is a shape in two cases of five and a group, transform or switch in
        // one each.
        const int children = 2 + pick(4);
        for (int i = 0; i < children; ++i) {
            const int kind = depth >= 3 ? 0 : pick(5);
            if (kind <= 1) {
                parent->addNode(shape());
                continue;
            }
            kyGroup* group = nullptr;
            if (kind == 2) {
                group = new kyGroup;
            } else if (kind == 3) {
                kyTransform* transform = new kyTransform;
                // A negative factor on x alone makes the determinant negative, which mirrors the
                // shapes below and reverses their winding.
                const float flip = pick(2) ? -1.0f : 1.0f;
                transform->setScale(flip * uniform(0.6f, 1.2f), uniform(0.6f, 1.2f), 1.0f);
                transform->translate(uniform(-1, 1), uniform(-1, 1), 0);
                group = transform;
            } else {
                kySwitch* choice = new kySwitch;
                // The value is 0 or 1, and fill() adds at least two children, so it selects a
                // child that exists.
                choice->setSwitchVal(static_cast<unsigned int>(pick(2)));
                group = choice;
            }
            group->setState(anyState());
            parent->addNode(group);
            fill(group, depth + 1);
        }
    }

    std::mt19937 m_random;
    std::vector<kyRefPointer<kyState>> m_states;
};

/// The counts the recording layer sees while one frame is drawn.
struct MeshCounts
{
    unsigned long long draws = 0;
    unsigned long long stateChanges = 0;
};

class kyNodeOptimizerMesa : public kySelectTest::MesaFixture
{
protected:
    kyNodeOptimizerMesa() : MesaFixture(96, 0) {}

    std::vector<unsigned char> picture(kyNode* node)
    {
        // The scene is emptied before and after, so that just this node is in the picture. The
        // caller must hold a reference, since removing the node here may otherwise release it.
        m_scene->removeAllNodes();
        m_scene->addNode(node);
        m_scene->updateNodeData(false);
        frame();
        frame();
        m_scene->removeAllNodes();
        return m_image;
    }

    MeshCounts counts(kyNode* node)
    {
        m_scene->removeAllNodes();
        m_scene->addNode(node);
        m_scene->updateNodeData(false);
        MeshCounts counted;
        // Display lists and buffers are made in a first frame, drawn after.
        frame();
        {
            // The recorder lives for this one frame, so the calls made while lists and buffers are
            // built do not count.
            kyTestSupport::GraphicsRecorder recorder;
            frame();
            for (const std::string& name : recorder.names()) {
                // A display list counts as one draw however many shapes it holds. The branches
                // exclude each other, so a call is counted once at most, and names that match
                // neither are ignored.
                if (name.find("Draw") != std::string::npos || name == "Begin" || name == "CallList")
                    ++counted.draws;
                else if (name == "Enable" || name == "Disable" || name == "AlphaFunc" || name == "BlendFunc" ||
                         name.find("Material") != std::string::npos || name == "PolygonOffset")
                    ++counted.stateChanges;
            }
        }
        m_scene->removeAllNodes();
        return counted;
    }
};

TEST_F(kyNodeOptimizerMesa, RandomScenesLookTheSameAfterOptimizingWithFewerNodesDrawsAndStateChanges)
{
    const kyNodeOptimizeLevel levels[] = {0, KY_NODE_OPTIMIZE_KEEP_NODES, KY_NODE_OPTIMIZE_INDEX_GEOMETRY,
                                          KY_NODE_OPTIMIZE_DISPLAY_LISTS, KY_NODE_OPTIMIZE_BUFFER_OBJECTS};
    for (const kyNodeOptimizeLevel level : levels) {
        // Summed over the scenes: single scenes may have nothing to merge.
        unsigned long long nodesBefore = 0, nodesAfter = 0, drawsBefore = 0, drawsAfter = 0;
        unsigned long long changesBefore = 0, changesAfter = 0;
        for (unsigned int seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " level " + std::to_string(level));
            // The same scene twice: one kept as it is, one optimized.
            kyRefPointer<kyNode> before(MeshSceneMaker(seed).make());
            kyRefPointer<kyNode> scene(MeshSceneMaker(seed).make());
            const std::vector<unsigned char> expected = picture(before.get());
            const MeshCounts plain = counts(before.get());
            kyNodeOptimizer optimizer;
            // The result may be another node than the one passed in, so both are held: scene keeps
            // the input alive during the call, after keeps what came out.
            kyRefPointer<kyNode> after(optimizer.optimize(scene.get(), level));
            ASSERT_NE(after.get(), nullptr);
            const std::vector<unsigned char> got = picture(after.get());
            ASSERT_EQ(got.size(), expected.size());
            size_t lit = 0;
            size_t differing = 0;
            // Four bytes per pixel, of which the fourth is not compared. A pixel differs when one
            // of its first three channels is off by more than 8, so a step from 100 to 108 still
            // passes and 109 does not.
            for (size_t p = 0; p < got.size(); p += 4) {
                bool differs = false;
                for (int c = 0; c < 3; ++c)
                    differs = differs || std::abs(int(got[p + c]) - int(expected[p + c])) > 8;
                differing += differs ? 1 : 0;
                lit += expected[p] + expected[p + 1] + expected[p + 2] > 0 ? 1 : 0;
            }
            // Two black pictures would match trivially, so the reference must show something. The
            // limit below is one percent of the pixels, rounded down.
            EXPECT_GT(lit, 0u);
            // Folded transforms round differently: a few edge pixels may move.
            EXPECT_LE(differing, got.size() / 4 / 100);

            const MeshCounts optimized = counts(after.get());
            // The counts are taken from the reference tree and the optimized one, not from scene,
            // which the optimizer may have changed or emptied.
            nodesBefore += meshCountNodes(before.get());
            nodesAfter += meshCountNodes(after.get());
            drawsBefore += plain.draws;
            drawsAfter += optimized.draws;
            changesBefore += plain.stateChanges;
            changesAfter += optimized.stateChanges;
        }
        SCOPED_TRACE("level " + std::to_string(level));
        // Regrouping by state may add a group or a state switch; keeping
        // the nodes keeps the draws.
        if (level & KY_NODE_OPTIMIZE_KEEP_NODES) {
            EXPECT_LE(drawsAfter, drawsBefore);
        } else {
            EXPECT_LT(nodesAfter, nodesBefore);
            EXPECT_LT(drawsAfter, drawsBefore);
            EXPECT_LT(changesAfter, changesBefore);
        }
    }
}

} // namespace
