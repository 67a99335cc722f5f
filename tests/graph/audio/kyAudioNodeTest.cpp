// The listener and source nodes on OpenAL Soft (its wave-file driver), read
// back through the layer's own getters, and their answers without an engine.
#include "kyAudioListener.h"
#include "kyAudioSource.h"
#include "kyAudioTestSupport.h"
#include "kyContext.h"
#include "kyPerspCamera.h"
#include "kyScene.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

/// A render traversal that also carries transforms.
class AudioRenderWalk : public kyTraverseAction
{
public:
    explicit AudioRenderWalk(bool render) : m_render(render) {}
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return m_render; }
    bool isIntersectorTraverser() override { return false; }

private:
    bool m_render;
};

/// A source whose library source the test can make directly.
class AudioInitSource : public kyAudioSource
{
public:
    using kyAudioSource::init;
};

// These numbers go straight to the library getters, so the checks read what the library holds and
// not the copy kept in the node.
constexpr kyEnum kAlPosition = 0x1004;
constexpr kyEnum kAlDirection = 0x1005;
constexpr kyEnum kAlOrientation = 0x100F;
constexpr kyEnum kAlGain = 0x100A;
constexpr kyEnum kAlLooping = 0x1007;
constexpr kyEnum kAlBuffersQueued = 0x1015;

std::array<float, 3> audioListenerPosition()
{
    std::array<float, 3> p{};
    AudioLayer::imp_kyAudioGetListener3f(kAlPosition, &p[0], &p[1], &p[2]);
    return p;
}

// Six floats in OpenAL's order: the first three are the direction looked along, the last three the
// up vector.
std::array<float, 6> audioListenerOrientation()
{
    std::array<float, 6> o{};
    AudioLayer::imp_kyAudioGetListenerfv(kAlOrientation, o.data());
    return o;
}

float audioListenerGain()
{
    float gain = 0.0f;
    AudioLayer::imp_kyAudioGetListenerf(kAlGain, &gain);
    return gain;
}

// Compares as many components as the expected list has. The pointer carries no length, so got must
// hold at least that many floats; a list of three against a six-float orientation checks the look
// direction only.
void expectAudioNear(const float* got, std::initializer_list<float> expected)
{
    int i = 0;
    for (const float e : expected) {
        EXPECT_NEAR(got[i], e, 1e-5f) << "component " << i;
        ++i;
    }
}

// Each test gets its own engine, selected in SetUp and released in TearDown. Nodes held by local
// pointers in a test body are destroyed before TearDown runs, so their library sources are deleted
// while the engine is still selected.
class kyAudioNodes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!OpenALTestEngine::library())
            GTEST_SKIP() << "libopenal.so.1 not loadable";
        m_selected = std::make_unique<AudioEngineSelected>(&m_engine);
        ASSERT_TRUE(kyAudioEngine::hasValidEngine());
    }
    void TearDown() override { m_selected.reset(); }

    // Plays one frame: the context is reset first, so transforms from an earlier walk can't carry
    // into this one, then the render walk makes the listener and source nodes below root send
    // their values.
    void render(kyNode* root)
    {
        // The transform part of the reset only: no graphics state is needed.
        m_context->resetTraversalIndex(&m_reset);
        m_walk.traverse(root, m_context.get());
    }

    // Declared before m_selected, which is given a pointer to it: members are destroyed in reverse
    // order, so the engine outlives its user.
    OpenALTestEngine m_engine;
    std::unique_ptr<AudioEngineSelected> m_selected;
    kyRefPointer<kyContext> m_context{new kyContext};
    AudioRenderWalk m_walk{true};
    AudioRenderWalk m_reset{false};
};

// The last argument 0 stores a value without sending it, and the setter still answers true. With
// no parent transform the stored position must arrive unchanged, and an unset orientation as
// looking along +z with +y up.
TEST_F(kyAudioNodes, ListenerWithoutTransformSendsItsStoredPlace)
{
    kyRefPointer<kyAudioListener> listener = new kyAudioListener("ear");
    EXPECT_TRUE(listener->setPosition(kyVec3_<float>(1.0f, 2.0f, 3.0f), 0));
    EXPECT_TRUE(listener->setGain(0.5f, 0));
    // Values stored without apply reach the library at the traversal only.
    EXPECT_NEAR(audioListenerGain(), 1.0f, 1e-6f);
    render(listener.get());
    expectAudioNear(audioListenerPosition().data(), {1.0f, 2.0f, 3.0f});
    expectAudioNear(audioListenerOrientation().data(), {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(audioListenerGain(), 0.5f, 1e-6f);
}

TEST_F(kyAudioNodes, ListenerUnderATransformIsCarriedThroughIt)
{
    // A quarter turn about z (x to y, y to -x) and a move by (10, 20, 30).
    kyMatrix4 m;
    // Elements 12 to 14 hold the move, so (1, 2, 3) becomes x = -2 + 10 = 8, y = 1 + 20 = 21, z =
    // 3 + 30 = 33. The elements not set here come from the default constructor, which has to give
    // the identity for z to pass through.
    m[0] = 0.0f;
    m[1] = 1.0f;
    m[4] = -1.0f;
    m[5] = 0.0f;
    m[12] = 10.0f;
    m[13] = 20.0f;
    m[14] = 30.0f;
    kyRefPointer<kyTransform> parent = new kyTransform("turn");
    parent->setTransform(m);
    kyRefPointer<kyAudioListener> listener = new kyAudioListener("ear");
    parent->addNode(listener.get());
    listener->setPosition(kyVec3_<float>(1.0f, 2.0f, 3.0f), 0);
    render(parent.get());
    expectAudioNear(audioListenerPosition().data(), {8.0f, 21.0f, 33.0f});
    // Directions take the turn but not the move: up (0, 1, 0) becomes (-1, 0, 0), while the look
    // direction lies on the turning axis and stays.
    expectAudioNear(audioListenerOrientation().data(), {0.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f});
}

TEST_F(kyAudioNodes, ListenerFollowsACameraAndItsScene)
{
    kyRefPointer<kyScene> scene = new kyScene("scene");
    kyRefPointer<kyPerspCamera> camera = new kyPerspCamera("camera");
    camera->setScene(scene.get());
    camera->setPosition(4.0, 5.0, 6.0);
    camera->setHPR(30.0f, 10.0f, 5.0f);
    kyRefPointer<kyAudioListener> listener = new kyAudioListener("ear");
    // This stored place must lose to the camera's: the library gets (4, 5, 6) while the camera is
    // followed.
    listener->setPosition(kyVec3_<float>(100.0f, 0.0f, 0.0f), 0);

    listener->followCamera(camera.get(), 1);
    // The second call with the same camera must not add the listener to the scene again, so the
    // node count stays at 1.
    listener->followCamera(camera.get(), 1);
    EXPECT_EQ(listener->getCamera(), camera.get());
    EXPECT_EQ(scene->getNumberOfNodes(), 1u);
    EXPECT_EQ(scene->getNode(0), listener.get());

    render(scene.get());
    expectAudioNear(audioListenerPosition().data(), {4.0f, 5.0f, 6.0f});
    const kyVec3_<float> at = camera->getDirection();
    const kyVec3_<float> up = camera->getNormal();
    expectAudioNear(audioListenerOrientation().data(), {at.x, at.y, at.z, up.x, up.y, up.z});

    listener->followCamera(nullptr, 1);
    EXPECT_EQ(listener->getCamera(), nullptr);
    EXPECT_EQ(scene->getNumberOfNodes(), 0u);
}

TEST_F(kyAudioNodes, SetDirectionTurnsDirectionAndUpIntoAngles)
{
    // Heading turns from +z towards +x, so (1, 0, 0) gives 90 and (0, 0, -5) gives 180. Straight
    // down gives pitch 90, and the roll of 10 comes back as its own angle. The last row passes
    // vectors of length 5 and 3, since the inputs need not be normalized.
    const struct
    {
        kyVec3_<float> direction;
        float roll;
        kyVec3_<float> up;
        float heading, pitch, rollOut;
    } rows[] = {
        {{0, 0, 1}, 0, {0, 1, 0}, 0, 0, 0},
        {{1, 0, 0}, 0, {0, 1, 0}, 90, 0, 0},
        {{0, -1, 0}, 10, {0, 0, 1}, 0, 90, 10},
        {{0, 0, -5}, 0, {0, 3, 0}, 180, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.direction.x << "," << row.direction.y << "," << row.direction.z);
        kyRefPointer<kyAudioListener> listener = new kyAudioListener;
        ASSERT_TRUE(listener->setDirection(row.direction, row.roll, row.up, 1));
        EXPECT_NEAR(listener->getHeading(), row.heading, 1e-4f);
        EXPECT_NEAR(listener->getPitch(), row.pitch, 1e-4f);
        EXPECT_NEAR(listener->getRoll(), row.rollOut, 1e-4f);
        // The orientation sent looks along the direction.
        const std::array<float, 6> o = audioListenerOrientation();
        const kyVec3_<float> d = row.direction.normalized();
        expectAudioNear(o.data(), {d.x, d.y, d.z});
    }
    // A zero direction has no angles: the call must answer false and leave 12, 34 and 56 alone.
    // The compare is exact because no calculation may touch them.
    kyRefPointer<kyAudioListener> listener = new kyAudioListener;
    listener->setOrientation(12.0f, 34.0f, 56.0f, 0);
    EXPECT_FALSE(listener->setDirection(kyVec3_<float>(0, 0, 0), 5.0f, kyVec3_<float>(0, 1, 0), 1));
    EXPECT_EQ(listener->getHeading(), 12.0f);
    EXPECT_EQ(listener->getPitch(), 34.0f);
    EXPECT_EQ(listener->getRoll(), 56.0f);
}

TEST_F(kyAudioNodes, InitMakesTheSourceWithItsSixSettingsOnce)
{
    kyRefPointer<AudioInitSource> source = new AudioInitSource;
    EXPECT_EQ(source->getSourceName(), 0u);
    // The first call makes the library source and answers its name; the second must answer the
    // same name rather than make another. Name 0 stands for no source.
    const unsigned int name = source->init();
    ASSERT_NE(name, 0u);
    EXPECT_EQ(source->init(), name);
    EXPECT_TRUE(AudioLayer::imp_kyAudioIsSource(name));
    int relative = -1;
    AudioLayer::imp_kyAudioGetSourcei(name, 0x202, &relative);
    EXPECT_EQ(relative, 0);
    const struct
    {
        kyEnum parameter;
        float value;
    } rows[] = {{0x1023, 3000.0f}, {0x100D, 0.1f}, {0x100E, 1.0f}, {0x1021, 1.0f}, {0x1020, 1.0f}};
    for (const auto& row : rows) {
        // Set to -1 for each row, a value no row expects, so a getter that writes nothing can't
        // pass.
        float value = -1.0f;
        AudioLayer::imp_kyAudioGetSourcef(name, row.parameter, &value);
        EXPECT_FLOAT_EQ(value, row.value) << std::hex << row.parameter;
    }
    // The destructor deletes the library source.
    source = nullptr;
    EXPECT_FALSE(AudioLayer::imp_kyAudioIsSource(name));
}

// Setting a position with apply makes the library source. A source that was only constructed has
// none, and the render walk must not make one for it. The position sent is the stored one moved by
// the parent: 1 + 5 = 6 in x.
TEST_F(kyAudioNodes, SourcePositionFollowsTheTransformAndStaysNonDirectional)
{
    kyRefPointer<kyTransform> parent = new kyTransform("move");
    kyMatrix4 m;
    m[12] = 5.0f;
    parent->setTransform(m);
    kyRefPointer<kyAudioSource> idle = new kyAudioSource("idle");
    kyRefPointer<kyAudioSource> source = new kyAudioSource("source");
    parent->addNode(idle.get());
    parent->addNode(source.get());
    ASSERT_TRUE(source->setPosition(kyVec3_<float>(1.0f, 2.0f, 3.0f), 1));
    // Puts a direction into the library behind the node's back; the walk has to set it back to
    // zero, which OpenAL defines as non-directional.
    AudioLayer::imp_kyAudioSource3f(source->getSourceName(), kAlDirection, 1.0f, 0.0f, 0.0f);
    render(parent.get());
    EXPECT_EQ(idle->getSourceName(), 0u);
    float p[3] = {}, d[3] = {1, 1, 1};
    AudioLayer::imp_kyAudioGetSource3f(source->getSourceName(), kAlPosition, &p[0], &p[1], &p[2]);
    AudioLayer::imp_kyAudioGetSource3f(source->getSourceName(), kAlDirection, &d[0], &d[1], &d[2]);
    expectAudioNear(p, {6.0f, 2.0f, 3.0f});
    expectAudioNear(d, {0.0f, 0.0f, 0.0f});
}

TEST_F(kyAudioNodes, QueueCleanPendingAndStates)
{
    kyRefPointer<kyAudioSource> source = new kyAudioSource;
    // Here -1 means that there is no library source at all; an existing source with nothing left
    // to play answers 0, as further down.
    EXPECT_EQ(source->getPendingBuffers(), -1);
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_NONE);
    // 17640 zero bytes, so silence. The count passed to addData is in samples: 2205 samples of 16
    // bits take 4410 bytes, and with one unit skipped after each they span 8820, both inside the
    // vector.
    std::vector<unsigned char> samples(4 * 4410, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(source->addData(KY_AUDIO_FORMAT_MONO16, samples.data(), 2205, 44100, 0)) << i;
    // Two channels of 16 bits: one channel taken from every second unit.
    ASSERT_TRUE(source->addData(KY_AUDIO_FORMAT_MONO16, samples.data(), 2205, 44100, 1));
    EXPECT_EQ(source->getPendingBuffers(), 4);
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_INITIAL);
    source->cleanBuffers();
    EXPECT_EQ(source->getPendingBuffers(), 4);

    // Four buffers of 2205 samples at 44100 Hz last 0.2 s together, and the playing states are
    // read within that time. Each call starts from the state the one before left.
    EXPECT_TRUE(source->play(0.0f));
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_PLAYING);
    EXPECT_TRUE(source->pause());
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_PAUSED);
    EXPECT_TRUE(source->resume());
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_PLAYING);
    EXPECT_TRUE(source->stop());
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_STOPPED);

    // After a stop every buffer counts as played out.
    EXPECT_EQ(source->getPendingBuffers(), 0);
    // Takes the four finished buffers off the queue. The library's own count is read here, because
    // the pending count was already 0 before the cleaning.
    source->cleanBuffers();
    int queued = -1;
    AudioLayer::imp_kyAudioGetSourcei(source->getSourceName(), kAlBuffersQueued, &queued);
    EXPECT_EQ(queued, 0);

    // A format the library refuses queues nothing and reports false.
    EXPECT_FALSE(source->addData(static_cast<kyAudioSourceFormat>(0x1234), samples.data(), 10, 44100, 0));
    EXPECT_EQ(source->getPendingBuffers(), 0);
}

TEST_F(kyAudioNodes, PlayNeedsASourceAndLoopMakesOne)
{
    // The four calls on a source without a library source must fail and must not make one, as name
    // 0 shows afterwards. loop has to store its flag in the library, so it makes the source
    // itself.
    kyRefPointer<kyAudioSource> source = new kyAudioSource;
    EXPECT_FALSE(source->play(0.0f));
    EXPECT_FALSE(source->pause());
    EXPECT_FALSE(source->resume());
    EXPECT_FALSE(source->stop());
    EXPECT_EQ(source->getSourceName(), 0u);
    EXPECT_TRUE(source->loop(1));
    ASSERT_NE(source->getSourceName(), 0u);
    int looping = 0;
    AudioLayer::imp_kyAudioGetSourcei(source->getSourceName(), kAlLooping, &looping);
    EXPECT_EQ(looping, 1);
}

TEST_F(kyAudioNodes, GroupCallsActOnAllOrNone)
{
    std::vector<unsigned char> samples(8820, 0);
    kyRefPointer<kyAudioSource> a = new kyAudioSource("a");
    kyRefPointer<kyAudioSource> b = new kyAudioSource("b");
    ASSERT_TRUE(a->addData(KY_AUDIO_FORMAT_MONO16, samples.data(), 4410, 44100, 0));
    ASSERT_TRUE(b->addData(KY_AUDIO_FORMAT_MONO16, samples.data(), 4410, 44100, 0));
    kyRefList<kyAudioSource> both;
    both.append(a.get());
    both.append(b.get());

    const struct
    {
        const char* call;
        bool (*act)(const kyRefList<kyAudioSource>&);
        kyAudioSourceState state;
    } steps[] = {
        {"play", [](const kyRefList<kyAudioSource>& l) { return kyAudioSource::play(l, 0.0f); }, KY_AUDIO_STATE_PLAYING},
        {"pause", [](const kyRefList<kyAudioSource>& l) { return kyAudioSource::pause(l); }, KY_AUDIO_STATE_PAUSED},
        {"resume", [](const kyRefList<kyAudioSource>& l) { return kyAudioSource::resume(l); }, KY_AUDIO_STATE_PLAYING},
        {"stop", [](const kyRefList<kyAudioSource>& l) { return kyAudioSource::stop(l); }, KY_AUDIO_STATE_STOPPED},
    };
    // The order of the rows matters: pause needs the playing state from the row before, resume the
    // paused one, and the last row leaves both sources stopped for the checks after the loop.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.call);
        EXPECT_TRUE(step.act(both));
        EXPECT_EQ(a->getAudioSourceState(), step.state);
        EXPECT_EQ(b->getAudioSourceState(), step.state);
    }

    // A member without a library source: the group call fails, starts nothing.
    kyRefPointer<kyAudioSource> fresh = new kyAudioSource("fresh");
    ASSERT_TRUE(a->addData(KY_AUDIO_FORMAT_MONO16, samples.data(), 4410, 44100, 0));
    kyRefList<kyAudioSource> withFresh;
    withFresh.append(a.get());
    withFresh.append(fresh.get());
    // The first member, a, has data and could be played, so its unchanged state shows that one
    // unusable member holds back the others.
    EXPECT_FALSE(kyAudioSource::play(withFresh, 0.0f));
    EXPECT_EQ(a->getAudioSourceState(), KY_AUDIO_STATE_STOPPED);
    EXPECT_TRUE(a->play(0.0f));
    // The same rule for stop: a must go on playing.
    EXPECT_FALSE(kyAudioSource::stop(withFresh));
    EXPECT_EQ(a->getAudioSourceState(), KY_AUDIO_STATE_PLAYING);
    EXPECT_EQ(fresh->getSourceName(), 0u);
}

TEST(kyAudioOpenALBinding, FillsAllLibraryEntries)
{
    void* library = OpenALTestEngine::library();
    if (!library)
        GTEST_SKIP() << "libopenal.so.1 not loadable";
    EXPECT_EQ(kyPlatformBindAudioEntries(&audioTestSymbol, library), AudioLayer::LIBRARY_ENTRY_COUNT);
    for (unsigned int i = 0; i < AudioLayer::LIBRARY_ENTRY_COUNT; ++i) {
        void** slot = nullptr;
        const char* name = kyPlatformAudioEntryName(i, &slot);
        EXPECT_EQ(*slot, ::dlsym(library, name)) << name;
    }
    // This entry isn't among those taken from the library, so the binding must leave it null.
    EXPECT_EQ(AudioLayer::imp_kyAudioErrorDescription, nullptr);
    // The entries are shared by the whole program, so the ones bound here are cleared before
    // another test runs.
    AudioLayer::clearEntries();
}

TEST(kyAudioNodesWithoutEngine, AnswerFailureAndKeepTheValues)
{
    // Relies on earlier tests having released their engine; with one selected, the failures
    // expected below would not occur.
    ASSERT_FALSE(kyAudioEngine::hasValidEngine());
    kyRefPointer<kyAudioListener> listener = new kyAudioListener;
    // Apply is 1, so each setter fails for want of an engine, yet the value is kept. setDirection
    // comes last and replaces the heading 10 by 90.
    EXPECT_FALSE(listener->setPosition(kyVec3_<float>(1, 2, 3), 1));
    EXPECT_FALSE(listener->setOrientation(10, 20, 30, 1));
    EXPECT_FALSE(listener->setGain(0.25f, 1));
    EXPECT_FALSE(listener->setDirection(kyVec3_<float>(1, 0, 0), 0, kyVec3_<float>(0, 1, 0), 1));
    EXPECT_EQ(listener->getPosition().y, 2.0f);
    EXPECT_NEAR(listener->getHeading(), 90.0f, 1e-4f);
    EXPECT_EQ(listener->getGain(), 0.25f);
    // With apply 0 nothing has to be sent, so the same setter succeeds without an engine.
    EXPECT_TRUE(listener->setGain(0.5f, 0));

    kyRefPointer<kyAudioSource> source = new kyAudioSource;
    unsigned char samples[16] = {};
    EXPECT_FALSE(source->addData(KY_AUDIO_FORMAT_MONO8, samples, 16, 8000, 0));
    EXPECT_FALSE(source->loop(1));
    EXPECT_FALSE(source->play(0.0f));
    EXPECT_FALSE(source->setPosition(kyVec3_<float>(4, 5, 6), 1));
    EXPECT_EQ(source->getPosition().z, 6.0f);
    EXPECT_EQ(source->getPendingBuffers(), -1);
    EXPECT_EQ(source->getAudioSourceState(), KY_AUDIO_STATE_NONE);
    source->cleanBuffers();
    kyRefList<kyAudioSource> list;
    list.append(source.get());
    EXPECT_FALSE(kyAudioSource::stop(list));
    EXPECT_EQ(source->getSourceName(), 0u);
}

} // namespace
