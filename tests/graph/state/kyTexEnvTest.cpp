/*
 * Checks that kyTexEnv sends its mode and, for mode 0x0BE2, its colour to OpenGL, and that
 * cloning, comparison and the stream form keep both. The first test reads the calls noted by a
 * recorder; the last asks a Mesa driver what it holds after activation and after deactivate.
 */
#include "kyTexEnv.h"

#include "kyRefPointer.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(kyTexEnv, ReplaceSendsTheModeBlendAlsoTheColour)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyTexEnv> env = new kyTexEnv();
    EXPECT_EQ(env->getMode(), 0x2100u);
    env->setMode(0x1E01);
    env->activate(nullptr);
    env->setMode(0x0BE2);
    env->setBlendColor(0.5f, 0.25f, 0.0f, 1.0f);
    env->activate(nullptr);
    kyTexEnv::deactivate(nullptr);
    // The value is printed in decimal: 7681 is 0x1E01, 3042 is 0x0BE2 and 8448 is 0x2100, the
    // default mode, which deactivate puts back. Only 0x0BE2 is followed by a colour call.
    const std::vector<std::string> expected = {"TexEnvi(0x2300,0x2200,7681)", "TexEnvi(0x2300,0x2200,3042)",
                                               "TexEnvfv(0x2300,0x2201,ptr)", "TexEnvi(0x2300,0x2200,8448)"};
    EXPECT_EQ(recorder.calls(), expected);
}

TEST(kyTexEnv, EqualityCloneAndCopyMode)
{
    kyRefPointer<kyTexEnv> env = new kyTexEnv();
    env->setMode(0x0BE2);
    env->setBlendColor(0.1f, 0.2f, 0.3f, 0.4f);
    kyRefPointer<kyTexEnv> copy = static_cast<kyTexEnv*>(env->clone());
    EXPECT_TRUE(*copy == *env);
    copy->setBlendColor(0.1f, 0.2f, 0.3f, 0.41f);
    EXPECT_TRUE(*copy != *env);
    EXPECT_TRUE(env->useDeepCopy());
    env->setCopyMode(4);
    EXPECT_TRUE(env->useDeepCopy()) << "bit value 4 belongs to the texture";
    env->setCopyMode(0x10);
    EXPECT_FALSE(env->useDeepCopy());
}

TEST(kyTexEnv, RecordIsTwentyBytesAndShortDataKeepsTheRest)
{
    kyRefPointer<kyTexEnv> env = new kyTexEnv();
    env->setMode(0x0BE2);
    env->setBlendColor(0.1f, 0.2f, 0.3f, 0.4f);
    kyTestSupport::ByteStream stream;
    const unsigned int size = env->getDataSize(&stream);
    env->write(&stream);
    const kyTestSupport::Bytes bytes = stream.rest();
    kyRefPointer<kyObject> empty = new kyObject();
    // Size of a bare kyObject's record, which precedes the fields of kyTexEnv; the offsets below
    // count from its end.
    const std::size_t objectPart = kyTestSupport::written(*empty).size();
    ASSERT_EQ(bytes.size(), size);
    // 4 bytes of mode and four 4-byte floats for the colour; the mode goes low byte first.
    ASSERT_EQ(size, objectPart + 20);
    EXPECT_EQ(bytes[objectPart], 0xE2);
    EXPECT_EQ(bytes[objectPart + 1], 0x0B);

    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyTexEnv> read = new kyTexEnv();
    read->read(&in);
    EXPECT_TRUE(*read == *env);

    // Mode and red only: green, blue and alpha keep 1.
    kyTestSupport::ByteStream shortIn(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + static_cast<long>(objectPart + 10)));
    // The ten bytes kept after the object part are 4 of mode, 4 of red and 2 of green; half a
    // float is not used, so green stays at 1.
    kyRefPointer<kyTexEnv> partial = new kyTexEnv();
    partial->read(&shortIn);
    EXPECT_EQ(partial->getMode(), 0x0BE2u);
    EXPECT_FLOAT_EQ(partial->getBlendColor()[0], 0.1f);
    EXPECT_FLOAT_EQ(partial->getBlendColor()[1], 1.0f);
    EXPECT_FLOAT_EQ(partial->getBlendColor()[3], 1.0f);
}

class kyTexEnvOnMesa : public kyTestSupport::MesaEngineTest
{
};

TEST_F(kyTexEnvOnMesa, DriverStateAgreesAfterActivation)
{
    typedef void (*GetTexEnviv)(unsigned int, unsigned int, int*);
    typedef void (*GetTexEnvfv)(unsigned int, unsigned int, float*);
    kyRefPointer<kyTexEnv> env = new kyTexEnv();
    env->setMode(0x0BE2);
    env->setBlendColor(0.5f, 0.25f, 0.75f, 1.0f);
    env->activate(nullptr);
    int mode = 0;
    gl<GetTexEnviv>("glGetTexEnviv")(0x2300, 0x2200, &mode);
    EXPECT_EQ(mode, 0x0BE2);
    float colour[4] = {};
    gl<GetTexEnvfv>("glGetTexEnvfv")(0x2300, 0x2201, colour);
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    EXPECT_FLOAT_EQ(colour[2], 0.75f);
    // Static and so without an object: it sets mode 0x2100 whatever environment was active.
    kyTexEnv::deactivate(nullptr);
    gl<GetTexEnviv>("glGetTexEnviv")(0x2300, 0x2200, &mode);
    EXPECT_EQ(mode, 0x2100);
}

} // namespace
