/*
 * Checks how the render action sorts nodes into stages, draws them and puts the GL state back, by
 * comparing traces exactly. Two traces carry the results: the GL calls kept by the recorder, and a
 * journal to which nodes and event listeners append as they are reached. Some tests send a whole
 * frame through the camera, so culling and stage choice take part; others put nodes into a stage
 * by hand and run the stages directly. Both traces grow until cleared, so a test clears them
 * between steps it wants to tell apart. A few tests change engine-wide statics and have to restore
 * them, since later tests in the process read the same values.
 */
#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsRecorder.h"
#include "kyNode.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"
#include "kyNodeActionInterface.h"
#include "kyPerspCamera.h"
#include "kyRefIdStorage.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyStereoCamera.h"
#include "kyTestSupport.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace {

/// A node that draws itself for the render action's call-order tests: a
/// square of half size h around its sphere's centre in one colour, drawn in
/// immediate mode when a render traversal enters it (at once or from its
/// render stage), noting its name in a journal.
class ActionJournalNode : public kyNode
{
public:
    /// The stage the node's state chooses (kyState::useActionStage).
    static constexpr kyActionStage STATE_STAGE = -100;

    ActionJournalNode(const kyString& name, const kyVec3& center, float halfSize, kyActionStage stage = -1,
                 std::vector<std::string>* journal = nullptr)
        : kyNode(name), m_halfSize(halfSize), m_stage(stage), m_journal(journal)
    {
        // A corner of the square lies about 1.414 half sizes from the centre, so a radius of 1.5
        // half sizes encloses it: half size 0.5 gives corners at 0.707 inside a radius of 0.75.
        setBoundaryCenter(center);
        // The sphere around the square.
        setBoundaryRadius(halfSize * 1.5f);
        unResetBoundary();
        useRadius(true);
    }

    void setColor(float r, float g, float b, float a)
    {
        m_color[0] = r;
        m_color[1] = g;
        m_color[2] = b;
        m_color[3] = a;
    }

    // A fixed stage wins over whatever the context's state would choose; only the STATE_STAGE
    // marker hands the decision to kyState.
    kyActionStage useActionStage(kyTraverseAction*, kyContext* context) override
    {
        return m_stage == STATE_STAGE ? kyState::useActionStage(context) : m_stage;
    }

    // Runs once per draw, not once per frame: a stage with several passes enters the node again
    // for each pass, so the number of journal entries is also the number of passes. A null action
    // or another kind of traversal leaves neither an entry nor a GL call.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        if (!action || !action->isRenderTraverser())
            return;
        if (m_journal)
            m_journal->push_back(getName().getString());
        // Drawn during the traversal, the recorded state in force is sent
        // first (a recorded node finds it replayed by its stage).
        if (context->getCurrentRenderStage() < 0 && context->getStateAttributes().getSize())
            kyStateAttribute::activateIndex(context, kyStateAttribute::getCurrentStateAttributeIndex(context));
        const kyVec3& c = getBoundaryCenter();
        const float h = m_halfSize;
        // The corners run counterclockwise seen from +z, so the fixture's camera, looking down -z,
        // sees the front face. This one Begin per draw is what the tests later count as
        // "Begin(0x7)".
        kyGraphicsAbstractionLayer::imp_kyBegin(0x0007);
        kyGraphicsAbstractionLayer::imp_kyColor4f(m_color[0], m_color[1], m_color[2], m_color[3]);
        kyGraphicsAbstractionLayer::imp_kyNormal3f(0.0f, 0.0f, 1.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x - h, c.y - h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x + h, c.y - h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x + h, c.y + h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x - h, c.y + h, c.z);
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }

private:
    float m_halfSize;
    kyActionStage m_stage;
    // Not owned, and null for a node whose draws are checked through the recorder only. The vector
    // has to outlive every draw of the node.
    std::vector<std::string>* m_journal;
    float m_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};


/// A frame's context with a perspective camera at the origin (looking down
/// -z, 90 degrees wide), on the recording layer.
class kyRenderActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_camera->setPosition(0, 0, 0);
        // With 90 degrees both ways the view reaches as far sideways as it does forwards: at z =
        // -5 it spans x from -5 to 5, so nodes placed at x = 0 or 1 there are not culled.
        m_camera->setHorizontalFOV(90.0f);
        m_camera->setVerticalFOV(90.0f);
        m_camera->setScene(m_scene.get());
    }

    /// A whole frame of the scene through the camera (the camera renders the
    /// scene with the render action).
    void frame() { m_camera->render(m_context.get(), 100, 100, 100, &m_action); }

    // Wires the node to m_drawn, so nodes added here share one journal in drawing order. The
    // returned pointer carries no reference of its own and is good only while the scene keeps the
    // node.
    ActionJournalNode* add(const char* name, const kyVec3& center, kyActionStage stage)
    {
        auto* node = new ActionJournalNode(name, center, 0.5f, stage, &m_drawn);
        m_scene->addNode(node);
        return node;
    }

    /// The calls made so far of the kinds a stage's set-up makes, and a draw
    /// as "Begin(0x7)".
    std::vector<std::string> setUpCalls()
    {
        // Matching uses the name before the bracket, so "BlendFunc(0x302,0x303)" is kept through
        // "BlendFunc", while colours, vertices and buffer bindings drop out. A new kind of set-up
        // call stays invisible to the exact comparisons until it is listed here.
        static const std::set<std::string> kinds = {"DepthMask", "Enable",    "Disable", "ColorMask",
                                                    "DepthFunc", "AlphaFunc", "BlendFunc", "Begin", "CullFace"};
        std::vector<std::string> picked;
        for (const std::string& call : m_recorder.calls())
            if (kinds.count(call.substr(0, call.find('('))))
                picked.push_back(call);
        // Clearing makes each call answer only what was sent since the previous one, which lets a
        // test look at two renderings in turn.
        m_recorder.clear();
        return picked;
    }

    // Members are built from top to bottom and destroyed in reverse, so the recorder is there
    // before the context, scene and camera are made and outlasts them. Keep it first.
    kyTestSupport::GraphicsRecorder m_recorder;
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<kyScene> m_scene{new kyScene};
    kyRefPointer<kyPerspCamera> m_camera{new kyPerspCamera};
    kyRenderAction m_action;
    std::vector<std::string> m_drawn;
};

TEST_F(kyRenderActionTest, AllImmediateSceneExecutesNoStage)
{
    add("a", kyVec3(0, 0, -5), KY_ACTION_STAGE_IMMEDIATE);
    add("b", kyVec3(1, 0, -5), KY_ACTION_STAGE_IMMEDIATE);
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"a", "b"}));
    // The frame's own calls are dropped, so the empty list speaks only for the explicit run below.
    // A current stage of -1 means that no stage has run; the journal node relies on this sign to
    // tell a draw during traversal from a staged one.
    m_recorder.clear();
    m_action.executeRenderStages(m_context.get());
    EXPECT_TRUE(m_recorder.calls().empty());
    EXPECT_EQ(m_context->getCurrentRenderStage(), -1);
}

// The keys are squared distances with a cap: 10 and 20 units give 100 and 400, so the farther node
// goes first. With a sort distance of 5 both are capped at 25 and the tie falls back to recording
// order.
TEST_F(kyRenderActionTest, TransparentNodesDrawFarthestFirstUpToTheSortDistance)
{
    add("near", kyVec3(0, 0, -10), KY_ACTION_STAGE_TRANSPARENT);
    add("far", kyVec3(0, 0, -20), KY_ACTION_STAGE_TRANSPARENT);
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"far", "near"}));
    EXPECT_EQ(m_context->getCurrentRenderStage(), KY_ACTION_STAGE_TRANSPARENT);

    // Both keys become 25: recording order.
    m_context->setMaxTransparencySortDistance(5.0f);
    // The journal still holds the first frame's names; without clearing, the comparison would see
    // four entries.
    m_drawn.clear();
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"near", "far"}));
}

TEST_F(kyRenderActionTest, StageKeysOrderEachStage)
{
    // Front to back draws the nearest first, overlay and sky box the
    // farthest; equal keys (plain stages) keep recording order.
    add("n1", kyVec3(0, 0, -3), KY_ACTION_STAGE_FRONT_TO_BACK);
    add("f1", kyVec3(0, 0, -30), KY_ACTION_STAGE_FRONT_TO_BACK);
    add("n20", kyVec3(0, 0, -3), KY_ACTION_STAGE_OVERLAY);
    add("f20", kyVec3(0, 0, -30), KY_ACTION_STAGE_OVERLAY);
    // The distances 30, 3 and 9 are in neither rising nor falling order, so any distance sort
    // would show: nearest first would give p2, p3, p1 and farthest first p1, p3, p2.
    add("p1", kyVec3(0, 0, -30), KY_ACTION_STAGE_PLAIN_7);
    add("p2", kyVec3(0, 0, -3), KY_ACTION_STAGE_PLAIN_7);
    add("p3", kyVec3(0, 0, -9), KY_ACTION_STAGE_PLAIN_7);
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"n1", "f1", "p1", "p2", "p3", "f20", "n20"}));
}

TEST_F(kyRenderActionTest, ForceIncludedNodeIsRecordedThoughCulled)
{
    // The scene's sphere reaches from the front node to those behind the
    // eye, so the scene is entered.
    add("front", kyVec3(0, 0, -5), KY_ACTION_STAGE_IMMEDIATE);
    // This node and the next share place, size and stage and differ only in the force flag, so the
    // flag alone accounts for "kept" being drawn and "behind" not.
    add("behind", kyVec3(0, 0, 20), KY_ACTION_STAGE_DEFAULT);
    ActionJournalNode* kept = add("kept", kyVec3(0, 0, 20), KY_ACTION_STAGE_DEFAULT);
    kept->setForceLocalIncludeBoundary(true);
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"front", "kept"}));
}

TEST_F(kyRenderActionTest, QueuedNamesAreDeletedTenPerFrame)
{
    // 25 texture names and one buffer name drain over four resets: 10 textures and the buffer,
    // then 10 textures, then the last 5, then nothing. The fourth round shows that empty queues
    // send no delete call.
    for (unsigned int name = 1; name <= 25; ++name)
        m_context->getTextureStorage()->addID(name);
    m_context->getBufferStorage()->addID(7);
    std::vector<std::string> deletes;
    for (int frame = 0; frame < 4; ++frame) {
        m_recorder.clear();
        m_action.reset(m_context.get(), true);
        // Cutting at the first comma keeps the kind and the count, as in "DeleteTextures(10", and
        // leaves the rest of the arguments out of the comparison.
        for (const std::string& call : m_recorder.calls())
            if (call.rfind("Delete", 0) == 0)
                deletes.push_back(call.substr(0, call.find(',')));
    }
    EXPECT_EQ(deletes, (std::vector<std::string>{"DeleteTextures(10", "DeleteBuffers(1", "DeleteTextures(10",
                                                 "DeleteTextures(5"}));
    EXPECT_TRUE(m_context->getTextureStorage()->isEmpty());
}

TEST_F(kyRenderActionTest, BufferBindingsGoBackToZero)
{
    m_context->setBoundArrayBuffer(3);
    // With false the context's noted binding of 3 survives; with true it goes to 0 and the
    // matching BindBuffer is the first call sent, ahead of anything else the reset does.
    m_action.reset(m_context.get(), false);
    EXPECT_EQ(m_context->getBoundArrayBuffer(), 3u);
    m_recorder.clear();
    m_action.reset(m_context.get(), true);
    EXPECT_EQ(m_context->getBoundArrayBuffer(), 0u);
    EXPECT_EQ(m_recorder.calls()[0], "BindBuffer(0x8892,0x0)");
}

TEST_F(kyRenderActionTest, HalfAlphaStageAdvancesTheFrameCounterByThree)
{
    // This stage draws its nodes in three passes and each pass counts as a frame step. The counter
    // is read after the first frame, so the difference covers the second frame alone, while the
    // journal holds both: 2 frames of 3 passes make 6 entries.
    add("half", kyVec3(0, 0, -5), KY_ACTION_STAGE_HALF_ALPHA);
    frame();
    const unsigned int before = m_context->getFrameCounter();
    frame();
    EXPECT_EQ(m_context->getFrameCounter(), before + 3);
    EXPECT_EQ(m_drawn.size(), 6u);
}

TEST_F(kyRenderActionTest, CompiledStagesConvertOnceAndHoldTheirNodes)
{
    kyDynamicArray<kyMatrix4>& matrices = m_context->getTransforms().m_matrices;
    matrices.setSize(2);
    matrices[1][12] = 1.0f;
    kyMatrix4 shift;
    shift[13] = 2.0f;
    // The second call must change nothing: if the shift were applied again, matrices[1][13] would
    // be 4 instead of 2. Elements 12 and 13 are the x and y translation, so the x of 1 set above
    // has to survive the shift in y.
    kyRenderAction::convertToCompiledStages(shift, m_context.get());
    kyRenderAction::convertToCompiledStages(shift, m_context.get());
    EXPECT_EQ(matrices[1][12], 1.0f);
    EXPECT_EQ(matrices[1][13], 2.0f);
    EXPECT_EQ(matrices[0][13], 2.0f);
    EXPECT_EQ(matrices.getCapacity(), 2u);

    // The test's own pointer accounts for one reference. The compiled stages add exactly one while
    // they hold the node and give it back on release, hence 2 and then 1.
    kyRefPointer<kyNode> node(new ActionJournalNode("held", kyVec3(), 1.0f, 3));
    m_action.addNodeToRenderStage(m_context.get(), node.get(), KY_ACTION_STAGE_DEFAULT);
    kyRenderAction::addReferenceToCompiledStages(m_context.get());
    EXPECT_EQ(node->getRef(), 2u);
    kyRenderAction::releaseReferenceToCompiledStages(m_context.get());
    EXPECT_EQ(node->getRef(), 1u);
}

/// n triangles at x = first, first + 1, ... (one vertex each, in order).
kyRefPointer<kyGeometry> expandTris(unsigned int n, float first)
{
    kyRefPointer<kyGeometry> geometry = new kyGeometry();
    kyArray<kyVec3> coordinates(3 * n);
    // No two vertices are alike, so a merge that swaps or drops some would show: expandTris(2, 10)
    // runs from (10, 0, 1) to (15, 2.5, 1).
    for (unsigned int i = 0; i < 3 * n; ++i)
        coordinates[i] = kyVec3(first + i, 0.5f * i, 1.0f);
    geometry->setCoordinateArray(coordinates);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    return geometry;
}

// make_mat4 reads sixteen floats column by column, the same layout as kyMatrix4 with its
// translation in elements 12 to 14, so nothing is transposed.
glm::mat4 expandGlm(const kyMatrix4& m)
{
    return glm::make_mat4(m.data());
}

TEST_F(kyRenderActionTest, ExpandMatrixGeometryMergesRunsOfOneState)
{
    kyDynamicArray<kyMatrix4>& matrices = m_context->getTransforms().m_matrices;
    matrices.setSize(4);
    // Each matrix differs in kind: 0 moves by (1, -2, 0), 1 doubles x and moves z by 5, 2 turns a
    // quarter around z, and 3 sets w to 2. The last one gives right results only if the merge
    // divides by w.
    matrices[0][12] = 1.0f;
    matrices[0][13] = -2.0f;
    matrices[1][0] = 2.0f;
    matrices[1][14] = 5.0f;
    matrices[2][1] = 1.0f;
    matrices[2][4] = -1.0f;
    matrices[2][5] = 0.0f;
    matrices[3][15] = 2.0f;
    kyRefPointer<kyGeometry> first = expandTris(1, 0), second = expandTris(2, 10), third = expandTris(1, 20);
    for (kyGeometry* geometry : {first.get(), second.get(), third.get()})
        m_action.addNodeToRenderStage(m_context.get(), geometry, KY_ACTION_STAGE_DEFAULT);
    kyRenderStageList& list = m_context->getRenderStage(KY_ACTION_STAGE_DEFAULT);
    unsigned int n = 0;
    list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        // Records get matrices 1, 2 and 3, leaving matrix 0 as the base that merged records refer
        // to afterwards.
        record.m_transformIndex = ++n;
        // The third under another light set: it starts a run of its own.
        if (n == 3)
            record.m_lightStateIndex += 1;
    });
    // The stages hold their nodes from here on, before expansion swaps them for merged ones. The
    // release at the end of the test pairs with this call, after which each original is back at
    // one reference.
    kyRenderAction::addReferenceToCompiledStages(m_context.get());

    // Singular matrix 0: nothing changes.
    const kyMatrix4 kept = matrices[0];
    // Expansion takes vertices through the inverse of matrix 0, and a matrix of zeros has none.
    // The saved translation goes back in before the second attempt.
    matrices[0] = kyMatrix4(std::array<float, 16>{}.data());
    kyRenderAction::expandMatrixGeometry(m_context.get());
    std::vector<kyNode*> nodes;
    list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        // Pushing first makes nodes.size() run 1, 2, 3, which are the transform indices handed out
        // above.
        nodes.push_back(record.m_node);
        EXPECT_EQ(record.m_transformIndex, nodes.size());
    });
    EXPECT_EQ(nodes, (std::vector<kyNode*>{first.get(), second.get(), third.get()}));

    matrices[0] = kept;
    kyRenderAction::expandMatrixGeometry(m_context.get());
    // Three records become two: the first two share a state and merge, which removes one record,
    // while the third stays a run of its own. Even that single geometry is replaced by a new one,
    // because its vertices move into the space of matrix 0.
    EXPECT_EQ(list.getSize(), 2u);
    EXPECT_EQ(list.getRemovedCount(), 1u);
    std::vector<kyGeometry*> merged;
    list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        EXPECT_EQ(record.m_transformIndex, 0u);
        merged.push_back(static_cast<kyGeometry*>(record.m_node));
    });
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_NE(merged[0], first.get());
    EXPECT_NE(merged[1], third.get());

    // The merged vertices are the originals taken through their matrices
    // relative to matrix 0.
    const glm::mat4 base = glm::inverse(expandGlm(matrices[0]));
    const auto expectThrough = [&](const kyGeometry& result, unsigned int from, const kyGeometry& original,
                                   unsigned int matrix) {
        // Worked for vertex 1 of the first geometry, (1, 0.5, 1): matrix 1 takes it to (2, 0.5,
        // 6), and undoing matrix 0 gives (1, 2.5, 6). For the third geometry's (20, 0, 1), w is 2
        // and the division yields (9, 2, 0.5).
        const glm::mat4 m = base * expandGlm(matrices[matrix]);
        for (unsigned int i = 0; i < original.getCoordinateArray().getSize(); ++i) {
            const kyVec3& p = original.getCoordinateArray().get(i);
            const glm::vec4 q = m * glm::vec4(p.x, p.y, p.z, 1.0f);
            const kyVec3& got = result.getCoordinateArray().get(from + i);
            EXPECT_NEAR(got.x, q.x / q.w, 1e-5f);
            EXPECT_NEAR(got.y, q.y / q.w, 1e-5f);
            EXPECT_NEAR(got.z, q.z / q.w, 1e-5f);
        }
    };
    // The merged run keeps recording order: 3 vertices of the first geometry, then 6 of the
    // second, which therefore starts at offset 3.
    ASSERT_EQ(merged[0]->getCoordinateArray().getSize(), 9u);
    expectThrough(*merged[0], 0, *first, 1);
    expectThrough(*merged[0], 3, *second, 2);
    ASSERT_EQ(merged[1]->getCoordinateArray().getSize(), 3u);
    expectThrough(*merged[1], 0, *third, 3);
    // The originals are untouched and hold only the test's references again.
    EXPECT_EQ(first->getCoordinateArray().get(1), kyVec3(1, 0.5f, 1));

    kyRenderAction::releaseReferenceToCompiledStages(m_context.get());
    for (kyGeometry* geometry : {first.get(), second.get(), third.get()})
        EXPECT_EQ(geometry->getRef(), 1u);
}

/// Writes the stage events into a journal.
class StageEventLog : public kyNodeActionInterface
{
public:
    explicit StageEventLog(std::vector<std::string>& journal) : m_journal(journal) {}
    void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider*, kyTraverseAction*, void*) override
    {
        // The range test relies on the three stage events being consecutive; the expected strings
        // below fix them at 4, 5 and 6, so renumbering the enumeration changes both places.
        if (event >= KY_NODE_ACTION_PRE_STAGE_STATE && event <= KY_NODE_ACTION_POST_STAGE_RENDER)
            m_journal.push_back("event " + std::to_string(event));
    }

private:
    std::vector<std::string>& m_journal;
};

TEST_F(kyRenderActionTest, StageEventsSurroundARecordedDraw)
{
    ActionJournalNode* node = add("staged", kyVec3(0, 0, -5), KY_ACTION_STAGE_DEFAULT);
    // The log writes into the same vector as the nodes, which is what puts events and draws into
    // one comparable order. It is registered once per event, and the node's own entry has to fall
    // between 5 and 6.
    kyRefPointer<StageEventLog> log(new StageEventLog(m_drawn));
    for (kyNodeActionEvent event :
         {KY_NODE_ACTION_PRE_STAGE_STATE, KY_NODE_ACTION_PRE_STAGE_RENDER, KY_NODE_ACTION_POST_STAGE_RENDER})
        node->addActionInterface(log.get(), event, nullptr);
    frame();
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"event 4", "event 5", "staged", "event 6"}));
}

TEST_F(kyRenderActionTest, SeparatedStateDrawsBackThenFrontFaces)
{
    kyRefPointer<kyNode> node(new ActionJournalNode("two-sided", kyVec3(), 1.0f, 3, &m_drawn));
    m_action.addNodeToRenderStage(m_context.get(), node.get(), KY_ACTION_STAGE_PLAIN_2);
    // Making the node's recorded state the active one keeps its replay from sending calls, so the
    // separation flag and cull mode set by hand stay in force for the draw.
    m_context->setActiveStateIndex(m_context->getStateIndex());
    m_context->setActiveSeparation(1);
    m_context->setCullFaceMode(0);
    m_recorder.clear();
    m_action.renderStage(m_context.get(), KY_ACTION_STAGE_PLAIN_2);
    EXPECT_EQ(setUpCalls(), (std::vector<std::string>{"Enable(0xb44)", "CullFace(0x404)", "Begin(0x7)",
                                                      "CullFace(0x405)", "Begin(0x7)", "Disable(0xb44)"}));
    // With culling off before, the stage enables it, culls front faces (0x404), then back faces
    // (0x405), and disables it again. With back-face culling already on it must end by setting
    // that mode: without this restore the last call would be the second Begin.
    m_context->setCullFaceMode(0x405);
    m_action.renderStage(m_context.get(), KY_ACTION_STAGE_PLAIN_2);
    EXPECT_EQ(setUpCalls().back(), "CullFace(0x405)");
}

struct StageSetUpCase : kyTestSupport::NamedRow
{
    // The calls a stage makes of its own, in exact order. The closing restore common to all rows
    // is left out here and appended by the test.
    kyActionStage stage;
    std::vector<std::string> calls;
};

const char* const kMask = "ColorMask(0x1,0x1,0x1,0x1)";
const char* const kFunc = "DepthFunc(0x203)";
const char* const kDraw = "Begin(0x7)";
const char* const kBlendOn = "Enable(0xbe2)";
const char* const kBlendFunc = "BlendFunc(0x302,0x303)";
const char* const kAlphaOn = "Enable(0xbc0)";

// Each kDraw closes a pass, so their number is the pass count. AlphaFourPass, for one, draws alpha
// equal to 1 with depth writes, then alpha below 1 without, then alpha above 0.05 into depth only
// with colours masked off, and last alpha below 1 again in colour. Calls are compared in sequence,
// so even a harmless reordering in a stage needs its row changed.
const StageSetUpCase kStageSetUpCases[] = {
    {{"Standard"}, KY_ACTION_STAGE_PLAIN_2, {kFunc, kMask, kDraw}},
    {{"SkyBox"}, KY_ACTION_STAGE_SKY_BOX, {"DepthMask(0x0)", "Disable(0xb71)", kMask, kFunc, kDraw}},
    {{"Overlay"}, KY_ACTION_STAGE_OVERLAY, {"DepthMask(0x0)", "Disable(0xb71)", kMask, kFunc, kDraw}},
    {{"TransparentNoDepthWrite"},
     KY_ACTION_STAGE_TRANSPARENT_NO_DEPTH_WRITE,
     {"Disable(0xbc0)", "DepthMask(0x0)", kMask, kFunc, kDraw}},
    {{"AlphaFourPass"},
     KY_ACTION_STAGE_ALPHA_FOUR_PASS,
     {"DepthMask(0x1)", "AlphaFunc(0x202,1)", kBlendOn, kBlendFunc, kAlphaOn, kFunc, kMask, kDraw,
      "DepthMask(0x0)", "AlphaFunc(0x201,1)", kBlendOn, kBlendFunc, kAlphaOn, kDraw,
      "DepthMask(0x1)", "AlphaFunc(0x204,0.05)", kBlendOn, kBlendFunc, kAlphaOn, "ColorMask(0x0,0x0,0x0,0x0)", kDraw,
      "DepthMask(0x0)", "AlphaFunc(0x201,1)", kBlendOn, kBlendFunc, kAlphaOn, kMask, kDraw,
      kFunc, "Disable(0xbe2)", "Disable(0xbc0)"}},
    {{"AlphaTwoPass"},
     KY_ACTION_STAGE_ALPHA_TWO_PASS,
     {"DepthMask(0x1)", kBlendOn, kBlendFunc, kAlphaOn, "AlphaFunc(0x204,0.95)", kFunc, kMask, kDraw,
      "DepthMask(0x0)", kBlendOn, kBlendFunc, kAlphaOn, "AlphaFunc(0x203,0.95)", kDraw,
      "Disable(0xbe2)", "Disable(0xbc0)"}},
    {{"HalfAlpha"},
     KY_ACTION_STAGE_HALF_ALPHA,
     {"DepthMask(0x0)", kBlendOn, kBlendFunc, kAlphaOn, "AlphaFunc(0x204,0)", kFunc, kMask, kDraw,
      "DepthMask(0x1)", "AlphaFunc(0x204,0.5)", kDraw, "DepthMask(0x0)", "AlphaFunc(0x203,0.5)", kDraw}},
    {{"SkyLayer"}, KY_ACTION_STAGE_SKY_LAYER, {"DepthMask(0x0)", kMask, kFunc, kDraw}},
    {{"DepthClamp"}, KY_ACTION_STAGE_DEPTH_CLAMP, {"Enable(0x864f)", kFunc, kMask, kDraw, "Disable(0x864f)"}},
    {{"Transparent"}, KY_ACTION_STAGE_TRANSPARENT, {kMask, kFunc, kDraw}},
};

class kyRenderActionStageSetUp : public kyRenderActionTest,
                                 public ::testing::WithParamInterface<StageSetUpCase>
{
};

TEST_P(kyRenderActionStageSetUp, SetUpPassesAndRestore)
{
    const StageSetUpCase& row = GetParam();
    // A static shared by the whole process, so it is put back right after the stages run. The
    // DepthClamp row expects its Enable and Disable only with this set to 1.
    const unsigned char savedClamp = kyGraphicsEngine::s_depth_clamp;
    kyGraphicsEngine::s_depth_clamp = 1;
    kyRefPointer<kyNode> node(new ActionJournalNode("staged", kyVec3(), 1.0f, row.stage));
    m_action.addNodeToRenderStage(m_context.get(), node.get(), row.stage);
    // The recorded state is the one in force: its replay sends nothing.
    m_context->setActiveStateIndex(m_context->getStateIndex());
    m_context->setDepthMaskEnabled(1);
    m_context->setDepthTestEnabled(1);
    m_recorder.clear();
    m_action.executeRenderStages(m_context.get());
    kyGraphicsEngine::s_depth_clamp = savedClamp;

    // The plain row, for example, expects DepthFunc, ColorMask and Begin of its own, followed by
    // the four restoring calls. These come once after the stage, whatever the stage changed.
    std::vector<std::string> expected = row.calls;
    for (const char* restore : {kMask, "DepthMask(0x1)", kFunc, "Enable(0xb71)"})
        expected.push_back(restore);
    EXPECT_EQ(setUpCalls(), expected);
    EXPECT_EQ(m_context->getCurrentRenderStage(), row.stage);
    EXPECT_EQ(m_context->getDepthMaskEnabled(), 1);
    EXPECT_EQ(m_context->getDepthTestEnabled(), 1);
}

INSTANTIATE_TEST_SUITE_P(kyRenderAction, kyRenderActionStageSetUp, ::testing::ValuesIn(kStageSetUpCases),
                         kyTestSupport::RowName());

TEST_F(kyRenderActionTest, DepthClampStaysOffUnderAnInfiniteFarPlane)
{
    const unsigned char savedClamp = kyGraphicsEngine::s_depth_clamp;
    kyGraphicsEngine::s_depth_clamp = 1;
    kyRefPointer<kyNode> node(new ActionJournalNode("clamped", kyVec3(), 1.0f, 17));
    m_action.addNodeToRenderStage(m_context.get(), node.get(), KY_ACTION_STAGE_DEPTH_CLAMP);
    // The one difference from the DepthClamp row, which does expect the token 0x864f. The loop
    // below looks at Enable and Disable alike, so neither may mention it.
    m_context->setInfiniteFarPlane(1);
    m_recorder.clear();
    m_action.executeRenderStages(m_context.get());
    kyGraphicsEngine::s_depth_clamp = savedClamp;
    for (const std::string& call : setUpCalls())
        EXPECT_EQ(call.find("0x864f"), std::string::npos) << call;
}

TEST_F(kyRenderActionTest, DefaultStageAlternatesItsDirection)
{
    kyRefPointer<kyNode> first(new ActionJournalNode("first", kyVec3(), 1.0f, 3, &m_drawn));
    kyRefPointer<kyNode> second(new ActionJournalNode("second", kyVec3(), 1.0f, 3, &m_drawn));
    // Keys come from the texture and material in force: set two materials
    // apart by hand.
    m_context->setCurrentStateMaterial(reinterpret_cast<kyMaterial*>(0x100));
    // The material addresses point at no object and serve only to give the two records different
    // keys, so they must not be dereferenced. The pointer goes back to null before any stage runs.
    m_action.addNodeToRenderStage(m_context.get(), first.get(), KY_ACTION_STAGE_DEFAULT);
    m_context->setCurrentStateMaterial(reinterpret_cast<kyMaterial*>(0x200));
    m_action.addNodeToRenderStage(m_context.get(), second.get(), KY_ACTION_STAGE_DEFAULT);
    m_context->setCurrentStateMaterial(nullptr);
    // Pins the starting direction. The first run draws second before first and leaves the parity
    // flipped, so the next run over the same records goes the other way.
    m_context->setPassParity(0);
    m_action.executeRenderStages(m_context.get());
    m_action.executeRenderStages(m_context.get());
    EXPECT_EQ(m_drawn, (std::vector<std::string>{"second", "first", "first", "second"}));
}

TEST_F(kyRenderActionTest, TexturePassesDrawOncePerUnitBlendingTheFirst)
{
    const unsigned int savedUnits = kyGraphicsEngine::s_numberOfTextureUnits;
    // Two units make two passes over the one node. The count is a process-wide static, so it is
    // restored before the checks.
    kyGraphicsEngine::s_numberOfTextureUnits = 2;
    kyRefPointer<kyNode> node(new ActionJournalNode("passes", kyVec3(), 1.0f, 5, &m_drawn));
    m_action.addNodeToRenderStage(m_context.get(), node.get(), KY_ACTION_STAGE_TEXTURE_PASSES);
    m_recorder.clear();
    m_action.renderStage(m_context.get(), KY_ACTION_STAGE_TEXTURE_PASSES);
    kyGraphicsEngine::s_numberOfTextureUnits = savedUnits;
    EXPECT_EQ(m_drawn.size(), 2u);
    std::vector<std::string> blend;
    // Keeps only the blend switches and the draws, so the comparison shows which draw runs with
    // blending: on for the first, off for the second.
    for (const std::string& call : setUpCalls())
        if (call.find("0xbe2") != std::string::npos || call == "Begin(0x7)")
            blend.push_back(call);
    EXPECT_EQ(blend, (std::vector<std::string>{"Enable(0xbe2)", "Begin(0x7)", "Disable(0xbe2)", "Begin(0x7)"}));
    EXPECT_EQ(m_context->getTexturePassUnit(), 0u);
    EXPECT_EQ(m_context->getActiveStateIndex(), -2);
}

TEST_F(kyRenderActionTest, RenderGroupTraversesEachChildWithItsSelectionValue)
{
    /// Notes the selection path value each child is drawn with.
    class PathNode : public kyNode
    {
    public:
        explicit PathNode(std::vector<double>& values) : m_values(values)
        {
            // A sphere of radius 1 five units ahead lies well inside the 90 degree view, so no
            // child is culled and each notes one value.
            setBoundaryCenter(kyVec3(0, 0, -5));
            setBoundaryRadius(1.0f);
            unResetBoundary();
        }
        void preTraverseAction(kyTraverseAction*, kyContext* context) override
        {
            m_values.push_back(context->getSelectionPathValue());
        }
        std::vector<double>& m_values;
    };
    std::vector<double> values;
    kyRefPointer<kyGroup> group(new kyGroup);
    for (int i = 0; i < 4; ++i)
        group->addNode(new PathNode(values));
    // A frame without a scene prepares the context's camera state while drawing nothing. The group
    // is then rendered directly, so the noted values come from renderGroup alone.
    m_camera->setScene(nullptr);
    frame();
    m_context->resetTraversalIndex(&m_action);
    m_action.renderGroup(group.get(), m_context.get(), true);
    // Four children give a step of 1/4, and child i gets i times that step. Quarters are exact in
    // binary, so comparing doubles for equality holds.
    EXPECT_EQ(values, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
    EXPECT_EQ(m_context->getSelectionPathStep(), 0.25);
}

TEST_F(kyRenderActionTest, StereoBuffersTakeTheLeftThenRightBackBuffer)
{
    kyRefPointer<kyStereoCamera> stereo(new kyStereoCamera);
    stereo->setScene(m_scene.get());
    m_context->setStereoBuffers(1);
    // The viewport kyRenderBase::render sets before the camera's frame.
    m_context->setViewport(0, 0, 100, 100);
    // Drops the Viewport call made just above, so the trace starts with the stereo frame.
    m_recorder.clear();
    stereo->render(m_context.get(), 100, 100, 100, &m_action);
    std::vector<std::string> buffers;
    for (const std::string& call : m_recorder.calls())
        if (call.rfind("DrawBuffer", 0) == 0)
            buffers.push_back(call);
    // The left back buffer (0x402) is chosen for the first eye, the right one (0x403) for the
    // second, and the plain back buffer (0x405) at the end, so later drawing does not stay on one
    // eye.
    EXPECT_EQ(buffers, (std::vector<std::string>{"DrawBuffer(0x402)", "DrawBuffer(0x403)", "DrawBuffer(0x405)"}));
    // With dual desktop the back buffers are not switched.
    stereo->setUseDualDesktop(true);
    m_recorder.clear();
    stereo->render(m_context.get(), 100, 100, 100, &m_action);
    buffers.clear();
    for (const std::string& call : m_recorder.calls())
        if (call.rfind("DrawBuffer", 0) == 0 || call.rfind("Viewport", 0) == 0)
            buffers.push_back(call);
    // The 100 wide viewport is split into halves of 50 starting at x = 0 and x = 50, one per eye.
    // Only the closing return to 0x405 remains of the buffer calls.
    EXPECT_EQ(buffers, (std::vector<std::string>{"Viewport(0,0,50,100)", "Viewport(50,0,50,100)", "DrawBuffer(0x405)"}));
}

} // namespace
