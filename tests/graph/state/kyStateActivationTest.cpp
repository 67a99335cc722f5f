/*
 * Checks which OpenGL calls a set of render settings causes, given what the context remembers as
 * already sent. A kyStateAttribute holds one set and sends the differences from the context's
 * caches when activated; a kyState records such sets under an index for later replay or applies
 * them at once. The fixture brings a context to a known start, and the tests then activate sets
 * and compare the recorded call strings, draining the log between steps. Further cases cover
 * materials and lighting, programs, moving caches to another context, vertex array enables and the
 * statistics text.
 */
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsStats.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyVertexArrayState.h"

#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> kyStateCalls;

/// A program that logs its binding and unbinding on the recorder.
class kyStateLoggedProgram : public kyGFXProgram
{
public:
    explicit kyStateLoggedProgram(const char* name) : kyGFXProgram(name) {}
    // Logs name and type number, so program v bound as type 0 reads Program(v@0). The context is
    // ignored, which keeps the log independent of driver objects.
    bool activate(kyContext*, kyGFXProgramType type) override
    {
        kyTestSupport::GraphicsRecorder::record("Program", std::string(getName().getString()) + "@" +
                                                                std::to_string(static_cast<unsigned int>(type)));
        return true;
    }
    bool deactivate(kyContext*, kyGFXProgramType type) override
    {
        kyTestSupport::GraphicsRecorder::record("Unbind", std::string(getName().getString()) + "@" +
                                                               std::to_string(static_cast<unsigned int>(type)));
        return true;
    }
};

/// The recording layer, two texture units with multitexturing, and a context
/// whose caches have been invalidated and then met a set without settings.
class kyStateActivation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The unit count and the multitexture flag are static members of the engine, so they
        // outlive the fixture and must be put back in TearDown.
        m_savedUnits = kyGraphicsEngine::s_numberOfTextureUnits;
        m_savedMultitexture = kyGraphicsEngine::s_multitexture;
        kyGraphicsEngine::s_numberOfTextureUnits = 2;
        kyGraphicsEngine::s_multitexture = 1;
        m_context = new kyContext();
        // Invalidation sends a baseline and makes the caches unknown; the neutral set then sends
        // the per-unit texture defaults. Clearing the log afterwards leaves a test with its own
        // calls only, and the caches matching a set without settings.
        kyState::invalidateActiveState(c());
        kyStateAttribute neutral;
        neutral.activate(c(), 1);
        m_recorder.clear();
    }
    void TearDown() override
    {
        // The context is released first, while the recorder still exists and the engine still
        // reports two units.
        m_context = nullptr;
        kyGraphicsEngine::s_numberOfTextureUnits = m_savedUnits;
        kyGraphicsEngine::s_multitexture = m_savedMultitexture;
    }
    kyContext* c() { return m_context.get(); }
    // Returns the calls since the last drain and empties the log. Tests also call it without using
    // the result, to discard the calls of a preparing step.
    kyStateCalls take()
    {
        kyStateCalls calls = m_recorder.calls();
        m_recorder.clear();
        return calls;
    }
    // Counts calls that begin with the prefix; the search is pinned to position 0. Including the
    // parenthesis matters: "Materialf(" does not match "Materialfv(...)".
    static std::size_t countOf(const kyStateCalls& calls, const std::string& prefix)
    {
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
            return call.rfind(prefix, 0) == 0;
        }));
    }

    kyTestSupport::GraphicsRecorder m_recorder;
    kyRefPointer<kyContext> m_context;
    unsigned int m_savedUnits = 1;
    unsigned char m_savedMultitexture = 0;
};

// The colour call of an opaque set, with its pointer argument logged as ptr so that the values are
// not compared. It appears in the warm lists too, because the colour is sent again on each
// activation instead of being cached.
const char* const kOpaque = "Color4fv(ptr)";

/// Objects the step rows can hold.
struct kyStateStepObjects
{
    // Setup functions pass raw pointers from here into the set. The test declares this holder
    // before the attribute, so the objects are destroyed after it.
    kyRefPointer<kyTexEnv> env = new kyTexEnv();
    kyRefPointer<kyMaterial> front = new kyMaterial();
    kyRefPointer<kyMaterial> back = new kyMaterial();
};

/// One step of sending a set: the calls from a cache that last met a set
/// without settings (cold), then for the same set again (warm).
struct kyStateStepCase : kyTestSupport::NamedRow
{
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // arrives through the two parameters.
    void (*setup)(kyStateAttribute&, kyStateStepObjects&);
    kyStateCalls cold;
    kyStateCalls warm;
};

// The six calls of a default material for one face: color material off, then ambient, diffuse,
// specular and emission, then shininess 10. A changed default or sending order in the material has
// to be followed here.
const kyStateCalls kMaterialCalls(const char* face)
{
    const std::string f(face);
    return {"Disable(0xb57)",
            "Materialfv(" + f + ",0x1200,ptr)",
            "Materialfv(" + f + ",0x1201,ptr)",
            "Materialfv(" + f + ",0x1202,ptr)",
            "Materialfv(" + f + ",0x1600,ptr)",
            "Materialf(" + f + ",0x1601,10)"};
}

// Flattens the lists in the order given. The colour call followed by a front and a back material
// block gives 1 + 6 + 6 = 13 expected calls.
kyStateCalls kyStateJoin(std::vector<kyStateCalls> parts)
{
    kyStateCalls all;
    for (const kyStateCalls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const kyStateStepCase kStepCases[] = {
    {{"PolygonOffset"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // The enable is cached but the parameters are not, so the warm list drops Enable(0x8037)
         // and repeats PolygonOffset. Polygon offset goes out before the colour call, which fixes
         // the position of this step.
         a.m_enabled = KY_STATE_POLYGON_OFFSET;
         a.m_polygonOffsetFactor = 1.5f;
         a.m_polygonOffsetUnits = 2;
     },
     {"Enable(0x8037)", "PolygonOffset(1.5,2)", kOpaque},
     {"PolygonOffset(1.5,2)", kOpaque}},
    {{"LineStipple"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // Follows the same pattern as polygon offset: enabled once, factor and pattern sent each
         // time, ahead of the colour.
         a.m_enabled = KY_STATE_LINE_STIPPLE;
         a.m_lineStippleFactor = 3;
         a.m_lineStipplePattern = 0xF0F0;
     },
     {"Enable(0xb24)", "LineStipple(3,0xf0f0)", kOpaque},
     {"LineStipple(3,0xf0f0)", kOpaque}},
    {{"Transparency"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // The set's own factors 1 and 1 are ignored when it is transparent: source alpha and one
         // minus source alpha (0x302, 0x303) are sent instead. The transparency 0.5 becomes the
         // alpha of a white colour, which replaces the opaque colour call.
         a.m_enabled = KY_STATE_BLENDING;
         a.m_blendSource = 1;
         a.m_blendDestination = 1;
         a.m_transparency = 0.5f;
         a.m_transparent = 1;
     },
     {"Enable(0xbe2)", "BlendFunc(0x302,0x303)", "Color4f(1,1,1,0.5)"},
     {"BlendFunc(0x302,0x303)", "Color4f(1,1,1,0.5)"}},
    {{"Blending"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // An opaque set keeps its own blend factors, and blending is now set after the colour
         // instead of before it.
         a.m_enabled = KY_STATE_BLENDING;
         a.m_blendSource = 0x302;
         a.m_blendDestination = 1;
     },
     {kOpaque, "Enable(0xbe2)", "BlendFunc(0x302,0x1)"},
     {kOpaque, "BlendFunc(0x302,0x1)"}},
    {{"PolygonModeBothLines"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // Equal modes on both faces collapse into one call for 0x408. Setting 1 maps to GL_LINE
         // (0x1b01), and the warm pass sends nothing because the mode is cached.
         a.m_enabled = KY_STATE_POLYGON_MODE;
         a.m_frontPolygonMode = a.m_backPolygonMode = 1;
     },
     {kOpaque, "PolygonMode(0x408,0x1b01)"},
     {kOpaque}},
    {{"PolygonModePointsAndBackCulled"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // Setting 2 maps to GL_POINT (0x1b00). Setting 3 has no polygon mode of its own: it culls
         // the face, here the back one (0x405).
         a.m_enabled = KY_STATE_POLYGON_MODE;
         a.m_frontPolygonMode = 2;
         a.m_backPolygonMode = 3;
     },
     {kOpaque, "PolygonMode(0x404,0x1b00)", "Enable(0xb44)", "CullFace(0x405)"},
     {kOpaque}},
    {{"BothFacesCulled"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // With both faces set to 3 no PolygonMode call is made; a single CullFace for front and
         // back is enough.
         a.m_enabled = KY_STATE_POLYGON_MODE;
         a.m_frontPolygonMode = a.m_backPolygonMode = 3;
     },
     {kOpaque, "Enable(0xb44)", "CullFace(0x408)"},
     {kOpaque}},
    {{"EnvironmentOnSecondUnit"},
     [](kyStateAttribute& a, kyStateStepObjects& o) {
         // The vector index is the texture unit, so entry 1 selects 0x84c1. Entry 0 stays null and
         // causes no call, since the default environment is already in force on that unit. The
         // value 8448 is GL_MODULATE in decimal.
         a.m_enabled = KY_STATE_TEXENV;
         a.m_texEnvs.resize(2);
         a.m_texEnvs[1] = o.env.get();
     },
     {kOpaque, "ActiveTexture(0x84c1)", "TexEnvi(0x2300,0x2200,8448)"},
     {kOpaque}},
    {{"FrontMaterialForBothFaces"},
     [](kyStateAttribute& a, kyStateStepObjects& o) {
         // Without a back material the front one is sent a single time for both faces (0x408).
         a.m_enabled = KY_STATE_MATERIAL;
         a.m_frontMaterial = o.front.get();
     },
     kyStateJoin({{kOpaque}, kMaterialCalls("0x408")}),
     {kOpaque}},
    {{"FrontAndBackMaterials"},
     [](kyStateAttribute& a, kyStateStepObjects& o) {
         // Two materials are sent as separate blocks, front before back, even though their
         // contents are equal here.
         a.m_enabled = KY_STATE_MATERIAL;
         a.m_frontMaterial = o.front.get();
         a.m_backMaterial = o.back.get();
     },
     kyStateJoin({{kOpaque}, kMaterialCalls("0x404"), kMaterialCalls("0x405")}),
     {kOpaque}},
    {{"SeparateFacesSendNothing"},
     [](kyStateAttribute& a, kyStateStepObjects&) { a.m_separateFrontAndBack = 1; },
     {kOpaque},
     {kOpaque}},
    {{"AlphaTest"},
     [](kyStateAttribute& a, kyStateStepObjects&) {
         // The alpha test is another step with a cached enable and uncached parameters: the warm
         // pass repeats AlphaFunc without Enable(0xbc0).
         a.m_enabled = KY_STATE_ALPHA_FUNC;
         a.m_alphaFunction = 0x204;
         a.m_alphaReference = 0.25f;
     },
     {kOpaque, "Enable(0xbc0)", "AlphaFunc(0x204,0.25)"},
     {kOpaque, "AlphaFunc(0x204,0.25)"}},
};

// The base fixture already derives from Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class kyStateActivationStep : public kyStateActivation, public ::testing::WithParamInterface<kyStateStepCase>
{
};

TEST_P(kyStateActivationStep, ColdThenWarm)
{
    kyStateStepObjects objects;
    kyStateAttribute attribute;
    GetParam().setup(attribute, objects);
    // A recognisable index: activation with a second argument of 1 must copy it to the active
    // index, which is checked below.
    c()->setStateIndex(4);
    attribute.activate(c(), 1);
    EXPECT_EQ(take(), GetParam().cold);
    // The separation flag is remembered in the context although it causes no call.
    EXPECT_EQ(kyStateAttribute::getActiveSeparation(c()), attribute.m_separateFrontAndBack);
    EXPECT_EQ(c()->getActiveStateIndex(), 4);
    attribute.activate(c(), 1);
    EXPECT_EQ(take(), GetParam().warm);
    // And back to a set without settings: whatever went on goes off once.
    kyStateAttribute neutral;
    // The first neutral activation may switch things off and its calls are discarded. The second
    // must send just the colour, which proves that the switching off was cached as well.
    neutral.activate(c(), 1);
    take();
    neutral.activate(c(), 1);
    EXPECT_EQ(take(), kyStateCalls({kOpaque}));
}

INSTANTIATE_TEST_SUITE_P(kyStateAttribute, kyStateActivationStep, ::testing::ValuesIn(kStepCases),
                         kyTestSupport::RowName());

TEST_F(kyStateActivation, InvalidationSendsTheBaselineAndDeactivatesEveryUnitOnce)
{
    // The baseline takes the depth settings from the context, not from fixed defaults: mask 0 and
    // function 0x201 come back as DepthMask(0x0) and DepthFunc(0x201).
    c()->setDepthMaskEnabled(0);
    c()->setDepthFunction(0x201);
    kyStateAttribute offset;
    offset.m_enabled = KY_STATE_POLYGON_OFFSET;
    // A kind other than the usual fill offset (0x8037). The context remembers it, so invalidation
    // ends by disabling 0x2a02 itself.
    offset.m_polygonOffsetMode = 0x2A02;
    offset.activate(c(), 1);
    take();
    kyState::invalidateActiveState(c());
    EXPECT_EQ(take(), kyStateCalls({"Disable(0xb24)", "DepthMask(0x0)", "DepthFunc(0x201)", "Disable(0xbe2)",
                                    "Disable(0xbc0)", "PolygonMode(0x408,0x1b02)", "Disable(0xb44)",
                                    "Disable(0x2a02)"}));
    EXPECT_EQ(c()->getPolygonOffsetEnable(), 0u);
    // An index of -1 means that no recorded set is known to be in force, so a replay cannot be
    // skipped by index.
    EXPECT_EQ(c()->getActiveStateIndex(), -1);
    EXPECT_EQ(c()->getLightingDisabledByState(), 1);

    kyStateAttribute neutral;
    // After an invalidation the texture state of both units is unknown, so each of the two gets a
    // unit switch, an environment and a texture disable. The repeat right after sends none of
    // this.
    neutral.activate(c(), 1);
    const kyStateCalls first = take();
    EXPECT_EQ(countOf(first, "ActiveTexture("), 2u);
    EXPECT_EQ(countOf(first, "TexEnvi("), 2u);
    EXPECT_EQ(countOf(first, "Disable(0xde1)"), 2u);
    neutral.activate(c(), 1);
    EXPECT_EQ(take(), kyStateCalls({kOpaque}));

    // An index reset does the same without a known offset kind.
    kyStateAttribute::resetIndex(c());
    // The invalidation above cleared the remembered offset kind to 0, so the fill offset is the
    // one disabled this time.
    EXPECT_EQ(take().back(), "Disable(0x8037)");
    EXPECT_EQ(kyStateAttribute::getCurrentStateAttributeIndex(c()), 0u);
}

/// Stages that blend (11 to 13) and test alpha (10 to 13) themselves.
struct kyStateStageSendCase : kyTestSupport::NamedRow
{
    // The two flags describe an opaque set with both bits enabled: whether its BlendFunc and
    // AlphaFunc calls are expected in this stage.
    int stage;
    bool blendSent;
    bool alphaSent;
};

// Stages 3 and 14 lie outside the special range, and stage 10 separates the two rules: blending is
// still sent there, the alpha test is not.
const kyStateStageSendCase kStageSendCases[] = {
    {{"Stage3"}, 3, true, true},    {{"Stage10"}, 10, true, false}, {{"Stage11"}, 11, false, false},
    {{"Stage12"}, 12, false, false}, {{"Stage13"}, 13, false, false}, {{"Stage14"}, 14, true, true},
};

class kyStateActivationStage : public kyStateActivation, public ::testing::WithParamInterface<kyStateStageSendCase>
{
};

TEST_P(kyStateActivationStage, OpaqueBlendingAndAlphaTestLeftToTheStage)
{
    c()->setCurrentRenderStage(GetParam().stage);
    kyStateAttribute opaque;
    opaque.m_enabled = KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC;
    opaque.activate(c(), 0);
    const kyStateCalls calls = take();
    EXPECT_EQ(countOf(calls, "BlendFunc("), GetParam().blendSent ? 1u : 0u);
    EXPECT_EQ(countOf(calls, "AlphaFunc("), GetParam().alphaSent ? 1u : 0u);
    // A transparent set blends in every stage.
    kyStateAttribute transparent;
    // The enabled bits stay at their default here: transparency alone brings the blend call, even
    // in stages 11 to 13, where the opaque set sent none.
    transparent.m_transparency = 0.5f;
    transparent.m_transparent = 1;
    transparent.activate(c(), 0);
    const kyStateCalls second = take();
    EXPECT_EQ(countOf(second, "BlendFunc(0x302,0x303)"), 1u);
    EXPECT_EQ(countOf(second, "Color4f(1,1,1,0.5)"), 1u);
}

INSTANTIATE_TEST_SUITE_P(kyStateAttribute, kyStateActivationStage, ::testing::ValuesIn(kStageSendCases),
                         kyTestSupport::RowName());

TEST_F(kyStateActivation, PolygonModeOffSendsFillOnce)
{
    kyStateAttribute lines;
    lines.m_enabled = KY_STATE_POLYGON_MODE;
    lines.m_frontPolygonMode = lines.m_backPolygonMode = 1;
    kyStateAttribute plain;
    lines.activate(c(), 0);
    take();
    // The set lacks the polygon mode bit, yet it must undo the lines left by the previous set. It
    // sends GL_FILL (0x1b02) once and then stays silent.
    plain.activate(c(), 0);
    EXPECT_EQ(take(), kyStateCalls({kOpaque, "PolygonMode(0x408,0x1b02)"}));
    plain.activate(c(), 0);
    EXPECT_EQ(take(), kyStateCalls({kOpaque}));
    // Lines go out again, which shows that returning to fill updated the cache.
    lines.activate(c(), 0);
    EXPECT_EQ(take(), kyStateCalls({kOpaque, "PolygonMode(0x408,0x1b01)"}));
}

TEST_F(kyStateActivation, ReplayByIndexSkipsWhatIsInForce)
{
    kyRefPointer<kyState> a = new kyState();
    a->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    kyRefPointer<kyState> b = new kyState(*a); // an equal set in another state
    kyState::resetIndex(c());
    take();
    // Recording gives each activation its own index, even for equal contents: a, b and a become 1,
    // 2 and 3.
    for (kyState* state : {a.get(), b.get(), a.get()}) {
        kyState::setCurrentState(c(), state);
        kyState::activateCurrentState(c());
    }
    EXPECT_EQ(c()->getStateIndex(), 3);
    EXPECT_TRUE(take().empty()) << "recording sends nothing";
    // The set recorded last is current but was never sent: its replay sends.
    EXPECT_TRUE(kyStateAttribute::activateIndex(c(), 1));
    EXPECT_FALSE(take().empty());
    EXPECT_EQ(c()->getActiveStateIndex(), 1);
    // False means that no set had to be sent: first because index 1 is already active, then
    // because set 2 equals the set in force. The active index still moves to 2, so it follows the
    // replay and not the sending.
    EXPECT_FALSE(kyStateAttribute::activateIndex(c(), 1));
    EXPECT_FALSE(kyStateAttribute::activateIndex(c(), 2));
    EXPECT_EQ(c()->getActiveStateIndex(), 2);
    EXPECT_TRUE(take().empty());

    // Immediate application leaves the index unknown; the replay compares
    // with the set in force and still sends nothing for an equal one.
    kyState::setCurrentState(c(), nullptr);
    a->activate(c());
    EXPECT_EQ(c()->getActiveStateIndex(), -1);
    take();
    EXPECT_FALSE(kyStateAttribute::activateIndex(c(), 3));
    EXPECT_TRUE(take().empty());
}

TEST_F(kyStateActivation, PassStartRecordsAndAppliesTheGlobalState)
{
    kyRefPointer<kyState> global = new kyState();
    global->setMode(KY_STATE_LINE_STIPPLE, KY_STATE_ON);
    // The global state has to be in place before the index reset, because the reset is what
    // records and applies it.
    kyState::setGlobalState(c(), global.get());
    kyState::resetIndex(c());
    const kyStateCalls calls = take();
    EXPECT_EQ(countOf(calls, "LineStipple("), 1u);
    // The set is stored as index 1 and also sent at once, while the active index stays -1. The
    // changed flag is clear because current and recorded state already agree.
    EXPECT_EQ(c()->getStateIndex(), 1);
    EXPECT_EQ(c()->getStateAttributes()[1].m_enabled, KY_STATE_LINE_STIPPLE);
    EXPECT_EQ(c()->getActiveStateIndex(), -1);
    EXPECT_EQ(c()->getStateChanged(), 0);
    EXPECT_EQ(kyState::getCurrentState(c()), global.get());
}

TEST_F(kyStateActivation, MaterialSwitchesLightingByState)
{
    kyRefPointer<kyMaterial> material = new kyMaterial();
    kyRefPointer<kyState> lit = new kyState();
    lit->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    lit->setMaterial(material.get());
    kyRefPointer<kyState> unlit = new kyState();
    unlit->setMode(KY_STATE_MATERIAL, KY_STATE_OFF);

    // The neutral set from the fixture has no material, so lighting starts out disabled by state.
    EXPECT_EQ(c()->getLightingDisabledByState(), 1);
    lit->activate(c());
    EXPECT_EQ(c()->getLightingDisabledByState(), 0);
    EXPECT_EQ(countOf(take(), "Materialfv("), 4u);
    unlit->activate(c());
    EXPECT_EQ(c()->getLightingDisabledByState(), 1);
    EXPECT_TRUE(take().size() == 1) << "only the opaque colour";
    // The library still holds the material: lighting comes back without it.
    EXPECT_EQ(c()->getActiveFrontMaterial(), material.get());
    // An arbitrary index that differs from the current light state, so that the reset checked
    // below can be seen.
    c()->setActiveLightStateIndex(5);
    lit->activate(c());
    EXPECT_EQ(c()->getLightingDisabledByState(), 0);
    // The lights switched off meanwhile are sent again: the light state of
    // the current index is activated.
    EXPECT_EQ(c()->getActiveLightStateIndex(), c()->getLightStateIndex());
    EXPECT_EQ(countOf(take(), "Materialfv("), 0u);
    kyRefPointer<kyMaterial> other = new kyMaterial();
    // The material changes while the material step is off. When it comes back on, the cached
    // pointer no longer matches and the four colours are sent.
    lit->setMaterial(other.get());
    unlit->activate(c());
    lit->activate(c());
    EXPECT_EQ(countOf(take(), "Materialfv("), 4u);
}

TEST_F(kyStateActivation, FrontOnlyMaterialIsTheBackMaterialInForce)
{
    kyRefPointer<kyMaterial> m = new kyMaterial();
    kyRefPointer<kyMaterial> n = new kyMaterial();
    kyStateAttribute twoSided;
    twoSided.m_enabled = KY_STATE_MATERIAL;
    twoSided.m_frontMaterial = n.get();
    twoSided.m_backMaterial = n.get();
    kyStateAttribute frontOnly;
    frontOnly.m_enabled = KY_STATE_MATERIAL;
    frontOnly.m_frontMaterial = m.get();
    kyStateAttribute frontOtherBackN;
    frontOtherBackN.m_enabled = KY_STATE_MATERIAL;
    frontOtherBackN.m_frontMaterial = m.get();
    frontOtherBackN.m_backMaterial = n.get();

    // Leaves n on both faces; the front-only set then puts m on both, so the cached back material
    // must become m. Were it still n, the next set would wrongly skip the back face.
    twoSided.activate(c(), 0);
    frontOnly.activate(c(), 0);
    EXPECT_EQ(c()->getActiveBackMaterial(), m.get());
    take();
    // The back face holds m now: n must be sent again for it.
    frontOtherBackN.activate(c(), 0);
    const kyStateCalls calls = take();
    EXPECT_EQ(countOf(calls, "Materialfv(0x405,"), 4u);
    EXPECT_EQ(countOf(calls, "Materialfv(0x404,"), 0u);
    // And a front-only set after a two-sided one sends both faces again.
    frontOnly.activate(c(), 0);
    // The front face already holds m, but the back holds n, so a single block for 0x408 replaces
    // both.
    EXPECT_EQ(countOf(take(), "Materialfv(0x408,"), 4u);
}

TEST_F(kyStateActivation, ProgramsSwitchKeepOnNullEntriesAndUnbind)
{
    kyRefPointer<kyGFXProgram> vertex = new kyStateLoggedProgram("v");
    kyRefPointer<kyGFXProgram> fragment = new kyStateLoggedProgram("f");
    kyRefPointer<kyGFXProgram> other = new kyStateLoggedProgram("o");
    kyRefPointer<kyState> both = new kyState();
    both->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    both->setGFXProgram(KY_GFX_VERTEX_PROGRAM, vertex.get());
    both->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, fragment.get());
    kyRefPointer<kyState> fragmentOnly = new kyState();
    fragmentOnly->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    fragmentOnly->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, other.get());
    kyRefPointer<kyState> none = new kyState();
    none->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_OFF);

    both->activatePrograms(c());
    // Must be read before take(), which empties the recorder.
    EXPECT_EQ(m_recorder.names(), kyStateCalls({"Program", "Program"}));
    EXPECT_EQ(take(), kyStateCalls({"Program(v@0)", "Program(f@2)"}));
    EXPECT_EQ(c()->getCurrentPrograms()[2], fragment.get());
    // The same manager (none) on both sides: no unbind before the switch.
    fragmentOnly->activatePrograms(c());
    EXPECT_EQ(take(), kyStateCalls({"Program(o@2)"}));
    // The null vertex entry leaves v bound. Two records differ from here on: the program in force
    // for the type is still v, while the entry of the current set is null.
    EXPECT_EQ(kyStateAttribute::getCurrentGFXProgram(c(), KY_GFX_VERTEX_PROGRAM), vertex.get());
    EXPECT_EQ(c()->getCurrentPrograms()[0], nullptr);
    EXPECT_EQ(c()->getActiveStateIndex(), -1);
    // Binds again what is in force, including v carried over from the earlier set, not just the
    // entries of the current one.
    kyState::refreshActiveGFXProgram(c());
    EXPECT_EQ(take(), kyStateCalls({"Program(v@0)", "Program(o@2)"}));
    // Switching off unbinds v as well, although the last set never named it. The active flag then
    // drops to 0, so a second switch off does nothing.
    none->activatePrograms(c());
    EXPECT_EQ(take(), kyStateCalls({"Unbind(v@0)", "Unbind(o@2)"}));
    EXPECT_EQ(c()->getProgramsActive(), 0);
    none->activatePrograms(c());
    EXPECT_TRUE(take().empty());
    // A type beyond the valid range raises an error instead of reading past the program table.
    EXPECT_THROW(kyStateAttribute::getCurrentGFXProgram(c(), static_cast<kyGFXProgramType>(6)), kyBaseError);

    both->activatePrograms(c());
    take();
    kyState::deactivatePrograms(c());
    EXPECT_EQ(take(), kyStateCalls({"Unbind(v@0)", "Unbind(f@2)"}));
}

TEST_F(kyStateActivation, TransferCarriesTheCachesAndCleaningDropsTheStates)
{
    kyRefPointer<kyMaterial> material = new kyMaterial();
    kyStateAttribute set;
    set.m_enabled = KY_STATE_LINE_STIPPLE | KY_STATE_POLYGON_OFFSET | KY_STATE_POLYGON_MODE | KY_STATE_MATERIAL;
    // Front lines and a culled back face: the transfer must carry both the mode cache (0x1b01) and
    // the cull face (0x405).
    set.m_frontPolygonMode = 1;
    set.m_backPolygonMode = 3;
    set.m_frontMaterial = material.get();
    set.activate(c(), 0);
    kyRefPointer<kyContext> target = new kyContext();
    c()->transferStateTo(target.get());
    EXPECT_EQ(target->getStateOwner(), c());
    EXPECT_EQ(target->getLineStippleEnabled(), 1);
    EXPECT_EQ(target->getPolygonOffsetEnable(), 0x8037u);
    EXPECT_EQ(target->getPolygonModeTouched(), 1);
    EXPECT_EQ(target->getFrontPolygonModeCache(), 0x1b01u);
    EXPECT_EQ(target->getCullFaceMode(), 0x405u);
    EXPECT_EQ(target->getLightingDisabledByState(), 0);
    // The target has not sent these materials: it sends them again.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(target->getActiveFrontMaterial()), kyContext::STALE_MARKER);
    take();
    set.activate(target.get(), 0);
    EXPECT_EQ(countOf(take(), "Materialfv(0x408,"), 4u);

    kyRefPointer<kyState> global = new kyState();
    kyState::setGlobalState(c(), global.get());
    // Puts an entry on the state stack, so that cleaning has something to remove.
    kyState::push(c());
    c()->cleanContext();
    EXPECT_EQ(c()->getGlobalState(), nullptr);
    // A count of 1 is the test's own pointer; cleaning released the references held through the
    // context.
    EXPECT_EQ(global->getRef(), 1u);
    EXPECT_EQ(c()->getStateStack().getSize(), 0u);
}

TEST(kyVertexArrayState, EnablesFollowTheCacheAndDeactivateAllKeepsEdgeFlags)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyContext* c = context.get();
    kyVertexArrayState::enableVertex(c);
    kyVertexArrayState::enableVertex(c);
    kyVertexArrayState::enableNormal(c);
    kyVertexArrayState::enableEdgeFlag(c);
    kyVertexArrayState::enableTexCoord(c, 2);
    // The repeat still selects the client texture unit, 0x84c2 for unit 2, but does not enable the
    // array again. That accounts for the extra ClientActiveTexture in the list.
    kyVertexArrayState::enableTexCoord(c, 2);
    // The colour array was not enabled, so this adds no entry.
    kyVertexArrayState::disableColor(c);
    // A nonzero binding gives deactivateAll a buffer to release; it does so before it disables the
    // arrays.
    c->setBoundArrayBuffer(5);
    EXPECT_EQ(recorder.calls(), kyStateCalls({"EnableClientState(0x8074)", "EnableClientState(0x8075)",
                                              "EnableClientState(0x8079)", "ClientActiveTexture(0x84c2)",
                                              "EnableClientState(0x8078)", "ClientActiveTexture(0x84c2)"}));
    recorder.clear();
    kyVertexArrayState::deactivateAll(c);
    EXPECT_EQ(recorder.calls(), kyStateCalls({"BindBuffer(0x8892,0x0)", "DisableClientState(0x8074)",
                                              "DisableClientState(0x8075)", "ClientActiveTexture(0x84c2)",
                                              "DisableClientState(0x8078)"}));
    recorder.clear();
    // Three silent calls: the arrays and the buffer are already off, the edge flag array was left
    // on by deactivateAll, and unit 7 was not enabled. The disable that follows confirms that the
    // edge flag was still on.
    kyVertexArrayState::deactivateAll(c);
    kyVertexArrayState::enableEdgeFlag(c);
    kyVertexArrayState::disableTexCoord(c, 7);
    EXPECT_TRUE(recorder.calls().empty());
    kyVertexArrayState::disableEdgeFlag(c);
    EXPECT_EQ(recorder.calls(), kyStateCalls({"DisableClientState(0x8079)"}));
}

TEST(kyGraphicsStats, TextLayout)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyContextStatistics& s = context->getStatistics();
    s.m_totalTriangles = 120;
    s.m_triangles = 1;
    s.m_quads = 2;
    s.m_quadStrips = 3;
    s.m_triangleFans = 4;
    s.m_triangleStrips = 5;
    s.m_polygons = 6;
    s.m_points = 7;
    s.m_lines = 8;
    s.m_lineStrips = 9;
    s.m_lineLoops = 10;
    // In the order APP, LOCK, DATA, CULL, DRAW. They add up to 100, so each value equals its
    // percentage, and single digits are padded (7 prints as 07%). The figures in brackets stay at
    // 00%, as just row 0 is filled.
    const double first[5] = {7, 13, 0, 30, 50};
    for (int i = 0; i < 5; ++i)
        s.m_timings[0][i] = first[i];
    context->setTextureActivations(11);
    context->setTextureUploads(12);
    context->setTextureBytes(2500000);
    EXPECT_EQ(kyTestSupport::text(kyGraphicsStats(context.get())),
              "----- Statistics -----\n\nTOTAL Tri:120\n\nExec APP  :07% (00%)\n     LOCK :13% (00%)\n"
              "     DATA :00% (00%)\n     CULL :30% (00%)\n     DRAW :50% (00%)\n\nTRI:1 QUAD:2 QUADSTRIP:3\n"
              "TRIFAN:4 TRISTRIP:5 POLY:6\n\nPOINT:7 LINE:8\nLINESTRIP:9 LINELOOP:10\n\nTEX ACT:11 SIZE:2.5(M) "
              "TRANS:12");
    // Sizes are scaled by 1000 with up to three decimals: 45678 gives 45.678(k) and 1234567 rounds
    // to 1.235(M). Exactly 1000 is still printed plain. The trailing space keeps a search from
    // matching the start of a longer number.
    const std::pair<unsigned long long, const char*> sizes[] = {
        {1000, "SIZE:1000 "}, {1234567, "SIZE:1.235(M) "}, {45678, "SIZE:45.678(k) "}, {0, "SIZE:0 "}};
    for (const auto& size : sizes) {
        context->setTextureBytes(size.first);
        EXPECT_NE(kyTestSupport::text(kyGraphicsStats(context.get())).find(size.second), std::string::npos)
            << size.second;
    }
}

} // namespace
