/*
 * Runs lights and light states against a recording graphics layer and compares the calls, the
 * context's enable bytes and the published uniforms with expected values. Each activation test
 * creates the recorder first, then a context with a known matrix at transform index 1, then the
 * lights. Single lights are activated with a light number and a transform index, while a state
 * supplies both from its slots. The remaining tests check change counting, cloning, slot order,
 * transform indices and reference counts without recording calls.
 */
#include "kyLight.h"
#include "kyLightState.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyMatrixFunctions.h"
#include "kyRefPointer.h"

#include "kyTestSupport.h"

#include "kyLightTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// The context's eight light enable bytes as a mask (bit n: light n).
unsigned int lightEnableMask(kyContext& context)
{
    unsigned int mask = 0;
    // Any nonzero byte counts as on, so lights 2 and 5 give 0x24.
    for (unsigned int n = 0; n < 8; ++n)
        if (context.getLights().m_enabled[n])
            mask |= 1u << n;
    return mask;
}

void setLightEnableMask(kyContext& context, unsigned int mask)
{
    // Writes the bytes directly, so the recorder sees no call and nothing is published; a test can
    // set a starting state without disturbing what it measures.
    for (unsigned int n = 0; n < 8; ++n)
        context.getLights().m_enabled[n] = (mask >> n) & 1u;
}

/// The calls of names among the given ones.
std::vector<std::string> callsNamed(const kyTestSupport::GraphicsRecorder& recorder,
                                    const std::vector<std::string>& names)
{
    std::vector<std::string> kept;
    for (const std::string& call : recorder.calls()) {
        // The whole name before the parenthesis must match, so asking for "Enable" does not pick
        // up longer names that begin with it. The order of the recording is kept.
        const std::string name = call.substr(0, call.find('('));
        for (const std::string& wanted : names)
            if (name == wanted)
                kept.push_back(call);
    }
    return kept;
}

/// A context whose transform index 1 holds a translation by (1, 2, 3) and
/// whose loaded index is 0, so that activating index 1 loads it.
kyRefPointer<kyContext> lightContextWithTransform()
{
    kyRefPointer<kyContext> context = new kyContext();
    kyContextTransforms& t = context->getTransforms();
    t.m_matrices[0].makeIdentity();
    t.m_scales[0] = 1.0f;
    t.m_matrices[1].makeIdentity();
    // Elements 12 to 14 are the ones the recorder logs for a loaded matrix, which is why the
    // expected call reads "LoadMatrixf(1,2,3)".
    t.m_matrices[1][12] = 1.0f;
    t.m_matrices[1][13] = 2.0f;
    t.m_matrices[1][14] = 3.0f;
    t.m_scales[1] = 1.0f;
    return context;
}

TEST(kyLight, SettersCountChangesAndCloneCopies)
{
    kyRefPointer<kyLight> light = new kyLight("sun");
    EXPECT_EQ(light->getPosition(), kyLightPosition(10, 10, 0, 1));
    EXPECT_EQ(light->getSpotCutoff(), 180.0f);
    EXPECT_EQ(light->getSpotDirection().getDirection().z, -1.0f);
    EXPECT_TRUE(light->isEnabled());

    // id holds the expected count from here on: a real change is compared with ++id, a call that
    // changes nothing with id as it stands.
    unsigned int id = light->getUpdateID();
    light->setPosition(kyVec3_<float>(10, 10, 0)); // the same (p, 1): no change
    EXPECT_EQ(light->getUpdateID(), id);
    light->setPosition(1, 2, 3, 1);
    EXPECT_EQ(light->getUpdateID(), ++id);
    light->enableLight(1); // already on
    EXPECT_EQ(light->getUpdateID(), id);
    light->enableLight(0);
    EXPECT_EQ(light->getUpdateID(), ++id);
    EXPECT_FALSE(light->isEnabled());

    // A directional light always counts as a change, even when it repeats.
    light->setDirectionalLight(0, 0, -1);
    light->setDirectionalLight(0, 0, -1);
    EXPECT_EQ(light->getUpdateID(), id + 2);
    // The direction is stored negated with a fourth component of 0: (0,0,-1) becomes (0,0,1,0).
    // That 0 is what tells a directional light from a positional one.
    EXPECT_EQ(light->getPosition(), kyLightPosition(0, 0, 1, 0));

    light->setDiffuseColor(0.5f, 0.25f, 0.125f, 1.0f);
    light->setSpot(0, -1, 0, 4, 30);
    light->setAttenuation(1, 0.5f, 0.25f);
    // The light was switched off above and new lights start on, so the disabled copy checked below
    // shows that clone carries the state over instead of using the default.
    kyRefPointer<kyLight> copy = static_cast<kyLight*>(light->clone());
    EXPECT_EQ(copy->getName(), kyString("sun"));
    EXPECT_EQ(copy->getUpdateID(), light->getUpdateID());
    EXPECT_EQ(copy->getPosition(), light->getPosition());
    EXPECT_EQ(copy->getDiffuseColor(), light->getDiffuseColor());
    EXPECT_EQ(copy->getSpotCutoff(), 30.0f);
    EXPECT_EQ(copy->getSpotExponent(), 4.0f);
    EXPECT_EQ(copy->getQuadraticAttenuation(), 0.25f);
    EXPECT_FALSE(copy->isEnabled());
}

// One activation: how the light is prepared, which number it gets, and the complete call sequence
// expected, in order.
struct LightActivationRow : kyTestSupport::NamedRow
{
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*setup)(kyLight&);
    unsigned int number;
    // Sets the light's enable byte before activation, in which case no Enable call may follow.
    bool alreadyEnabled;
    std::vector<std::string> calls;
};

// The first argument of the light calls is 0x4000 plus the light number, so light 3 appears as
// 0x4003. Enable comes last, after all values are sent. Values are compared as "%g" text, where a
// negative zero would print as "-0", so the zeros of a negated direction must be positive too.
const LightActivationRow kLightActivationCases[] = {
    {{"PositionalLightSendsAttenuation"},
     [](kyLight&) {},
     0,
     false,
     {"LoadMatrixf(1,2,3)", "FrontFace(0x901)", "Lightfv(0x4000,0x1203,10,10,0,1)", "Lightfv(0x4000,0x1200,0,0,0,1)",
      "Lightfv(0x4000,0x1201,1,1,1,1)", "Lightfv(0x4000,0x1202,1,1,1,1)", "Lightf(0x4000,0x1207,1)",
      "Lightf(0x4000,0x1208,0)", "Lightf(0x4000,0x1209,0)", "Lightf(0x4000,0x1206,180)", "Enable(0x4000)"}},
    {{"DirectionalLightSendsNoAttenuation"},
     [](kyLight& light) { light.setDirectionalLight(0, 0, -1); },
     3,
     false,
     {"LoadMatrixf(1,2,3)", "FrontFace(0x901)", "Lightfv(0x4003,0x1203,0,0,1,0)", "Lightfv(0x4003,0x1200,0,0,0,1)",
      "Lightfv(0x4003,0x1201,1,1,1,1)", "Lightfv(0x4003,0x1202,1,1,1,1)", "Lightf(0x4003,0x1206,180)",
      "Enable(0x4003)"}},
    {{"Cutoff90IsNoSpot"},
     [](kyLight& light) {
         // At a cutoff of exactly 90 the light is sent as no spot: the cutoff goes out as 180, and
         // neither the direction nor the exponent 5 appears.
         light.setSpot(0, 0, -1, 5, 90);
         // Three different values, so that a swapped pair of attenuation calls would show.
         light.setAttenuation(2, 0.5f, 0.25f);
     },
     1,
     false,
     {"LoadMatrixf(1,2,3)", "FrontFace(0x901)", "Lightfv(0x4001,0x1203,10,10,0,1)", "Lightfv(0x4001,0x1200,0,0,0,1)",
      "Lightfv(0x4001,0x1201,1,1,1,1)", "Lightfv(0x4001,0x1202,1,1,1,1)", "Lightf(0x4001,0x1207,2)",
      "Lightf(0x4001,0x1208,0.5)", "Lightf(0x4001,0x1209,0.25)", "Lightf(0x4001,0x1206,180)", "Enable(0x4001)"}},
    {{"Cutoff89_9SendsTheSpot"},
     [](kyLight& light) {
         // Just under 90 the spot is real: direction, cutoff and exponent are all sent, in that
         // order. "%g" rounds to six digits, so the float nearest 89.9 still prints as 89.9.
         light.setSpot(0, -1, 0, 8, 89.9f);
         light.setAmbientColor(0.25f, 0.5f, 0.75f, 1);
     },
     7,
     false,
     {"LoadMatrixf(1,2,3)", "FrontFace(0x901)", "Lightfv(0x4007,0x1203,10,10,0,1)",
      "Lightfv(0x4007,0x1200,0.25,0.5,0.75,1)", "Lightfv(0x4007,0x1201,1,1,1,1)", "Lightfv(0x4007,0x1202,1,1,1,1)",
      "Lightf(0x4007,0x1207,1)", "Lightf(0x4007,0x1208,0)", "Lightf(0x4007,0x1209,0)", "Lightfv(0x4007,0x1204,0,-1,0)",
      "Lightf(0x4007,0x1206,89.9)", "Lightf(0x4007,0x1205,8)", "Enable(0x4007)"}},
    {{"EnabledLightIsNotEnabledAgain"},
     [](kyLight& light) { light.setDirectionalLight(1, 0, 0); },
     2,
     true,
     {"LoadMatrixf(1,2,3)", "FrontFace(0x901)", "Lightfv(0x4002,0x1203,-1,0,0,0)", "Lightfv(0x4002,0x1200,0,0,0,1)",
      "Lightfv(0x4002,0x1201,1,1,1,1)", "Lightfv(0x4002,0x1202,1,1,1,1)", "Lightf(0x4002,0x1206,180)"}},
};

class kyLightActivation : public ::testing::TestWithParam<LightActivationRow>
{
};

// Transform index 1 differs from the loaded index 0, so each row starts with the matrix load,
// ahead of the light's position.
TEST_P(kyLightActivation, SendsTheLightUnderItsTransform)
{
    const LightActivationRow& row = GetParam();
    // Declared first, so it is in place before any call is made and is destroyed after the context
    // and the light.
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = lightContextWithTransform();
    kyRefPointer<kyLight> light = new kyLight();
    row.setup(*light);
    if (row.alreadyEnabled)
        context->getLights().m_enabled[row.number] = 1;
    light->activate(context.get(), row.number, 1);
    EXPECT_EQ(recorder.calls(), row.calls);
    // All bytes start at zero apart from the row's own light, so exactly one bit may be set: light
    // 7 gives 0x80.
    EXPECT_EQ(lightEnableMask(*context), 1u << row.number);
    EXPECT_EQ(context->getTransformIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(kyLight, kyLightActivation, ::testing::ValuesIn(kLightActivationCases),
                         kyTestSupport::RowName());

TEST(kyLight, EnableBytesArePublishedOnEveryChange)
{
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = lightContextWithTransform();
    kyRefPointer<kyLight> light = new kyLight();
    light->activate(context.get(), 2, 0);
    light->activate(context.get(), 5, 0);
    EXPECT_EQ(kyTestSupport::publishedEnabledLights(), (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0}));
    // Deactivation is static and needs only the number; no light object is involved.
    kyLight::deactivate(context.get(), 2);
    kyLight::deactivate(context.get(), 3); // was off: nothing
    EXPECT_EQ(kyTestSupport::publishedEnabledLights(), (std::vector<int>{0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(callsNamed(recorder, {"Enable", "Disable"}),
              (std::vector<std::string>{"Enable(0x4002)", "Enable(0x4005)", "Disable(0x4002)"}));
    // The published values are global and outlast the context, so the last light is switched off
    // to leave them all zero.
    kyLight::deactivate(context.get(), 5);
}

// --- Light states ---------------------------------------------------------------

TEST(kyLightState, NinthLightDropsTheFirst)
{
    std::vector<kyRefPointer<kyLight>> lights;
    lights.reserve(16); // growing would copy, and copies of the pointers clone
    kyLightState state;
    for (unsigned int i = 0; i < 9; ++i) {
        lights.push_back(new kyLight());
        // The ninth call, with i at 8, finds the state full: lights[0] goes, the others move down
        // one slot, and slot n then holds lights[n + 1].
        state.addLight(lights.back().get());
    }
    EXPECT_EQ(state.getNumberOfLights(), 8u);
    EXPECT_EQ(state.getLight(0), lights[1].get());
    EXPECT_EQ(state.getLight(7), lights[8].get());
    // Past the count (and past the eight slots) there is no light.
    EXPECT_EQ(state.getLight(8), nullptr);
    EXPECT_EQ(state.getLight(1000), nullptr);
    // The dropped light is released by the state.
    EXPECT_EQ(lights[0]->getRef(), 1u);
    // One reference from the vector and one from the state.
    EXPECT_EQ(lights[1]->getRef(), 2u);
    // Null is ignored. Had it been stored, the full state would have dropped another light and
    // slot 7 would be null.
    state.addLight(nullptr);
    EXPECT_EQ(state.getLight(7), lights[8].get());
}

TEST(kyLightState, AddKeepsIndicesAndDropsTheOldest)
{
    std::vector<kyRefPointer<kyLight>> lights;
    lights.reserve(16); // growing would copy, and copies of the pointers clone
    kyLightState first;
    kyLightState second;
    for (unsigned int i = 0; i < 10; ++i) {
        lights.push_back(new kyLight());
        (i < 6 ? first : second).addLight(lights.back().get());
    }
    // Set once the lights are in: lights 0 to 5 carry 11 and lights 6 to 9 carry 22 into the
    // merge.
    first.setAllTransformIndex(11);
    second.setAllTransformIndex(22);
    first.add(second);
    ASSERT_EQ(first.getNumberOfLights(), 8u);
    // Six plus four is two over the limit, so lights 0 and 1 drop out. Slots 0 to 3 hold lights 2
    // to 5 with index 11, slots 4 to 7 hold lights 6 to 9 with index 22.
    for (unsigned int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(first.getLight(slot), lights[slot + 2].get()) << slot;
        EXPECT_EQ(first.getSlotTransformIndex(slot), slot < 4 ? 11u : 22u) << slot;
    }
    EXPECT_EQ(first.getTransformIndex(lights[9].get()), 22u);
    // A light that is not held reports 0, which cannot be told apart from a held light at index 0.
    EXPECT_EQ(first.getTransformIndex(lights[0].get()), 0u);

    // A state added to itself doubles up to the limit.
    kyLightState self;
    self.addLight(lights[0].get());
    self.addLight(lights[1].get());
    // Source and target are the same object, so add must not keep following a count that grows as
    // it appends: two lights become four.
    self.add(self);
    EXPECT_EQ(self.getNumberOfLights(), 4u);
    EXPECT_EQ(self.getLight(2), lights[0].get());
}

TEST(kyLightState, RemoveMovesLightsWithTheirIndices)
{
    kyRefPointer<kyLight> a = new kyLight();
    kyRefPointer<kyLight> b = new kyLight();
    kyRefPointer<kyLight> c = new kyLight();
    kyLightState accumulated;
    kyLightState one;
    one.addLight(a.get());
    one.setAllTransformIndex(1);
    kyLightState two;
    two.addLight(b.get());
    two.addLight(c.get());
    two.setAllTransformIndex(2);
    accumulated.add(one);
    accumulated.add(two);

    // The temporary pointer keeps the unknown light alive until the call has returned.
    accumulated.removeLight(kyRefPointer<kyLight>(new kyLight()).get()); // not held: nothing
    EXPECT_EQ(accumulated.getNumberOfLights(), 3u);
    // Removing slot 0 moves b and c down. Their indices must move along, or b would report the 1
    // that belonged to a.
    accumulated.removeLight(a.get());
    EXPECT_EQ(accumulated.getNumberOfLights(), 2u);
    EXPECT_EQ(accumulated.getLight(0), b.get());
    EXPECT_EQ(accumulated.getLight(2), nullptr);
    // b keeps the place it was recorded with.
    EXPECT_EQ(accumulated.getTransformIndex(b.get()), 2u);
    EXPECT_EQ(a->getRef(), 2u); // a and one
}

TEST(kyLightState, CopiesShareTheLights)
{
    kyRefPointer<kyLight> light = new kyLight();
    kyLightState state;
    state.addLight(light.get());
    state.setAllTransformIndex(4);
    const kyLightState copy(state);
    kyLightState assigned;
    // Assigned to an existing state, so the assignment operator runs and not the copy constructor
    // used above.
    assigned = copy;
    EXPECT_EQ(copy.getLight(0), light.get());
    EXPECT_EQ(assigned.getLight(0), light.get());
    EXPECT_EQ(assigned.getSlotTransformIndex(0), 4u);
    // The local pointer and the three states hold one reference each; a cloned light would have
    // left this count lower.
    EXPECT_EQ(light->getRef(), 4u);
}

// One state activation: the lights it holds, the context before it, and the switches and published
// values after it.
struct LightStateRow : kyTestSupport::NamedRow
{
    std::vector<bool> lights; // one light per entry: whether it is enabled
    // Enable bytes before activation, as a mask; 0x23 means lights 0, 1 and 5 are on.
    unsigned int enabledBefore;
    unsigned char disabledByState;
    // Only the Enable and Disable calls, in order; matrix and light value calls are filtered out.
    std::vector<std::string> enables;
    int lighting;
    unsigned int enabledAfter;
};

// 0xb50 switches lighting as a whole, 0x4000 and up the single lights. Only lights whose byte
// changes get a call: 0x07 with three enabled lights needs none, while 0xFF with one light needs
// seven Disable calls. Lighting is switched on before the lights are looked at, so a state with
// only disabled lights turns it off again at the end.
const LightStateRow kLightStateCases[] = {
    {{"SecondLightDisabledTurnsLight1Off"},
     {true, false},
     0x02,
     0,
     {"Enable(0xb50)", "Enable(0x4000)", "Disable(0x4001)"},
     1,
     0x01},
    {{"LightingDisabledByStateTurnsEverythingOff"},
     {true, true},
     0x23,
     1,
     {"Disable(0xb50)", "Disable(0x4000)", "Disable(0x4001)", "Disable(0x4005)", "Disable(0xb50)"},
     0,
     0x00},
    {{"NoLightsDisableLighting"}, {}, 0x04, 0, {"Disable(0xb50)", "Disable(0x4002)"}, 0, 0x00},
    {{"OnlyDisabledLightsTurnLightingOffAgain"},
     {false},
     0x00,
     0,
     {"Enable(0xb50)", "Disable(0xb50)"},
     0,
     0x00},
    {{"LightsOnStayOn"}, {true, true, true}, 0x07, 0, {"Enable(0xb50)"}, 1, 0x07},
    {{"ShorterStateTurnsTheRestOff"}, {true}, 0xFF, 0,
     {"Enable(0xb50)", "Disable(0x4001)", "Disable(0x4002)", "Disable(0x4003)", "Disable(0x4004)",
      "Disable(0x4005)", "Disable(0x4006)", "Disable(0x4007)"},
     1, 0x01},
};

class kyLightStateActivation : public ::testing::TestWithParam<LightStateRow>
{
};

TEST_P(kyLightStateActivation, SwitchesLightingAndLights)
{
    const LightStateRow& row = GetParam();
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = lightContextWithTransform();
    setLightEnableMask(*context, row.enabledBefore);
    context->setLightingDisabledByState(row.disabledByState);
    std::vector<kyRefPointer<kyLight>> lights;
    lights.reserve(16); // growing would copy, and copies of the pointers clone
    kyLightState state;
    for (bool enabled : row.lights) {
        lights.push_back(new kyLight());
        // A disabled light still takes a slot, so {true, false} puts the disabled one at number 1
        // and that light is switched off.
        lights.back()->enableLight(enabled ? 1 : 0);
        state.addLight(lights.back().get());
    }
    state.activate(context.get());
    EXPECT_EQ(callsNamed(recorder, {"Enable", "Disable"}), row.enables);
    EXPECT_EQ(lightEnableMask(*context), row.enabledAfter);
    EXPECT_EQ(kyTestSupport::publishedLighting(), row.lighting);
    std::vector<int> bytes;
    for (unsigned int n = 0; n < 8; ++n)
        bytes.push_back((row.enabledAfter >> n) & 1u);
    // The bytes are published only when one changes. In a row that changes nothing, the global
    // values may still be those of an earlier test, so they are not compared.
    if (row.enabledAfter != row.enabledBefore) {
        EXPECT_EQ(kyTestSupport::publishedEnabledLights(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(kyLightState, kyLightStateActivation, ::testing::ValuesIn(kLightStateCases),
                         kyTestSupport::RowName());

TEST(kyLightState, EachLightIsSentWithItsOwnTransform)
{
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = lightContextWithTransform();
    kyRefPointer<kyLight> near = new kyLight();
    kyRefPointer<kyLight> far = new kyLight();
    kyLightState placed;
    placed.addLight(near.get());
    kyLightState other;
    other.addLight(far.get());
    // Only far gets index 1. near stays at index 0, which the context already has loaded, so no
    // matrix load comes before its Enable.
    other.setAllTransformIndex(1);
    placed.add(other);
    placed.activate(context.get());
    // The load must fall between the two lights, because a light's position is transformed by the
    // matrix current when it is sent.
    EXPECT_EQ(callsNamed(recorder, {"LoadMatrixf", "Enable"}),
              (std::vector<std::string>{"Enable(0xb50)", "Enable(0x4000)", "LoadMatrixf(1,2,3)", "Enable(0x4001)"}));
    // Activation leaves the last light's transform loaded and does not go back to index 0.
    EXPECT_EQ(context->getTransformIndex(), 1);
}

} // namespace
