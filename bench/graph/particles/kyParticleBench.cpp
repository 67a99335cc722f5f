// Particles: updating 10,000 live particles a frame, against
// OpenSceneGraph's osgParticle on the same emitter: a point emitter feeding
// a smoke system in a space (one emission pass and one simulation step a
// frame, at 60 frames a second), against a ModularEmitter with a PointPlacer
// and a RandomRateCounter and a ModularProgram with an AccelOperator, run
// in the peer's cull traversal (where its particle processors act) with the
// particle system's updater in an update traversal, both on a fixed frame
// stamp (the simulation time advanced by 1/60 s a frame). Both start with 10,000 live particles that outlive
// the run; our system is full, so its emitter adds none, and the peer's
// counter adds at most one every few frames.
#include "kyOsgCullPeer.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyRandom.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>
#include <osgParticle/AccelOperator>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/PointPlacer>
#include <osgParticle/RandomRateCounter>

namespace {

constexpr unsigned int kParticleBenchCount = 10000;
constexpr double kParticleBenchFrame = 1.0 / 60.0;

void BM_kyParticles_Update10k(benchmark::State& state)
{
    kyRandomInit(77);
    kyRefPointer<kyParticleSpace> space(new kyParticleSpace("space"));
    kyRefPointer<kyParticleSystemSmoke> system(new kyParticleSystemSmoke());
    system->setMaxNumberOfParticles(kParticleBenchCount);
    space->addParticleSystem(system.get());
    kyRefPointer<kyParticlePointEmitter> emitter(new kyParticlePointEmitter("emitter"));
    emitter->addParticleSystem(system.get());
    emitter->setParticleEnergy(1e9f);
    emitter->setParticlesPerSecond(1e6f);
    double time = 1.0;
    while (system->getNumberOfParticles() < kParticleBenchCount) {
        emitter->emitParticles(time);
        time += kParticleBenchFrame;
    }
    emitter->setParticlesPerSecond(1000.0f);
    for (auto _ : state) {
        emitter->emitParticles(time);
        system->updateSimulation(time);
        time += kParticleBenchFrame;
    }
    state.counters["particles"] = system->getNumberOfParticles();
    state.SetItemsProcessed(state.iterations() * kParticleBenchCount);
}
BENCHMARK(BM_kyParticles_Update10k)->Unit(benchmark::kMicrosecond);

void BM_osgParticle_Update10k(benchmark::State& state)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osgParticle::ParticleSystem> system = new osgParticle::ParticleSystem;
    osgParticle::Particle templ;
    templ.setLifeTime(1e9);
    system->setDefaultParticleTemplate(templ);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(system.get());
    root->addChild(geode.get());

    osg::ref_ptr<osgParticle::ModularEmitter> emitter = new osgParticle::ModularEmitter;
    emitter->setParticleSystem(system.get());
    emitter->setPlacer(new osgParticle::PointPlacer);
    osg::ref_ptr<osgParticle::RandomRateCounter> counter = new osgParticle::RandomRateCounter;
    counter->setRateRange(0.0f, 20.0f);
    emitter->setCounter(counter.get());
    root->addChild(emitter.get());

    osg::ref_ptr<osgParticle::ModularProgram> program = new osgParticle::ModularProgram;
    program->setParticleSystem(system.get());
    osg::ref_ptr<osgParticle::AccelOperator> accel = new osgParticle::AccelOperator;
    accel->setToGravity();
    program->addOperator(accel.get());
    root->addChild(program.get());

    osg::ref_ptr<osgParticle::ParticleSystemUpdater> updater = new osgParticle::ParticleSystemUpdater;
    updater->addParticleSystem(system.get());
    root->addChild(updater.get());

    for (unsigned int i = 0; i < kParticleBenchCount; ++i)
        system->createParticle(nullptr);

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::NodeVisitor update(osg::NodeVisitor::UPDATE_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    update.setFrameStamp(stamp.get());
    kyOsgCullPeer cull(osg::Matrixd::perspective(60.0, 4.0 / 3.0, 1.0, 5000.0));
    cull.visitor()->setFrameStamp(stamp.get());
    osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(osg::Matrixd::translate(0.0, 0.0, -20.0));
    unsigned int frame = 0;
    double time = 1.0;
    const auto step = [&] {
        stamp->setFrameNumber(++frame);
        stamp->setSimulationTime(time);
        stamp->setReferenceTime(time);
        root->accept(update);
        cull.cull(root.get(), view.get());
        time += kParticleBenchFrame;
    };
    step();
    for (auto _ : state)
        step();
    state.counters["particles"] = system->numParticles() - system->numDeadParticles();
    state.SetItemsProcessed(state.iterations() * kParticleBenchCount);
}
BENCHMARK(BM_osgParticle_Update10k)->Unit(benchmark::kMicrosecond);

} // namespace
