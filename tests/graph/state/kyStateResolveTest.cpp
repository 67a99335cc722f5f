/*
 * Checks how a state combines with the states above it, and what is worked out from the result.
 * Making a state current resolves its own settings against the state that was current before, and
 * the outcome is kept per context, where getCurrentStateAttribute() reads it. A version number in
 * the own settings tells whether that outcome is still good, so the tests cover both the resolved
 * values and the calls that raise the version. Further tests cover the state stack, the global
 * state, the choice of render stage and the settings derived from a texture's alpha. The last one
 * resolves one tree from two threads, with a context for each.
 */
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTexture.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

/// Objects the resolution rows hand out: two textures, two programs.
struct kyStateResolveObjects
{
    kyRefPointer<kyTexture> t1 = new kyTexture();
    kyRefPointer<kyTexture> t2 = new kyTexture();
    kyRefPointer<kyGFXProgram> parentProgram = new kyGFXProgram("parent");
    kyRefPointer<kyGFXProgram> childProgram = new kyGFXProgram("child");
};

// Fills in a state before it is made current. Plain functions keep the rows constant, so the
// objects they need are passed in.
typedef void (*kyStateResolveSetup)(kyState&, kyStateResolveObjects&);

/// A parent and a child state; the child is made current under the parent
/// and its resolution is compared with the expected masks and values.
struct kyStateResolveCase : kyTestSupport::NamedRow
{
    kyStateResolveSetup parent;
    kyStateResolveSetup child;
    // Both masks are compared whole, so a mode that appears without being expected fails the row
    // too.
    unsigned int enabled;
    unsigned int disabled;
    // With 0 the texture list is not looked at; otherwise it must hold exactly one entry.
    int texture;         // 0 none, 1 t1, 2 t2
    float transparency;
    unsigned char transparent;
    int programs;        // -1 no check, else the list count (programs at 0 and 2 checked)
    int program0;        // 0 null, 1 child program
    int program2;        // 0 null, 2 parent program
};

// Makes no call at all, which leaves the state without settings of its own.
void resolveNothing(kyState&, kyStateResolveObjects&) {}
void resolveParentTextured(kyState& s, kyStateResolveObjects& o)
{
    s.setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    s.setTexture(o.t1.get());
    s.setTransparency(0.5f, 1);
}
// The override makes the parent's texture win over one set by the child.
void resolveParentForcesTexture(kyState& s, kyStateResolveObjects& o)
{
    resolveParentTextured(s, o);
    s.setOverride(KY_STATE_TEXTURE, KY_STATE_ON);
}
void resolveChildTextured(kyState& s, kyStateResolveObjects& o)
{
    s.setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    s.setTexture(o.t2.get());
}
// Switches no mode on, yet counts as a setting of its own, so the child is really resolved and
// does not just take over the parent's result.
void resolveHalf(kyState& s, kyStateResolveObjects&)
{
    s.setTransparency(0.5f, 1);
}
// The second argument 0 keeps this value from being multiplied with the parent's.
void resolveHalfNoAccumulation(kyState& s, kyStateResolveObjects&)
{
    s.setTransparency(0.5f, 0);
}
// Blending is forced here but never switched on or off; only the alpha test is set.
void resolveForcesBlendingUnset(kyState& s, kyStateResolveObjects&)
{
    s.setOverride(KY_STATE_BLENDING, KY_STATE_ON);
    s.setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
}
void resolveBlends(kyState& s, kyStateResolveObjects&)
{
    s.setMode(KY_STATE_BLENDING, KY_STATE_ON);
}
// Serves as a parent in one row, to show that an off mode is inherited, and as a child in another.
void resolveStippleOff(kyState& s, kyStateResolveObjects&)
{
    s.setMode(KY_STATE_LINE_STIPPLE, KY_STATE_OFF);
    s.setMode(KY_STATE_BLENDING, KY_STATE_ON);
}
// The fragment program lands at index 2 of the program list, the vertex program of
// resolveChildProgram at index 0, so the two never compete for one entry.
void resolveParentProgram(kyState& s, kyStateResolveObjects& o)
{
    s.setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    s.setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, o.parentProgram.get());
}
void resolveParentForcesProgram(kyState& s, kyStateResolveObjects& o)
{
    resolveParentProgram(s, o);
    s.setOverride(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
}
void resolveChildProgram(kyState& s, kyStateResolveObjects& o)
{
    s.setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    s.setGFXProgram(KY_GFX_VERTEX_PROGRAM, o.childProgram.get());
}

const unsigned int kResolveTextureAndStage = KY_STATE_TEXTURE;

// Transparency multiplies on the way down: 0.5 under 0.5 gives 0.25, or 0.5 when the child does
// not accumulate. For programs the override decides between merging and replacing. Forced, the
// child's entry 0 and the parent's entry 2 both remain; unforced, the child's list replaces the
// parent's and entry 2 is null. An inherited list has six entries as well.
const kyStateResolveCase kResolveCases[] = {
    // A child without settings takes the parent's resolution, transparency included.
    {{"ChildWithoutSettings"}, resolveParentTextured, resolveNothing, kResolveTextureAndStage, 0, 1, 0.5f, 1, -1, 0, 0},
    {{"ChildTextureUnderForcingParent"}, resolveParentForcesTexture, resolveChildTextured, KY_STATE_TEXTURE, 0, 1,
     0.5f, 1, -1, 0, 0},
    {{"ChildTextureKeptWithoutForce"}, resolveParentTextured, resolveChildTextured, KY_STATE_TEXTURE, 0, 2, 0.5f, 1,
     -1, 0, 0},
    {{"TransparencyAccumulates"}, resolveHalf, resolveHalf, 0, 0, 0, 0.25f, 1, -1, 0, 0},
    {{"TransparencyKeptWithoutAccumulation"}, resolveHalf, resolveHalfNoAccumulation, 0, 0, 0, 0.5f, 1, -1, 0, 0},
    // Forced but not set above: the child's own setting is dropped from both masks.
    {{"ForcedWithoutSettingEndsInNeitherMask"}, resolveForcesBlendingUnset, resolveBlends, KY_STATE_ALPHA_FUNC, 0, 0,
     1.0f, 0, -1, 0, 0},
    {{"DisabledModeInherited"}, resolveStippleOff, resolveHalf, KY_STATE_BLENDING, KY_STATE_LINE_STIPPLE, 0, 0.5f, 1,
     -1, 0, 0},
    {{"ChildOffBeatsUnforcedParent"}, resolveBlends, resolveStippleOff, KY_STATE_BLENDING, KY_STATE_LINE_STIPPLE, 0,
     1.0f, 0, -1, 0, 0},
    {{"ProgramsInheritedBroughtToSix"}, resolveParentProgram, resolveHalf, KY_STATE_GFX_PROGRAM, 0, 0, 0.5f, 1, 6, 0,
     2},
    {{"ForcedProgramsMergeByEntry"}, resolveParentForcesProgram, resolveChildProgram, KY_STATE_GFX_PROGRAM, 0, 0,
     1.0f, 0, 6, 1, 2},
    {{"OwnProgramsWithoutForce"}, resolveParentProgram, resolveChildProgram, KY_STATE_GFX_PROGRAM, 0, 0, 1.0f, 0, 6,
     1, 0},
};

class kyStateResolve : public ::testing::TestWithParam<kyStateResolveCase>
{
};

// Applies the two setups, makes the parent and then the child current, and compares the child's
// resolution with the row.
TEST_P(kyStateResolve, ChildResolvesAgainstParent)
{
    const kyStateResolveCase& row = GetParam();
    kyStateResolveObjects objects;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyState> parent = new kyState();
    kyRefPointer<kyState> child = new kyState();
    row.parent(*parent, objects);
    row.child(*child, objects);

    // The order matters: the child resolves against whatever is current when it is set, so the
    // parent has to come first.
    kyState::setCurrentState(context.get(), parent.get());
    kyState::setCurrentState(context.get(), child.get());
    EXPECT_EQ(kyState::getCurrentState(context.get()), child.get());
    const kyStateAttribute& r = child->getCurrentStateAttribute(context.get());
    EXPECT_EQ(r.m_enabled, row.enabled);
    EXPECT_EQ(r.m_disabled, row.disabled);
    if (row.texture) {
        ASSERT_EQ(r.m_textures.size(), 1u);
        EXPECT_EQ(r.m_textures[0].get(), row.texture == 1 ? objects.t1.get() : objects.t2.get());
    }
    EXPECT_FLOAT_EQ(r.m_transparency, row.transparency);
    EXPECT_EQ(r.m_transparent, row.transparent);
    if (row.programs >= 0) {
        // The size is asserted, not just expected, because entries 0 and 2 are read next.
        ASSERT_EQ(r.m_programs.size(), static_cast<std::size_t>(row.programs));
        EXPECT_EQ(r.m_programs[0].get(), row.program0 ? objects.childProgram.get() : nullptr);
        EXPECT_EQ(r.m_programs[2].get(), row.program2 ? objects.parentProgram.get() : nullptr);
    }
    // The parent's forced modes travel down with the resolution.
    EXPECT_EQ(child->getAccumulatedOverrides(context->getContextID()),
              parent->getOverrideMask() | child->getOverrideMask());
}

INSTANTIATE_TEST_SUITE_P(kyState, kyStateResolve, ::testing::ValuesIn(kResolveCases), kyTestSupport::RowName());

TEST(kyState, OnlyAChangeAboveResolvesAgain)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyState> root = new kyState();
    kyRefPointer<kyState> parent = new kyState();
    kyRefPointer<kyState> child = new kyState();
    kyRefPointer<kyState> sibling = new kyState();
    root->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    parent->setTransparency(0.5f, 1);
    child->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
    sibling->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);

    kyContext* c = context.get();
    // Visits the tree as a traversal would: down to the child, back up to the parent, then to the
    // sibling. Starting from null makes the root resolve against nothing.
    const auto walk = [&]() {
        kyState::setCurrentState(c, nullptr);
        kyState::setCurrentState(c, root.get());
        kyState::setCurrentState(c, parent.get());
        kyState::setCurrentState(c, child.get());
        kyState::setCurrentState(c, parent.get());
        kyState::setCurrentState(c, sibling.get());
    };
    walk();
    // A reference into the state's cached entry for this context. It is kept over the later walks,
    // so the mark written through it can be read again.
    kyStateAttribute& resolved = child->getCurrentStateAttribute(c);
    // Blending comes from the root and the polygon mode from the child; the parent adds only
    // transparency.
    EXPECT_EQ(resolved.m_enabled, KY_STATE_BLENDING | KY_STATE_POLYGON_MODE);
    // A mark in the cached resolution shows whether it is made again.
    resolved.m_blendSource = 0x77;
    walk();
    EXPECT_EQ(resolved.m_blendSource, 0x77u) << "an unchanged tree resolved again";
    // The sibling is not above the child, so its new version must not reach the child's cached
    // entry.
    sibling->setBlendFunction(0x302, 0x303);
    child->setActionStage(9); // stored without a bump
    walk();
    EXPECT_EQ(resolved.m_blendSource, 0x77u) << "a change beside or an unbumped value resolved again";
    // The root is two levels up, so its change has to pass through the parent to reach the child.
    // The mark is then overwritten by the inherited blend source.
    root->setBlendFunction(0x302, 0x303);
    walk();
    EXPECT_EQ(resolved.m_blendSource, 0x302u);
    EXPECT_EQ(resolved.m_enabled, KY_STATE_BLENDING | KY_STATE_POLYGON_MODE);
}

/// Bump rules: what each call does to the own version from a fresh state.
struct kyStateBumpCase : kyTestSupport::NamedRow
{
    // Takes the state and one object of each kind; a row uses what it needs.
    void (*change)(kyState&, kyTexture*, kyMaterial*, kyGFXProgram*);
    unsigned int bumps;
};

// Growing a list and storing a new entry count separately. A texture at unit 2 of a fresh state
// bumps twice, while null at unit 1 bumps once, because the grown entry is null already. Even
// getTexture(5) bumps, since reading past the end grows the list. Setting a value that is already
// there does not bump, with programs as the exception: the same program set twice gives 2.
const kyStateBumpCase kBumpCases[] = {
    {{"SameTextureTwice"}, [](kyState& s, kyTexture* t, kyMaterial*, kyGFXProgram*) { s.setTexture(t); s.setTexture(t); }, 2},
    {{"TextureUnitTwoGrowsAndStores"}, [](kyState& s, kyTexture* t, kyMaterial*, kyGFXProgram*) { s.setTexture(t, 2); }, 2},
    {{"NullIntoGrownEntry"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.setTexture(nullptr, 1); }, 1},
    {{"GetTextureFiveGrows"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.getTexture(5); s.getTexture(5); }, 1},
    {{"SameCountOfEnvironments"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.setNumberOfTexEnv(0); }, 0},
    {{"CountOfGenerations"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.setNumberOfTexGen(3); s.setNumberOfTexGen(3); }, 1},
    {{"SameMaterialTwice"}, [](kyState& s, kyTexture*, kyMaterial* m, kyGFXProgram*) { s.setMaterial(m); s.setMaterial(m); s.setBackMaterial(m); }, 2},
    {{"ProgramAlwaysBumps"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram* p) { s.setGFXProgram(KY_GFX_VERTEX_PROGRAM, p); s.setGFXProgram(KY_GFX_VERTEX_PROGRAM, p); }, 2},
    {{"StageAndDebugDoNot"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.setActionStage(12); s.setDebugMode(8); }, 0},
    {{"SameBlendFunction"}, [](kyState& s, kyTexture*, kyMaterial*, kyGFXProgram*) { s.setBlendFunction(1, 0); s.setBlendFunction(0x302, 0); }, 1},
};

class kyStateBump : public ::testing::TestWithParam<kyStateBumpCase>
{
};

TEST_P(kyStateBump, VersionCounts)
{
    kyRefPointer<kyState> state = new kyState();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyMaterial> material = new kyMaterial();
    kyRefPointer<kyGFXProgram> program = new kyGFXProgram();
    // Taken after construction, so the row counts just the bumps of its own calls, whatever
    // version a new state starts with.
    const unsigned int before = state->getOwnAttribute().m_version;
    GetParam().change(*state, texture.get(), material.get(), program.get());
    EXPECT_EQ(state->getOwnAttribute().m_version - before, GetParam().bumps);
}

INSTANTIATE_TEST_SUITE_P(kyState, kyStateBump, ::testing::ValuesIn(kBumpCases), kyTestSupport::RowName());

TEST(kyState, ListsGrowAndProgramListsStayAtSix)
{
    kyRefPointer<kyState> state = new kyState();
    // Reading index 5 of an empty list returns null and leaves six entries behind.
    EXPECT_EQ(state->getTexture(5), nullptr);
    EXPECT_EQ(state->getNumberOfTextures(), 6u);
    kyRefPointer<kyTexture> texture = new kyTexture();
    state->setTexture(texture.get(), 1);
    // Shrinking drops the entries from index 2 on and keeps the texture at index 1.
    state->setNumberOfTextures(2);
    EXPECT_EQ(state->getTexture(1), texture.get());
    EXPECT_EQ(state->getNumberOfTextures(), 2u);

    EXPECT_EQ(state->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), nullptr);
    kyRefPointer<kyGFXProgram> program = new kyGFXProgram();
    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, program.get());
    EXPECT_EQ(state->getOwnAttribute().m_programs.size(), 6u);
    EXPECT_EQ(state->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), program.get());
    // One reference is held by the local pointer, the other by the state's list.
    EXPECT_EQ(program->getRef(), 2u);
    // The valid indices are 0 to 5, so 6 is the first one refused.
    EXPECT_THROW(state->setGFXProgram(static_cast<kyGFXProgramType>(6), program.get()), kyBaseError);
}

TEST(kyState, StackAndGlobalState)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyContext* c = context.get();
    kyRefPointer<kyState> a = new kyState();
    kyState::push(c); // null is saved too
    kyState::setCurrentState(c, a.get());
    kyState::push(c);
    kyState::setCurrentState(c, nullptr);
    // Reset so that the check below can only see the mark set by pop().
    c->setStateChanged(0);
    kyState::pop(c);
    EXPECT_EQ(kyState::getCurrentState(c), a.get());
    EXPECT_EQ(c->getStateChanged(), 1);
    kyState::pop(c);
    EXPECT_EQ(kyState::getCurrentState(c), nullptr);
    // Two pushes were matched by two pops; a third finds the stack empty and throws.
    EXPECT_THROW(kyState::pop(c), kyBaseError);

    kyRefPointer<kyState> global = new kyState();
    global->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    kyState::setGlobalState(c, global.get());
    EXPECT_EQ(c->getGlobalState(), global.get());
    // Making a state global turns off the modes it does not enable, so its two masks together
    // cover all bits.
    EXPECT_EQ(global->getOwnAttribute().m_disabled, ~static_cast<unsigned int>(KY_STATE_MATERIAL));
    EXPECT_EQ(global->getRef(), 2u);
    // Setting the same global state again must not raise its version, as that would make the
    // states below it resolve again.
    const unsigned int version = global->getOwnAttribute().m_version;
    kyState::setGlobalState(c, global.get());
    EXPECT_EQ(global->getOwnAttribute().m_version, version);
}

/// The render stage asked for, from the current state's resolution.
struct kyStateStageCase : kyTestSupport::NamedRow
{
    void (*setup)(kyState&, kyTexture*);
    // Written to the engine's static flag before the stage is asked for.
    unsigned char multitexture;
    kyActionStage stage;
};

// Stage 3 is the default. The rows also fix the precedence: two texture entries without
// multitexture give 5 even when stage 7 is set explicitly, and an explicit 7 wins over the 18 that
// blending would give. Blending with the default factors 1 and 0 stays at 3. Setting unit 1 alone
// is enough for two entries, because the list grows over unit 0.
const kyStateStageCase kStageCases[] = {
    {{"Plain"}, [](kyState& s, kyTexture*) { s.setMode(KY_STATE_LINE_STIPPLE, KY_STATE_ON); }, 1, 3},
    {{"TwoTexturesWithoutMultitexture"},
     [](kyState& s, kyTexture* t) { s.setMode(KY_STATE_TEXTURE | KY_STATE_ACTION_STAGE, KY_STATE_ON); s.setTexture(t, 1); s.setActionStage(7); },
     0, 5},
    {{"TwoTexturesWithMultitexture"},
     [](kyState& s, kyTexture* t) { s.setMode(KY_STATE_TEXTURE, KY_STATE_ON); s.setTexture(t, 1); }, 1, 3},
    {{"ExplicitStage"}, [](kyState& s, kyTexture*) { s.setMode(KY_STATE_ACTION_STAGE | KY_STATE_BLENDING, KY_STATE_ON); s.setActionStage(7); s.setBlendFunction(0x302, 0x303); }, 1, 7},
    {{"Transparent"}, [](kyState& s, kyTexture*) { s.setTransparency(0.9f, 1); }, 1, 18},
    {{"Blending"}, [](kyState& s, kyTexture*) { s.setMode(KY_STATE_BLENDING, KY_STATE_ON); s.setBlendFunction(0x302, 0x303); }, 1, 18},
    {{"BlendingOneZero"}, [](kyState& s, kyTexture*) { s.setMode(KY_STATE_BLENDING, KY_STATE_ON); }, 1, 3},
};

// Saves and restores the static multitexture flag around each row, since a value left behind would
// change the stage chosen in later tests.
class kyStateStage : public ::testing::TestWithParam<kyStateStageCase>
{
protected:
    void SetUp() override { m_saved = kyGraphicsEngine::s_multitexture; }
    void TearDown() override { kyGraphicsEngine::s_multitexture = m_saved; }
    unsigned char m_saved = 0;
};

TEST_P(kyStateStage, UseActionStage)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyState> state = new kyState();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // With no current state the default stage is returned.
    EXPECT_EQ(kyState::useActionStage(context.get()), 3);
    GetParam().setup(*state, texture.get());
    kyGraphicsEngine::s_multitexture = GetParam().multitexture;
    kyState::setCurrentState(context.get(), state.get());
    EXPECT_EQ(kyState::useActionStage(context.get()), GetParam().stage);
}

INSTANTIATE_TEST_SUITE_P(kyState, kyStateStage, ::testing::ValuesIn(kStageCases), kyTestSupport::RowName());

/// A 4x4 image: 0 no alpha (RGB), 1 every alpha at half (continuous), 2
/// alphas 0 and 255 only, 3 a DXT1 image with alpha.
kyRefPointer<kyImage> kyStateAlphaImage(int kind)
{
    // The format alone is set here; the image gets no size and no pixels.
    if (kind == 3) {
        kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
        image->setFormat(KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
        return image;
    }
    kyRefPointer<kyImage> image = kyImage::createImage(kind == 0 ? KY_IMAGE_TYPE_RGB_8 : KY_IMAGE_TYPE_RGBA_8);
    image->setSize(4, 4, 1);
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x) {
            // Kind 2 is a checkerboard, with alpha 0 at (0,0) and 255 at (1,0). For kind 0 an
            // alpha is passed as well, but the image type is RGB.
            const unsigned char alpha = kind == 1 ? 128 : ((x + y) % 2 ? 255 : 0);
            image->setPixel(x, y, kyRGBA(static_cast<unsigned char>(200), 100, 50, alpha));
        }
    return image;
}

struct kyStateAlphaCase : kyTestSupport::NamedRow
{
    int image;
    // 64 bits wide, because one of the tested flags is bit 37.
    unsigned long long flags;
    unsigned int enabled;
    kyActionStage stage;
    float reference;  // 1 when the alpha test keeps its default
    unsigned int source;
};

// The literal must be 64 bits wide; shifting a 32-bit value by 37 is undefined.
const unsigned long long kAlphaBit37 = 1ull << 37;

// An image without alpha is left alone whatever the flags say. With alpha, bits 29, 28 and 37
// choose a stage and leave blending off, and bit 29 wins over bit 16 when both are set. Bit 16 or
// a half-transparent image gives blending with a low reference of 0.01. Bit 26 sends that same
// image to the settings used for alphas of 0 and 255: stage 4 and reference 0.6.
const kyStateAlphaCase kAlphaCases[] = {
    {{"NoAlphaChangesNothing"}, 0, 0x10000, 0, 3, 1.0f, 1},
    {{"Bit29Stage11"}, 2, 0x20000000ull | 0x10000, KY_STATE_ACTION_STAGE, 11, 1.0f, 1},
    {{"Bit28Stage12"}, 2, 0x10000000ull, KY_STATE_ACTION_STAGE, 12, 1.0f, 1},
    {{"Bit37Stage13"}, 2, kAlphaBit37, KY_STATE_ACTION_STAGE, 13, 1.0f, 1},
    {{"Bit16Blends"}, 2, 0x10000, KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC, 3, 0.01f, 0x302},
    {{"ContinuousAlphaBlends"}, 1, 0, KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC, 3, 0.01f, 0x302},
    {{"Bit26IgnoresContinuousAlpha"}, 1, 0x4000000, KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC | KY_STATE_ACTION_STAGE,
     4, 0.6f, 0x302},
    {{"Bit17TestsAt099"}, 2, 0x20000, KY_STATE_ALPHA_FUNC, 3, 0.99f, 1},
    {{"Dxt1TestsAt099"}, 3, 0, KY_STATE_ALPHA_FUNC, 3, 0.99f, 1},
    {{"BinaryAlphaDefault"}, 2, 0, KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC | KY_STATE_ACTION_STAGE, 4, 0.6f, 0x302},
};

class kyStateAlpha : public ::testing::TestWithParam<kyStateAlphaCase>
{
};

TEST_P(kyStateAlpha, BestAlphaTextureSettings)
{
    const kyStateAlphaCase& row = GetParam();
    kyRefPointer<kyImage> image = kyStateAlphaImage(row.image);
    kyRefPointer<kyState> state = new kyState();
    const unsigned int before = state->getOwnAttribute().m_version;
    state->setBestAlphaTextureSettings(image.get(), row.flags);
    EXPECT_EQ(state->getOwnAttribute().m_enabled, row.enabled);
    // The state counts as having settings only when a mode was switched on.
    EXPECT_EQ(state->hasOwnSettings(), row.enabled != 0);
    EXPECT_EQ(state->getActionStage(), row.stage);
    kyAlphaFuncFactor function = 0;
    float reference = 0;
    state->getAlphaFunc(function, reference);
    EXPECT_FLOAT_EQ(reference, row.reference);
    // A reference of 1 marks the rows whose alpha test is untouched, so the default function 0x207
    // is expected there and 0x204 in the others.
    EXPECT_EQ(function, row.reference == 1.0f ? 0x207u : 0x204u);
    kyStateBlendFactor source = 0, destination = 0;
    state->getBlendFunction(source, destination);
    EXPECT_EQ(source, row.source);
    EXPECT_EQ(destination, row.source == 1 ? 0u : 0x303u);
    // An image that changes nothing must not raise the version either, or the state would be
    // resolved again for no reason.
    if (row.enabled == 0) {
        EXPECT_EQ(state->getOwnAttribute().m_version, before);
    }
}

INSTANTIATE_TEST_SUITE_P(kyState, kyStateAlpha, ::testing::ValuesIn(kAlphaCases), kyTestSupport::RowName());

/// One tree, resolved from two contexts on two threads at once: each thread
/// reads and writes only its context's entries (run under ThreadSanitizer).
TEST(kyState, TwoContextsResolveOneTreeAtOnce)
{
    std::vector<kyRefPointer<kyState>> states;
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyMaterial> material = new kyMaterial();
    // Indices 0, 3 and 6 carry the texture and material, 1, 4 and 7 halve the transparency, and 2
    // and 5 have nothing of their own.
    for (int i = 0; i < 8; ++i) {
        kyRefPointer<kyState> state = new kyState();
        if (i % 3 == 0) {
            state->setMode(KY_STATE_TEXTURE | KY_STATE_MATERIAL, KY_STATE_ON);
            state->setTexture(texture.get());
            state->setMaterial(material.get());
        } else if (i % 3 == 1) {
            state->setTransparency(0.5f, 1);
        } // else: no settings of its own, the parent's resolution is taken
        states.push_back(state);
    }
    kyRefPointer<kyContext> first = new kyContext();
    kyRefPointer<kyContext> second = new kyContext();
    const auto render = [&](kyContext* context, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            kyState::setCurrentState(context, nullptr);
            for (kyRefPointer<kyState>& state : states) {
                // Saves the state that was current before, so the eight pops after the loop bring
                // the context back to null and leave its stack empty for the next round.
                kyState::push(context);
                kyState::setCurrentState(context, state.get());
                kyState::activateCurrentState(context);
            }
            for (std::size_t i = 0; i < states.size(); ++i)
                kyState::pop(context);
            context->setStateIndex(0); // the recorded list restarts
        }
    };
    // Per-context entries exist before both threads run (the arrays grow on
    // first use of a context ID).
    kyContext* contexts[2] = {first.get(), second.get()};
    for (kyContext* context : contexts)
        for (kyRefPointer<kyState>& state : states)
            state->getCurrentStateAttribute(context);
    // The second thread works on the second context while this one renders the first; the states
    // are shared by both.
    std::thread other([&]() { render(second.get(), 200); });
    render(first.get(), 200);
    // Must come before the checks, which read entries the other thread writes; destroying a thread
    // that was not joined would also end the program.
    other.join();
    for (kyContext* context : contexts) {
        // The last state, index 7, inherits both modes from index 6. Three states halve the
        // transparency on the way down, so 0.5 * 0.5 * 0.5 = 0.125 is expected in both contexts.
        const kyStateAttribute& last = states.back()->getCurrentStateAttribute(context);
        EXPECT_EQ(last.m_enabled, KY_STATE_TEXTURE | KY_STATE_MATERIAL);
        EXPECT_FLOAT_EQ(last.m_transparency, 0.125f);
    }
}

} // namespace
