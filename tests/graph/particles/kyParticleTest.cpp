/*
 * Exercises particle emission, membership of systems in spaces, the simulation step tied to a
 * scene render, and the motion, texture and drawing of the smoke system. An emitter makes
 * particles in its own frame and hands them to a system; the system's first step moves them into
 * the frame of the space that owns it, and later steps age and move them. The emission test
 * replays the emitter's random draws from one seed, so a change in the number or order of draws
 * breaks it. Times are passed in by hand, which keeps elapsed times known. Reference counts are
 * compared too, to show who still holds an object.
 */
#include "kyContext.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSimulationAction.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyRandom.h"
#include "kyScene.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Answers the traversal queries as a render pass that also follows transforms, which is the kind
// of pass the simulation trigger is tested with.
class ParticleRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// A system that counts its simulation steps and draws nothing.
class CountingSystem : public kyParticleSystem
{
public:
    // A null counter is allowed; such a system still records the time of its last step.
    explicit CountingSystem(int* steps = nullptr) : m_steps(steps) {}
    // The clone shares the counter, so its steps would add to the same total.
    kyReference* clone() const override { return new CountingSystem(m_steps); }
    void renderParticles(kyContext*) override {}
    void updateSimulation(double& time) override
    {
        if (m_steps)
            ++*m_steps;
        m_lastTime = time;
    }
    // Points at a counter owned by the test, which must outlive the system.
    int* m_steps;
    // Starts at -1, a time that no test here passes in, so a recorded step can be told from none.
    double m_lastTime = -1;
};

/// The particles one emission pass makes, computed with the same draws in
/// the same order as the emitter is to use them.
struct ExpectedParticle
{
    kyVec3 velocity;
    float energy;
    float scale;
};

// Predicts one pass from the current state of the random generator. It takes one draw for the
// count and then five per particle: energy, three for velocity, scale. Once room is used up the
// loop ends and takes no more draws, so the emitter must stop drawing at the same point to stay in
// step.
std::vector<ExpectedParticle> expectedPass(unsigned int n, double time, float energy, unsigned int room)
{
    const double r = kyRandom();
    // The two waves lie in 0.2 to 1 and 0.4 to 1, and the cast drops the fraction. With n 100 at
    // time 2.1 they are about 0.248 and 0.540, so a draw of 0.5 gives 100 * 0.5 * 0.134 = 6.7,
    // that is 6 particles.
    const unsigned int count =
        static_cast<unsigned int>(r * n * (std::sin(5 * time) * 0.4 + 0.6) * (std::cos(7 * time) * 0.3 + 0.7));
    std::vector<ExpectedParticle> made;
    for (unsigned int i = 0; i < count && i < room; ++i) {
        ExpectedParticle p;
        // For a draw between 0 and 1 the energy is 90 to 100 percent of the nominal value.
        p.energy = static_cast<float>((kyRandom() * 0.1 + 0.9) * energy);
        // Named draws fix the order. Calls placed straight in the kyVec3 arguments could be
        // evaluated in an order of the compiler's choice. The first of the three feeds z, the
        // second y and the third x.
        const double r2 = kyRandom(), r3 = kyRandom(), r4 = kyRandom();
        p.velocity = kyVec3(static_cast<float>(r4 * 2 - 1 + std::cos(time / 2) * std::sin(time)),
                            static_cast<float>(r3 * 2 - 1),
                            static_cast<float>(r2 * 2 - 1 + std::sin(time / 3) * std::cos(time / 5)));
        p.scale = static_cast<float>(kyRandom() * 0.5 + 0.5);
        made.push_back(p);
    }
    return made;
}

TEST(kyParticlePointEmitter, EmitsWhatTheSameDrawsGiveAndCarriesTheRateDebt)
{
    kyRefPointer<kyParticleSystemSmoke> system = new kyParticleSystemSmoke();
    kyRefPointer<kyParticlePointEmitter> emitter = new kyParticlePointEmitter("point");
    emitter->addParticleSystem(system.get());
    emitter->setPosition(kyVec3(1, 2, 3));
    emitter->setParticleType(7);
    emitter->setParticleColor(kyVec3(0.5f, 0.25f, 1));
    kyMatrix4 world;
    kyGetTranslationMatrix(world, 10, 0, 0);
    emitter->setCurrentTransform(world);

    // The steps of the test: (time, n the emitter is to compute).
    const struct
    {
        double time;
        // The values fit 1000 particles per second counted from the last pass: 2.1 - 2.0 gives 100
        // and 2.35 - 2.1 gives 250. At 2.0004 and 2.0008 less than one particle is due, so no pass
        // runs and the last emission time stays 2.0. That keeps the unspent time for the pass at
        // 2.1.
        unsigned int n; // 0: no pass
    } steps[] = {{2.0, 1}, {2.0004, 0}, {2.0008, 0}, {2.1, 100}, {2.35, 250}, {2.36, 10}};
    // The whole prediction is made first and the same seed is set again before the emitter runs.
    // Interleaving the two would make them share one stream of draws.
    kyRandomInit(1234);
    std::vector<ExpectedParticle> expected;
    double last = 0;
    for (const auto& step : steps) {
        // A skipped step must not consume a draw, or the later passes would be out of step.
        if (step.n) {
            // The test sets neither energy nor rate, so 10 is what it expects of a new emitter.
            // The n values add up to 361, so a room of 1000 is not reached.
            const std::vector<ExpectedParticle> pass = expectedPass(step.n, step.time, 10.0f, 1000);
            expected.insert(expected.end(), pass.begin(), pass.end());
        }
    }
    kyRandomInit(1234);
    unsigned int firstPass = 0;
    for (const auto& step : steps) {
        emitter->emitParticles(step.time);
        if (step.time == 2.0)
            firstPass = system->getNumberOfParticles();
        // Moves on just when a pass is due, even if that pass rounds down to zero particles.
        if (step.n)
            last = step.time;
        EXPECT_EQ(emitter->getLastEmissionTime(), last) << step.time;
    }
    EXPECT_LE(firstPass, 1u);
    // Equal sizes are required before the loop, since it indexes expected by the position of the
    // node in the list.
    ASSERT_EQ(system->getNumberOfParticles(), expected.size());
    // Keeps the comparison from passing on a nearly empty list.
    ASSERT_GT(expected.size(), 10u);
    unsigned int i = 0;
    // Relies on the list keeping emission order, so that the i-th node matches the i-th
    // prediction.
    for (auto* node = system->getParticles().getFirstNode(); node; node = node->m_next, ++i) {
        const kyParticleData* p = node->m_item;
        // The position stays in the emitter's frame, (1, 2, 3) and not (11, 2, 3). The shift by 10
        // travels separately in the particle's world transform.
        EXPECT_EQ(p->getPosition(), kyVec3(1, 2, 3));
        EXPECT_FLOAT_EQ(p->getEnergy(), expected[i].energy) << i;
        EXPECT_FLOAT_EQ(p->getScale(), expected[i].scale) << i;
        EXPECT_FLOAT_EQ(p->getVelocity().x, expected[i].velocity.x) << i;
        EXPECT_FLOAT_EQ(p->getVelocity().y, expected[i].velocity.y) << i;
        EXPECT_FLOAT_EQ(p->getVelocity().z, expected[i].velocity.z) << i;
        EXPECT_EQ(p->getWorldTransform(), world);
        EXPECT_EQ(p->getParticleType(), 7);
        EXPECT_EQ(p->getParticleColor(), kyVec3(0.5f, 0.25f, 1));
        // Emission leaves the flag clear, which tells the system that the particle still has to be
        // moved into the space's frame.
        EXPECT_FALSE(p->getInitialised());
    }
}

TEST(kyParticleSystem, AFullSystemRefusesParticles)
{
    kyRefPointer<kyParticleSystemSmoke> system = new kyParticleSystemSmoke();
    system->setMaxNumberOfParticles(3);
    kyRefPointer<kyParticlePointEmitter> emitter = new kyParticlePointEmitter();
    emitter->addParticleSystem(system.get());
    emitter->setParticlesPerSecond(100000);
    kyRandomInit(5);
    emitter->emitParticles(1.0);
    // A full second after the first call at 100000 a second, far more particles are due than the
    // three places can take.
    emitter->emitParticles(2.0);
    EXPECT_EQ(system->getNumberOfParticles(), 3u);
    EXPECT_FALSE(system->canAddParticle());
    kyRefPointer<kyParticleData> extra = new kyParticleData();
    system->addParticle(extra.get());
    EXPECT_EQ(system->getNumberOfParticles(), 3u);
    // One reference, the test's own, shows that a refused particle is not retained.
    EXPECT_EQ(extra->getRef(), 1u);
    // Freeing a single place is enough to make the system accept particles again.
    system->removeParticle(system->getParticles().getFirst());
    EXPECT_TRUE(system->canAddParticle());
}

// A search takes the name and the system to continue after, with null meaning from the start, and
// gives null when no further match exists. "fire" is registered between the two "smoke" entries,
// so the walk has to step over an entry of another name.
TEST(kyParticleSystem, RegistryWalksOneNameAndUnregistersOwnEntries)
{
    kyRefPointer<CountingSystem> first = new CountingSystem();
    kyRefPointer<CountingSystem> second = new CountingSystem();
    kyRefPointer<CountingSystem> elsewhere = new CountingSystem();
    first->registerParticleSystem("smoke");
    elsewhere->registerParticleSystem("fire");
    second->registerParticleSystem("smoke");
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", nullptr), first.get());
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", first.get()), second.get());
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", second.get()), nullptr);
    // The second reference is the registry's.
    EXPECT_EQ(first->getRef(), 2u);

    // Removal needs both the name and the system to match, so the entry of another system under
    // "fire" survives.
    second->unregisterParticleSystem("fire"); // not its entry: nothing
    EXPECT_EQ(kyParticleSystem::findParticleSystem("fire", nullptr), elsewhere.get());
    second->unregisterParticleSystem("smoke");
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", nullptr), first.get());
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", first.get()), nullptr);
    EXPECT_EQ(second->getRef(), 1u);

    // Drops the references the registry holds. It is reached through static calls, so entries left
    // behind would outlast this test.
    kyParticleSystem::unregisterAllParticleSystems();
    EXPECT_EQ(kyParticleSystem::findParticleSystem("smoke", nullptr), nullptr);
    EXPECT_EQ(kyParticleSystem::findParticleSystem("fire", nullptr), nullptr);
    EXPECT_EQ(first->getRef(), 1u);
}

TEST(kyParticleSpace, OwnsEachSystemOnceAndRebindsToTheLaterSpace)
{
    kyRefPointer<kyParticleSpace> a = new kyParticleSpace("a");
    kyRefPointer<kyParticleSpace> b = new kyParticleSpace("b");
    kyRefPointer<CountingSystem> system = new CountingSystem();
    a->addParticleSystem(system.get());
    EXPECT_EQ(system->getParticleSpace(), a.get());
    // Adding to b also takes the system out of a, which keeps a system in at most one space.
    b->addParticleSystem(system.get());
    EXPECT_EQ(a->getParticleSystems().getSize(), 0u);
    EXPECT_EQ(system->getParticleSpace(), b.get());
    b->removeParticleSystem(system.get());
    EXPECT_EQ(system->getParticleSpace(), nullptr);

    // A group with two spaces and an emitter below a subgroup.
    kyRefPointer<CountingSystem> early = new CountingSystem();
    kyRefPointer<CountingSystem> late = new CountingSystem();
    a->addParticleSystem(early.get());
    b->addParticleSystem(late.get());
    kyRefPointer<kyGroup> root = new kyGroup("root");
    kyRefPointer<kyGroup> sub = new kyGroup("sub");
    kyRefPointer<kyParticlePointEmitter> emitter = new kyParticlePointEmitter("emitter");
    // The child order matters: a comes before the emitter's subgroup and b after it. The emitter
    // ends up with the system of b, the later space, and with that one system alone.
    root->addNode(a.get());
    root->addNode(sub.get());
    root->addNode(b.get());
    sub->addNode(emitter.get());
    EXPECT_FALSE(emitter->getIsRunning());
    EXPECT_FALSE(emitter->getForceRecursiveIncludeBoundary());
    // Besides binding the system, this sets the emitter running and turns on its recursive
    // boundary flag, both of which were off before.
    EXPECT_TRUE(kyParticleSpace::rebindParticleSpaces(root.get(), nullptr));
    ASSERT_EQ(emitter->getParticleSystems().getSize(), 1u);
    EXPECT_EQ(emitter->getParticleSystems().getFirst(), late.get());
    EXPECT_TRUE(emitter->getIsRunning());
    EXPECT_TRUE(emitter->getForceRecursiveIncludeBoundary());
    // The subgroup holds an emitter but no space, so there is nothing to bind and the result is
    // false. A null root gives false as well.
    EXPECT_FALSE(kyParticleSpace::rebindParticleSpaces(sub.get(), nullptr));
    EXPECT_FALSE(kyParticleSpace::rebindParticleSpaces(nullptr, nullptr));

    // Destroying a space leaves its systems without a space.
    root->removeAllNodes();
    a = nullptr;
    EXPECT_EQ(early->getParticleSpace(), nullptr);
}

// Follows the trigger through its life: attached by way of the space, attached again, detached by
// releaseRefs, and detached by the system's destructor. The step counter shows after each render
// whether the trigger fired.
TEST(kyParticleSimulationAction, OneStepPerRenderSceneAndNoneAfterTheSystemIsGone)
{
    kyRefPointer<kyScene> scene = new kyScene("scene");
    kyRefPointer<kyParticleSpace> space = new kyParticleSpace("space");
    scene->addNode(space.get());
    int steps = 0;
    kyRefPointer<CountingSystem> system = new CountingSystem(&steps);
    space->addParticleSystem(system.get());
    // The system is not named here; it is found through the space below the scene, and the next
    // line checks that it received an action.
    kyParticleSpace::attachSceneSimulationTrigger(scene.get(), scene.get());
    ASSERT_NE(system->getSimulationAction(), nullptr);
    kyRefPointer<kyContext> context = new kyContext();
    ParticleRenderAction action;
    // The frame time of the context is the time that reaches updateSimulation.
    context->setFrameTime(3.5);
    scene->renderScene(context.get(), &action);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(system->m_lastTime, 3.5);
    // Attaching again replaces the trigger: still one step a render.
    system->attachSceneSimulationTrigger(scene.get());
    scene->renderScene(context.get(), &action);
    EXPECT_EQ(steps, 2);

    // releaseRefs detaches it.
    system->releaseRefs();
    EXPECT_EQ(system->getSimulationAction(), nullptr);
    scene->renderScene(context.get(), &action);
    EXPECT_EQ(steps, 2);

    // A system freed without releaseRefs: its destructor detaches the
    // trigger, so the next render calls into no freed memory.
    system->attachSceneSimulationTrigger(scene.get());
    // The space owns a reference too, so the system is freed by the next line just because it was
    // removed here first.
    space->removeParticleSystem(system.get());
    system = nullptr;
    scene->renderScene(context.get(), &action);
    EXPECT_EQ(steps, 2);
}

/// A smoke system in a space under T_s, one particle emitted under T_e.
struct SmokeStep
{
    kyRefPointer<kyParticleSpace> space{new kyParticleSpace("space")};
    kyRefPointer<kyParticleSystemSmoke> smoke{new kyParticleSystemSmoke()};
    SmokeStep() { space->addParticleSystem(smoke.get()); }
    // The system's list keeps the particle alive, and the returned pointer is a plain one. A test
    // that looks at a particle after it may have died must hold it in a kyRefPointer. Energy acts
    // as the remaining life in seconds, and the stamp is the time from which the first step
    // measures.
    kyParticleData* add(const kyVec3& position, float energy, double stamp, const kyMatrix4& world = kyMatrix4())
    {
        kyParticleData* p = new kyParticleData();
        p->setPosition(position);
        p->setEnergy(energy);
        p->setTimeStamp(stamp);
        p->setWorldTransform(world);
        smoke->addParticle(p);
        return p;
    }
};

TEST(kyParticleSystemSmoke, FirstStepMovesParticlesIntoTheSpaceFrame)
{
    SmokeStep s;
    kyMatrix4 te, ts, turn;
    kyGetRotationMatrix(turn, 90, 0, 0);
    kyGetTranslationMatrix(te, 5, 0, 0);
    // The turn is applied first and the shift second, so swapping the factors would rotate the
    // shift as well.
    te = te * turn;
    kyGetTranslationMatrix(ts, 0, 0, -20);
    s.space->setCurrentTransform(ts);
    // With no gravity, no velocity and a stamp equal to the step time, the change of frame is all
    // that can move the particle.
    s.smoke->setLocalGravity(kyVec3(0, 0, 0));
    kyRefPointer<kyParticleData> p = s.add(kyVec3(1, 2, 3), 5, 1.0, te);
    p->setVelocity(kyVec3(0, 0, 0));
    double time = 1.0;
    s.smoke->updateSimulation(time);
    kyMatrix4 inverse;
    ASSERT_TRUE(ts.inverse(inverse));
    // Goes from emitter frame to world and from there into the space. The turned point is shifted
    // by 5 in x and then by 20 in z, since the inverse undoes the -20.
    const kyVec3 expected = (inverse * te) * kyVec3(1, 2, 3);
    EXPECT_NEAR(p->getPosition().x, expected.x, 1e-4f);
    EXPECT_NEAR(p->getPosition().y, expected.y, 1e-4f);
    EXPECT_NEAR(p->getPosition().z, expected.z, 1e-4f);
    EXPECT_TRUE(p->getInitialised());
    // A lone particle gives a boundary centred on it with radius 0.
    EXPECT_EQ(s.space->getBoundaryCenter(), p->getPosition());
    EXPECT_EQ(s.space->getBoundaryRadius(), 0.0f);
}

TEST(kyParticleSystemSmoke, RisesWithGravityAndDiesOnTime)
{
    SmokeStep s;
    kyRefPointer<kyParticleData> riser = s.add(kyVec3(0, 0, 0), 10, 0.0);
    kyRefPointer<kyParticleData> brief = s.add(kyVec3(4, 0, 0), 0.5f, 0.0);
    double time = 0.25;
    s.smoke->updateSimulation(time);
    // Height grows by 2 units a second: 0.5 after 0.25 s and 1.0 after 0.5 s. Gravity thus acts as
    // a steady velocity; under an acceleration, doubling the time would multiply the height by
    // four.
    EXPECT_FLOAT_EQ(riser->getPosition().y, 0.5f);
    EXPECT_FLOAT_EQ(brief->getEnergy(), 0.25f);
    EXPECT_EQ(s.smoke->getNumberOfParticles(), 2u);
    // The particles sit at x 0 and 4 and at equal height, so the centre is at 2 and the radius is
    // 2.
    EXPECT_FLOAT_EQ(s.space->getBoundaryCenter().x, 2.0f);
    EXPECT_FLOAT_EQ(s.space->getBoundaryRadius(), 2.0f);
    time = 0.5;
    s.smoke->updateSimulation(time);
    EXPECT_FLOAT_EQ(riser->getPosition().y, 1.0f);
    // The 0.5 s of life are used up exactly at 0.5, and energy 0 counts as dead.
    EXPECT_EQ(s.smoke->getNumberOfParticles(), 1u);
    EXPECT_EQ(s.smoke->getParticles().getFirst(), riser.get());
    EXPECT_EQ(brief->getRef(), 1u);
    // Scale shrinks at a random rate of at most 0.2 a second.
    EXPECT_GE(riser->getScale(), 0.9f);
    // Half a second at 0.2 a second takes off at most 0.1, hence the range 0.9 to 1.
    EXPECT_LE(riser->getScale(), 1.0f);

    time = 20.0;
    s.smoke->updateSimulation(time);
    EXPECT_EQ(s.smoke->getNumberOfParticles(), 0u);
    // With no particles left the boundary falls back to radius 1 at the origin.
    EXPECT_EQ(s.space->getBoundaryCenter(), kyVec3(0, 0, 0));
    EXPECT_EQ(s.space->getBoundaryRadius(), 1.0f);

    // Without a space nothing moves.
    kyRefPointer<kyParticleSystemSmoke> alone = new kyParticleSystemSmoke();
    kyRefPointer<kyParticleData> still = new kyParticleData();
    still->setEnergy(1);
    alone->addParticle(still.get());
    alone->updateSimulation(time);
    // The step leaves both the flag and the energy alone, so a particle loses no life while its
    // system has no space.
    EXPECT_FALSE(still->getInitialised());
    EXPECT_EQ(still->getEnergy(), 1.0f);
}

TEST(kyParticleSystemSmoke, GlobalFuzzyDepthScaleIsAContextField)
{
    kyRefPointer<kyContext> context = new kyContext();
    EXPECT_EQ(context->getParticleDepthScale(), 1.0f);
    kyParticleSystemSmoke::setGlobalFuzzyDepthScale(context.get(), 0.25f);
    // A null context is ignored, and the 3 does not show up in the other context either.
    kyParticleSystemSmoke::setGlobalFuzzyDepthScale(nullptr, 3.0f);
    EXPECT_EQ(context->getParticleDepthScale(), 0.25f);
    kyRefPointer<kyContext> target = new kyContext();
    context->transferStateTo(target.get());
    EXPECT_EQ(target->getParticleDepthScale(), 0.25f);
}

TEST(kyParticleSystemSmoke, GeneratedTextureIsASoftWhiteDisc)
{
    kyRefPointer<kyImage> image = kyParticleSystemSmoke::createSmokeImage();
    ASSERT_EQ(image->getWidth(), 256u);
    ASSERT_EQ(image->getHeight(), 256u);
    for (const auto& [j, i] : {std::make_pair(128u, 128u), std::make_pair(200u, 90u), std::make_pair(0u, 0u),
                               std::make_pair(250u, 128u), std::make_pair(64u, 190u)}) {
        // Pixel 128 maps to 0 and pixel 0 to -1, so the disc is centred on the image.
        const double x = (j - 128.0) / 128.0, y = (i - 128.0) / 128.0;
        double theta = std::atan2(y, x);
        if (theta < 0)
            theta += 2 * M_PI;
        // The rim ripples between 0.96 and 1 with the angle.
        const double rho = 0.98 + 0.02 * std::cos(10 * theta) * std::sin(3 * theta);
        // Falls from 1 at the centre to 0 at the rim, and the clamp keeps the corners at 0. At
        // (128, 128) the alpha is 0.5 * 1 * 0.5 = 0.25; at (0, 0) the distance 1.41 exceeds rho
        // and the alpha is 0.
        const double v = std::max((rho - std::sqrt(x * x + y * y)) / rho, 0.0);
        const double alpha = (0.5 * std::sin(x + y) + 0.5) * v * 0.5;
        kyRGBA pixel = image->getPixel(j, i);
        // The tolerance is one step of an 8-bit channel.
        EXPECT_NEAR(pixel.getAlpha(), alpha, 1.0 / 255) << j << "," << i;
        EXPECT_EQ(pixel.getRed(), 1.0f);
    }
}


TEST(kyParticleSystemSmoke, DrawsWithDepthWritesOffAndRestoresThem)
{
    kyTestSupport::GraphicsRecorder recorder;
    SmokeStep s;
    kyParticleData* p = s.add(kyVec3(0, 0, -5), 2, 0.0);
    p->setScale(0.5f);
    // Set by hand because no simulation step runs here, and drawing skips particles without the
    // flag.
    p->setInitialised(1);
    s.add(kyVec3(9, 9, 9), 2, 0.0); // not yet initialised: not drawn
    kyRefPointer<kyContext> context = new kyContext();
    // This cached value is what the renderer goes back to, so it decides the closing
    // DepthMask(0x1).
    context->setDepthMaskEnabled(1);
    s.smoke->renderParticles(context.get());
    const std::vector<std::string> calls = recorder.calls();
    std::vector<std::string> drawing;
    for (const std::string& call : calls) {
        // A match at position 0 is a prefix test. The bracket in "Color4f(" keeps out calls whose
        // names merely begin that way.
        if (call.rfind("Begin", 0) == 0 || call.rfind("End", 0) == 0 || call.rfind("Vertex3f", 0) == 0 ||
            call.rfind("Color4f(", 0) == 0 || call.rfind("DepthMask", 0) == 0)
            drawing.push_back(call);
    }
    // Depth writes off before drawing, back to the context's cached state
    // after it (the state invalidation may repeat it).
    const std::vector<std::string> expected = {
        "DepthMask(0x0)",        "Begin(0x7)",          "Color4f(1,1,1,1)",     "Vertex3f(-0.5,-0.5,-5)",
        "Vertex3f(0.5,-0.5,-5)", "Vertex3f(0.5,0.5,-5)", "Vertex3f(-0.5,0.5,-5)", "End()",
        "DepthMask(0x1)"};
    // Must hold before the next line, which takes that many elements from the start of the
    // recorded calls.
    ASSERT_GE(drawing.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(drawing.begin(), drawing.begin() + expected.size()), expected);
    for (std::size_t i = expected.size(); i < drawing.size(); ++i)
        EXPECT_EQ(drawing[i], "DepthMask(0x1)");
}

} // namespace
