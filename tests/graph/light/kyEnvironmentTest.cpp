/*
 * Runs scene graphs through a render traversal and checks which lights, clip planes and fog an
 * environment puts in force below it, and what is sent to the graphics library when a recorded
 * state is activated. Probe leaves copy the context's current state into a list as the traversal
 * reaches them, and the tests then use the indices in that list to replay states. A call recorder
 * stands in for the library, so expectations are lists of call strings. The later tests cover
 * transfer to a second context, cloning, streaming, and two threads walking one shared graph.
 */
#include "kyEnvironment.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyGroup.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyTransform.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include "kyLightTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// One slot of a light or clip state: the object and its transform index.
typedef std::vector<std::pair<const void*, unsigned int>> EnvironmentSlots;

// Flattens the state in slot order, so that a single EXPECT_EQ on two lists compares the count,
// the order, the identity of the lights and their transform indices together.
EnvironmentSlots environmentSlots(const kyLightState& state)
{
    EnvironmentSlots slots;
    for (unsigned int i = 0; i < state.getNumberOfLights(); ++i)
        slots.emplace_back(state.getLight(i), state.getSlotTransformIndex(i));
    return slots;
}

EnvironmentSlots environmentSlots(const kyClipState& state)
{
    EnvironmentSlots slots;
    for (unsigned int i = 0; i < state.getNumberOfClipPlanes(); ++i)
        slots.emplace_back(state.getClipPlane(i), state.getSlotTransformIndex(i));
    return slots;
}

/// What a leaf found in the context when the traversal reached it.
struct EnvironmentSeen
{
    int light = -1;
    int clip = -1;
    int fog = -1;
    unsigned int transformIndex = 0;
    EnvironmentSlots lights;
    EnvironmentSlots clips;
    unsigned char useFog = 0;
};

// Copies the context's state at its place in the graph. The copy is needed because m_current goes
// on changing as the traversal leaves the environments around the probe. One entry is appended per
// visit, so the entries stand in traversal order, and the vector passed in must outlive the probe.
class EnvironmentProbe : public kyNode
{
public:
    explicit EnvironmentProbe(std::vector<EnvironmentSeen>& seen) : m_seen(seen) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        EnvironmentSeen s;
        s.light = context->getLightStateIndex();
        s.clip = context->getClipStateIndex();
        s.fog = context->getFogStateIndex();
        s.transformIndex = static_cast<unsigned int>(context->getTransformIndex());
        s.lights = environmentSlots(context->getLights().m_current);
        s.clips = environmentSlots(context->getClips().m_current);
        s.useFog = context->getFog().m_current.m_useFog;
        m_seen.push_back(s);
    }

private:
    std::vector<EnvironmentSeen>& m_seen;
};

class kyEnvironmentTraversal : public ::testing::Test
{
protected:
    kyEnvironmentTraversal()
    {
        // 32 is ample: the largest user, the nested test, makes ten lights and eight planes. A
        // test that made more than 32 of either would let the vector grow, and the addresses it
        // compares against would no longer be those in the environments.
        m_lights.reserve(32);
        m_planes.reserve(32);
        kyTestSupport::useLitGlobalState(m_context.get());
    }
    /// Reset and one render traversal from root; the stacks are empty after it.
    void traverse(kyNode* root)
    {
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(root, m_context.get());
        // A state left on a stack would mean that an environment was entered without being left
        // again, so each traversal made through this helper checks the balance of all three
        // stacks.
        EXPECT_TRUE(m_context->getLights().m_stack.isEmpty());
        EXPECT_TRUE(m_context->getClips().m_stack.isEmpty());
        EXPECT_TRUE(m_context->getFog().m_stack.isEmpty());
    }
    EnvironmentProbe* probe() { return new EnvironmentProbe(m_seen); }
    /// An environment with count new lights and planes.
    kyEnvironment* environment(unsigned int lights, unsigned int planes)
    {
        // The new objects are also appended to m_lights and m_planes, which run on across calls.
        // After two calls with five lights each, m_lights[0] to [4] belong to the first
        // environment and m_lights[5] to [9] to the second; tests rely on that numbering.
        kyEnvironment* environment = new kyEnvironment();
        for (unsigned int i = 0; i < lights; ++i) {
            m_lights.push_back(new kyLight());
            environment->addLight(m_lights.back().get());
        }
        for (unsigned int i = 0; i < planes; ++i) {
            m_planes.push_back(new kyClip());
            environment->addClipPlane(m_planes.back().get());
        }
        return environment;
    }
    static kyTransform* translation(float x, float y, float z)
    {
        kyTransform* transform = new kyTransform();
        transform->setTranslation(x, y, z);
        return transform;
    }

    // Declared first, so it is constructed before the context and destroyed after it. Moving it
    // below m_context would change which of the context's calls can be recorded.
    kyTestSupport::LightCallRecorder m_recorder;
    kyRefPointer<kyContext> m_context = new kyContext();
    kyRefPointer<kyTraverseAction> m_action = new kyTestSupport::LightRenderAction();
    std::vector<EnvironmentSeen> m_seen;
    // Room for every light and plane a test makes: growing would copy, and
    // copies of the pointers clone.
    std::vector<kyRefPointer<kyLight>> m_lights;
    std::vector<kyRefPointer<kyClip>> m_planes;
};

// An environment without content still records a state on entry and another on exit. The probe
// before it therefore sees index 0, the one inside sees 1 and the one after it sees 2, which makes
// three recorded entries for lights, planes and fog alike.
TEST_F(kyEnvironmentTraversal, EmptyEnvironmentRecordsIndicesOnEntryAndExit)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyEnvironment* empty = environment(0, 0);
    root->addNode(probe());
    root->addNode(empty);
    empty->addNode(probe());
    root->addNode(probe());
    traverse(root.get());
    ASSERT_EQ(m_seen.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_seen[i].light, static_cast<int>(i)) << i;
        EXPECT_EQ(m_seen[i].clip, static_cast<int>(i)) << i;
        EXPECT_EQ(m_seen[i].fog, static_cast<int>(i)) << i;
    }
    EXPECT_EQ(m_context->getLights().m_recorded.getSize(), 3u);
    EXPECT_EQ(m_context->getClips().m_recorded.getSize(), 3u);
    EXPECT_EQ(m_context->getFog().m_recorded.getSize(), 3u);
    // A traversal that is no render traversal records nothing.
    m_seen.clear();
    struct TransformOnly : kyTestSupport::LightRenderAction
    {
        bool isRenderTraverser() override { return false; }
    };
    kyRefPointer<kyTraverseAction> transformOnly = new TransformOnly();
    m_context->resetTraversalIndex(transformOnly.get());
    // The index is put at 0 by hand to give a known start. As nothing is recorded on this
    // traversal, the last probe must still find 0, where the render traversal above gave it 2.
    m_context->setLightStateIndex(0);
    transformOnly->traverse(root.get(), m_context.get());
    ASSERT_EQ(m_seen.size(), 3u);
    EXPECT_EQ(m_seen[2].light, 0);
}

// Two nested environments go over the limits on purpose: ten lights for eight slots and eight
// planes for six. The two kinds overflow differently, since the newest lights win but the oldest
// planes stay. The probe inside is added to the graph before the one after, so m_seen[0] is the
// inner view and m_seen[1] the restored outer one.
TEST_F(kyEnvironmentTraversal, NestedEnvironmentsAccumulateAndRestore)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* outerPlace = translation(1, 0, 0);
    kyEnvironment* outer = environment(5, 4);
    outer->useFog(1);
    kyTransform* innerPlace = translation(0, 2, 0);
    kyEnvironment* inner = environment(5, 4);
    root->addNode(outerPlace);
    outerPlace->addNode(outer);
    outer->addNode(innerPlace);
    innerPlace->addNode(inner);
    inner->addNode(probe());
    outer->addNode(probe());
    traverse(root.get());
    ASSERT_EQ(m_seen.size(), 2u);
    const EnvironmentSeen& in = m_seen[0];
    const EnvironmentSeen& after = m_seen[1];
    // The outer translation takes transform index 1 and the inner one index 2. The slot
    // expectations below are built on these two numbers, so the test stops here if they differ.
    ASSERT_EQ(in.transformIndex, 2u);

    // Inside: the outer five lights with the outer transform, then the inner
    // five with the inner one; the two oldest dropped.
    EnvironmentSlots lights;
    // Lights 0 and 1 are the ones dropped. Slots 0 to 2 hold lights 2 to 4 with index 1, and slots
    // 3 to 7 hold lights 5 to 9 with index 2.
    for (unsigned int i = 2; i < 10; ++i)
        lights.emplace_back(m_lights[i].get(), i < 5 ? 1u : 2u);
    EXPECT_EQ(in.lights, lights);
    // Planes: the outer four and the first two inner ones.
    EnvironmentSlots planes;
    for (unsigned int i = 0; i < 6; ++i)
        planes.emplace_back(m_planes[i].get(), i < 4 ? 1u : 2u);
    EXPECT_EQ(in.clips, planes);
    // Fog does not accumulate as lights and planes do: the inner environment's own setting, off by
    // default, replaces the outer fog, which comes back at the second probe.
    EXPECT_EQ(in.useFog, 0);

    // After the inner environment: new indices, values equal to the outer set.
    EXPECT_GT(after.light, in.light);
    EXPECT_GT(after.clip, in.clip);
    EXPECT_GT(after.fog, in.fog);
    EnvironmentSlots outerLights;
    for (unsigned int i = 0; i < 5; ++i)
        outerLights.emplace_back(m_lights[i].get(), 1u);
    EXPECT_EQ(after.lights, outerLights);
    // The recorded entry must match as well as the current state, because activation works from
    // the recorded entry long after the traversal has moved on.
    EXPECT_EQ(environmentSlots(m_context->getLights().m_recorded[static_cast<unsigned int>(after.light)]),
              outerLights);
    EXPECT_EQ(after.clips.size(), 4u);
    EXPECT_EQ(after.useFog, 1);

    // The environments' own states were not written by the traversal.
    for (unsigned int i = 0; i < 5; ++i) {
        // Transform indices are stamped on the context's copy of the slots. Were they written into
        // the node, contexts that share it would overwrite each other's numbers.
        EXPECT_EQ(outer->getLightState().getSlotTransformIndex(i), 0u);
        EXPECT_EQ(inner->getLightState().getSlotTransformIndex(i), 0u);
    }
    EXPECT_EQ(inner->getClipState().getSlotTransformIndex(0), 0u);
    // Asking for the slot just past the last light or plane yields null.
    EXPECT_EQ(outer->getLight(5), nullptr);
    EXPECT_EQ(outer->getClipPlane(4), nullptr);
}

// Activation compares the requested index with the active one and sends nothing when they are
// equal. Code that changes the library's state or a light behind the context's back therefore has
// to invalidate first, as the second half of the test does.
TEST_F(kyEnvironmentTraversal, ActiveIndicesAreNotSentAgainUntilInvalidated)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyEnvironment* lit = environment(1, 1);
    lit->useFog(1);
    root->addNode(lit);
    lit->addNode(probe());
    traverse(root.get());
    ASSERT_EQ(m_seen.size(), 1u);
    const unsigned int light = static_cast<unsigned int>(m_seen[0].light);
    const unsigned int clip = static_cast<unsigned int>(m_seen[0].clip);
    const unsigned int fog = static_cast<unsigned int>(m_seen[0].fog);

    m_recorder.clear();
    kyEnvironment::activateLightStateIndex(m_context.get(), light);
    EXPECT_EQ(m_context->getActiveLightStateIndex(), static_cast<int>(light));
    const std::vector<std::string> first = m_recorder.calls();
    EXPECT_NE(std::find(first.begin(), first.end(), "Enable(0x4000)"), first.end());
    m_recorder.clear();
    // This round makes the clip and fog indices active too. Its calls are thrown away, so that the
    // round after it can demand complete silence from all three.
    kyEnvironment::activateLightStateIndex(m_context.get(), light);
    kyEnvironment::activateClipStateIndex(m_context.get(), clip);
    kyEnvironment::activateFogStateIndex(m_context.get(), fog);
    m_recorder.clear();
    kyEnvironment::activateClipStateIndex(m_context.get(), clip);
    kyEnvironment::activateFogStateIndex(m_context.get(), fog);
    kyEnvironment::activateLightStateIndex(m_context.get(), light);
    EXPECT_TRUE(m_recorder.calls().empty());

    // Invalidation forgets which index is active but not which lights are switched on. The light's
    // values are therefore sent again, among them its position (10,10,0,1), while its enable is
    // left out.
    kyEnvironment::invalidateActiveLightState(m_context.get());
    kyEnvironment::activateLightStateIndex(m_context.get(), light);
    // Sent in full again; the light is on already, so it is not enabled again.
    const std::vector<std::string> again = m_recorder.calls();
    EXPECT_EQ(again.front(), "Enable(0xb50)");
    EXPECT_NE(std::find(again.begin(), again.end(), "Lightfv(0x4000,0x1203,10,10,0,1)"), again.end());
    EXPECT_EQ(std::find(again.begin(), again.end(), "Enable(0x4000)"), again.end());

    // Back to the pass's start: no lights, lighting off.
    m_recorder.clear();
    // Index 0 is the state the pass began with, which has no lights here. Going back to it
    // switches off lighting and the one light that was on, and also moves the context's current
    // index to 0.
    kyEnvironment::activateLightStateIndex(m_context.get(), 0);
    EXPECT_EQ(m_recorder.calls(), (std::vector<std::string>{"Disable(0xb50)", "Disable(0x4000)"}));
    EXPECT_EQ(m_context->getLightStateIndex(), 0);
}

struct FogRow : kyTestSupport::NamedRow
{
    unsigned char useFog;
    kyFogMode mode;
    std::vector<std::string> calls;
};

// The colour, density, start and end in the expected strings are the values set in the test body
// below, so the two must be changed together. The first row sets them too, yet expects a single
// disable: with fog off its parameters are not sent.
const FogRow kFogCases[] = {
    {{"FogOffOnlyDisables"}, 0, KY_FOG_EXP2, {"Disable(0xb60)"}},
    {{"FogOnSendsEverything"},
     1,
     KY_FOG_EXP2,
     {"Enable(0xb60)", "Fogi(0xb65,2049)", "Fogfv(0xb66,0.25,0.5,0.75,1)", "Fogf(0xb62,0.5)", "Fogf(0xb63,2)",
      "Fogf(0xb64,20)"}},
};

// Built from the traversal fixture plus WithParamInterface. TestWithParam would not do here,
// because it derives from testing::Test itself and the class would then have two Test bases.
class kyEnvironmentFog : public kyEnvironmentTraversal, public ::testing::WithParamInterface<FogRow>
{
};

TEST_P(kyEnvironmentFog, ReplaysTheRecordedFog)
{
    const FogRow& row = GetParam();
    kyRefPointer<kyGroup> root = new kyGroup();
    kyEnvironment* foggy = environment(0, 0);
    foggy->useFog(row.useFog);
    foggy->setFogMode(row.mode);
    foggy->setFogColor(kyRGBA(0.25f, 0.5f, 0.75f, 1.0f));
    foggy->setFogDensity(0.5f);
    foggy->setFogStart(2);
    foggy->setFogEnd(20);
    root->addNode(foggy);
    foggy->addNode(probe());
    traverse(root.get());
    m_recorder.clear();
    // The use of at(0) makes a probe that was never reached throw, and so fail the test, where
    // plain indexing would read past the end of an empty vector.
    kyEnvironment::activateFogStateIndex(m_context.get(), static_cast<unsigned int>(m_seen.at(0).fog));
    EXPECT_EQ(m_recorder.calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(kyEnvironment, kyEnvironmentFog, ::testing::ValuesIn(kFogCases), kyTestSupport::RowName());

struct LightModelRow : kyTestSupport::NamedRow
{
    float version;
    std::vector<std::string> calls;
};

// The two rows lie on either side of the version at which the fourth call appears: 1.2 sends it
// and 1.1 does not. The first three calls carry the ambient colour, the local viewer flag 0 and
// the two-side flag 1 set in the test body.
const LightModelRow kLightModelCases[] = {
    {{"Version1_2SendsColourControl"},
     1.2f,
     {"LightModelfv(0xb53,0.5,0.25,0.125,1)", "LightModeli(0xb51,0)", "LightModeli(0xb52,1)",
      "LightModeli(0x81f8,33274)"}},
    {{"Version1_1SendsNoColourControl"},
     1.1f,
     {"LightModelfv(0xb53,0.5,0.25,0.125,1)", "LightModeli(0xb51,0)", "LightModeli(0xb52,1)"}},
};

// The version is a static shared by the whole process. The member initialiser saves it when the
// fixture is constructed, before the test body changes it, and TearDown puts it back even if the
// body ends early, so later tests see the original value.
class kyEnvironmentLightModel : public ::testing::TestWithParam<LightModelRow>
{
protected:
    void TearDown() override { kyGraphicsEngine::s_ky_version = m_version; }
    float m_version = kyGraphicsEngine::s_ky_version;
};

TEST_P(kyEnvironmentLightModel, FollowsTheGraphicsVersion)
{
    const LightModelRow& row = GetParam();
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyGraphicsEngine::s_ky_version = row.version;
    kyEnvironment::setGlobalAmbientColor(context.get(), 0.5f, 0.25f, 0.125f, 1.0f);
    kyEnvironment::setLocalViewer(context.get(), 0);
    kyEnvironment::setTwoSideLighting(context.get(), 1);
    kyEnvironment::setLightModel(context.get());
    // The recorder is not cleared between the calls above, so this list covers all that they sent
    // together, not just what the last one did.
    EXPECT_EQ(recorder.calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(kyEnvironment, kyEnvironmentLightModel, ::testing::ValuesIn(kLightModelCases),
                         kyTestSupport::RowName());

// Works in two halves: first the base states go out at the start of a pass, then a traversal is
// replayed by reactivate. The light and plane are put straight into the context's base states, so
// the environment in the second half inherits them although it adds none of its own.
TEST_F(kyEnvironmentTraversal, PassStartSendsBaseStatesAndReactivateReplays)
{
    kyRefPointer<kyLight> light = new kyLight();
    kyRefPointer<kyClip> plane = new kyClip();
    plane->setEquation(0, 1, 0, 0);
    m_context->getLights().m_base.addLight(light.get());
    m_context->getClips().m_base.addClipPlane(plane.get());
    const float version = kyGraphicsEngine::s_ky_version;
    // Under 1.1 the light model is sent without the colour control call, which keeps the expected
    // list the same whatever version the process holds. The old value returns before the
    // expectations run.
    kyGraphicsEngine::s_ky_version = 1.1f;
    m_context->resetRenderingIndex();
    kyGraphicsEngine::s_ky_version = version;
    EXPECT_EQ(m_recorder.names(),
              (std::vector<std::string>{"Disable", "ClipPlane", "Enable", "Enable", "Lightfv", "Lightfv", "Lightfv",
                                        "Lightfv", "Lightf", "Lightf", "Lightf", "Lightf", "Enable", "LightModelfv",
                                        "LightModeli", "LightModeli",
                                        // the state's baseline and the lit global state
                                        "Disable", "DepthMask", "DepthFunc", "Disable", "Disable", "PolygonMode",
                                        "Disable", "Disable", "Color4fv", "TexEnvi", "Disable", "Disable"}));
    EXPECT_EQ(m_context->getLightStateIndex(), 0);
    // The global state's material brought lighting back: the light state is
    // sent again at its next activation.
    EXPECT_EQ(m_context->getActiveLightStateIndex(), -1);
    // The base light state is itself recorded, as entry 0, which is why indices met inside an
    // environment start at 1.
    EXPECT_EQ(m_context->getLights().m_recorded.getSize(), 1u);

    // reactivate sends the recorded light, fog and clip values again, then
    // the transform.
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* place = translation(3, 0, 0);
    kyEnvironment* foggy = environment(0, 0);
    foggy->useFog(1);
    root->addNode(place);
    place->addNode(foggy);
    foggy->addNode(probe());
    traverse(root.get());
    // By now the traversal has left the environment and the context holds the indices recorded on
    // exit. Those the probe saw are set by hand, with transform index 1 for the translation, to
    // place the context back at the probe.
    m_context->setLightStateIndex(m_seen.at(0).light);
    m_context->setFogStateIndex(m_seen.at(0).fog);
    m_context->setClipStateIndex(m_seen.at(0).clip);
    m_context->setTransformIndex(1);
    m_recorder.clear();
    m_context->reactivate();
    const std::vector<std::string> calls = m_recorder.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Enable(0xb50)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Enable(0xb60)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ClipPlane(0x3000,0,1,0,0)"), calls.end());
    // The matrix load is the last call but one, after the lights, fog and planes. Sending those
    // loads matrices of their own, so the context's transform has to be restored once they are
    // done.
    EXPECT_EQ(calls[calls.size() - 2], "LoadMatrixf(3,0,0)");
    EXPECT_EQ(m_context->getTransformIndex(), 1);
}

// Hands the lights and planes in force in one context to another, which takes them as its base
// states. Light objects are shared while their matrices are copied, since a transform index means
// something only within its own context.
TEST_F(kyEnvironmentTraversal, TransfersGiveAnotherContextTheLightsAndPlanes)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* place = translation(5, 6, 7);
    kyEnvironment* lit = environment(1, 1);
    root->addNode(place);
    place->addNode(lit);
    lit->addNode(probe());
    traverse(root.get());
    m_context->setLightStateIndex(m_seen.at(0).light);
    m_context->setClipStateIndex(m_seen.at(0).clip);
    // The light has to be really on in the source before the transfer; otherwise there would be no
    // enabled state for the target to learn, and the last expectation would have nothing to test.
    kyEnvironment::activateLightStateIndex(m_context.get(), static_cast<unsigned int>(m_seen[0].light));

    kyRefPointer<kyContext> target = new kyContext();
    kyContextTransforms& t = target->getTransforms();
    // The target has made no pass yet, so its first matrix and scale are filled in by hand.
    t.m_matrices[0].makeIdentity();
    t.m_scales[0] = 1.0f;
    const unsigned int next = t.m_nextIndex;
    kyLightState::transferActiveLightStates(m_context.get(), target.get());
    kyClipState::transferActiveClipStates(m_context.get(), target.get());
    m_context->transferStateTo(target.get());
    // Each transferred object takes a new transform slot, the light at next and the plane at next
    // + 1, even though both were under the same source transform 1. The two slots therefore hold
    // equal matrices.
    EXPECT_EQ(t.m_nextIndex, next + 2);

    const kyLightState& lights = target->getLights().m_base;
    ASSERT_EQ(lights.getNumberOfLights(), 1u);
    EXPECT_EQ(lights.getLight(0), m_lights[0].get());
    EXPECT_EQ(lights.getSlotTransformIndex(0), next);
    EXPECT_EQ(t.m_matrices[next], m_context->getTransforms().m_matrices[1]);
    const kyClipState& clips = target->getClips().m_base;
    ASSERT_EQ(clips.getNumberOfClipPlanes(), 1u);
    EXPECT_EQ(clips.getSlotTransformIndex(0), next + 1);
    EXPECT_EQ(t.m_matrices[next + 1], m_context->getTransforms().m_matrices[1]);
    // The target knows the light is on in the shared graphics library.
    EXPECT_EQ(target->getLights().m_enabled[0], 1);

    // The target's pass starts with them, under the source's matrix.
    m_recorder.clear();
    kyEnvironment::resetLightStateIndex(target.get());
    kyEnvironment::resetClipStateIndex(target.get());
    const std::vector<std::string> calls = m_recorder.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1], "LoadMatrixf(5,6,7)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ClipPlane(0x3000,0,0,0,0)"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "Enable(0x4000)"), calls.end());
}

// A clone refers to the same lights and planes but has lists of its own: removing the light from
// the copy leaves the original's count at 1. Name and fog settings are carried over by value.
TEST(kyEnvironment, CloneSharesLightsAndPlanes)
{
    kyRefPointer<kyEnvironment> environment = new kyEnvironment("env");
    kyRefPointer<kyLight> light = new kyLight();
    kyRefPointer<kyClip> plane = new kyClip();
    environment->addLight(light.get());
    environment->addClipPlane(plane.get());
    environment->useFog(1);
    environment->setFogEnd(42);
    kyRefPointer<kyEnvironment> copy = static_cast<kyEnvironment*>(environment->clone());
    EXPECT_EQ(copy->getName(), kyString("env"));
    EXPECT_EQ(copy->getLight(0), light.get());
    EXPECT_EQ(copy->getClipPlane(0), plane.get());
    EXPECT_EQ(copy->getFog().m_end, 42.0f);
    copy->removeLight(light.get());
    EXPECT_EQ(copy->getNumberOfLights(), 0u);
    EXPECT_EQ(environment->getNumberOfLights(), 1u);
}

TEST(kyEnvironment, StreamsAsAGroupOfItsOwnType)
{
    kyRefPointer<kyEnvironment> environment = new kyEnvironment("env");
    // The temporary pointer is gone at the end of this statement, so from here on the test itself
    // holds no reference to the light.
    environment->addLight(kyRefPointer<kyLight>(new kyLight()).get());
    environment->useFog(1);
    environment->addNode(new kyNode());
    kyTestSupport::ByteStream out;
    kyObject::writeObject(environment.get(), &out, 0, kyString(), true);
    kyTestSupport::ByteStream in(out.rest());
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    // The exact type is asserted before the cast below, because static_cast makes no check of its
    // own.
    ASSERT_TRUE(read->isExactType(kyEnvironment::getClassType()));
    const kyEnvironment* back = static_cast<kyEnvironment*>(read.get());
    EXPECT_EQ(back->getName(), kyString("env"));
    EXPECT_EQ(back->getNumberOfNodes(), 1u);
    // Lights, planes and fog are no part of the record.
    EXPECT_EQ(back->getNumberOfLights(), 0u);
    EXPECT_EQ(back->getFog().m_useFog, 0);
}

/// Checks, on every visit, that the lights and planes in force carry the
/// visiting context's transform index.
class EnvironmentIndexCheck : public kyNode
{
public:
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        const unsigned int index = static_cast<unsigned int>(context->getTransformIndex());
        const kyLightState& lights = context->getLights().m_current;
        const kyClipState& clips = context->getClips().m_current;
        bool ok = lights.getNumberOfLights() == 2 && clips.getNumberOfClipPlanes() == 2;
        // Slots are read only once both counts are known to be 2, as ok starts from that test and
        // ends the loop when false. The counters are atomic because both threads visit this one
        // node at the same time.
        for (unsigned int i = 0; ok && i < 2; ++i)
            ok = lights.getSlotTransformIndex(i) == index && clips.getSlotTransformIndex(i) == index;
        (ok ? m_good : m_bad).fetch_add(1);
    }
    std::atomic<int> m_good{0};
    std::atomic<int> m_bad{0};
};

TEST(kyEnvironment, TwoThreadsTraverseOneEnvironment)
{
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* place = new kyTransform();
    place->setTranslation(1, 2, 3);
    kyEnvironment* shared = new kyEnvironment();
    for (int i = 0; i < 2; ++i) {
        shared->addLight(kyRefPointer<kyLight>(new kyLight()).get());
        shared->addClipPlane(kyRefPointer<kyClip>(new kyClip()).get());
    }
    kyRefPointer<EnvironmentIndexCheck> check = new EnvironmentIndexCheck();
    root->addNode(place);
    place->addNode(shared);
    shared->addNode(check.get());

    // Each thread renders with its own context; the second context's
    // transforms are numbered from 500, so that an index written into the
    // shared node by one thread would be wrong for the other.
    // Both hold the render hold through all their passes, so that the passes
    // overlap with nothing ordering them.
    std::latch holding(2);
    // Captures the graph and the latch by reference, so both threads must be joined before these
    // locals go out of scope.
    auto render = [&](unsigned int base) {
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyTraverseAction> action = new kyTestSupport::LightRenderAction();
        context->getTransforms().m_baseTransformIndex = base;
        // The hold is taken before waiting at the latch, so neither thread goes on until both have
        // it. This needs a render hold that several threads can share; with an exclusive one the
        // first thread would wait here for ever.
        kyNodeLock::waitLockRender();
        holding.arrive_and_wait();
        for (int pass = 0; pass < 200; ++pass) {
            // The traversal part of a pass: the base states are sent by the
            // context's own resets, which these contexts have no library for.
            kyTransform::resetIndex(context.get());
            // Every pass begins at index 0 for all three kinds, so what one pass leaves behind
            // does not become the starting state of the next.
            context->setLightStateIndex(0);
            context->setClipStateIndex(0);
            context->setFogStateIndex(0);
            action->traverse(root.get(), context.get());
        }
        kyNodeLock::unLock();
    };
    std::thread first(render, 0u);
    std::thread second(render, 500u);
    first.join();
    second.join();
    // Two threads with 200 passes each visit the node once per pass, which gives 400. The total
    // also shows that no visit was lost.
    EXPECT_EQ(check->m_good.load(), 400);
    EXPECT_EQ(check->m_bad.load(), 0);
    EXPECT_EQ(shared->getLightState().getSlotTransformIndex(0), 0u);
}

} // namespace
