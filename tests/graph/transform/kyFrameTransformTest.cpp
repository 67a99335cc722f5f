/*
 * Checks transforms driven by the frame position: kyFrameTransform, which keeps separate key lists
 * for translation, rotation and scale, and kyRotor, whose angle grows with the frame. The
 * animation tests set keys or a speed, then use play() to put a frame position into the fixture's
 * context and run one transform traversal, and compare the resulting matrix or angles with a value
 * built independently. Queries, bounds and cached lookups are called directly, without a
 * traversal. The stream tests write and reread nodes, or read bytes made by hand, to pin the
 * record layout and the handling of disordered or short key lists.
 */
#include "kyFrameTransform.h"

#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyMatrixFunctions.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class FrameAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

/// A leaf with a fixed sphere.
class FrameSphereNode : public kyNode
{
public:
    FrameSphereNode(const kyVec3& center, float radius) : m_center(center), m_radius(radius) {}
    // Gives a constant sphere, so that the bounds expected of a parent can be worked out by hand.
    // Both values are in place before unResetBoundary() is called.
    void updateNode() override
    {
        setBoundaryCenter(m_center);
        setBoundaryRadius(m_radius);
        unResetBoundary();
    }

private:
    kyVec3 m_center;
    float m_radius;
};

class kyFrameTransformTest : public ::testing::Test
{
protected:
    /// One transform traversal of node at frame position (frame, fraction, next).
    void play(kyNode* node, unsigned int frame, double fraction, unsigned int next)
    {
        // The position has to be in the context before the traversal, which hands the node nothing
        // else to take it from. Resetting the index lets a test call play() repeatedly on one
        // context, each time as a new traversal.
        m_context->setFrameData(frame, fraction, next);
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(node, m_context.get());
    }
    static void expectNear(const kyMatrix4& actual, const kyMatrix4& expected, const std::string& what)
    {
        for (unsigned int i = 0; i < 16; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5) << what << " element " << i;
    }
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<FrameAction> m_action{new FrameAction};
};

struct TranslationCase : kyTestSupport::NamedRow
{
    unsigned int frame;
    double fraction;
    unsigned int next;
    float expectedX;
};

// All rows run against two keys, x = 0 at frame 0 and x = 10 at frame 10, so between them x equals
// frame + fraction: 4 + 0.5 gives 4.5. From frame 10 on there is no later key to blend with and x
// stays 10. With frame, fraction and next all 0, the key at frame 0 applies.
const TranslationCase kFrameTranslationCases[] = {
    {{"HalfwayBetweenFrames4And5"}, 4, 0.5, 5, 4.5f},
    {{"NoKeyAtOrAfterTheNextFrame"}, 10, 0.0, 11, 10.0f},
    {{"TheLastKeyHoldsOn"}, 12, 0.25, 13, 10.0f},
    {{"Frame0OutsideASequence"}, 0, 0.0, 0, 0.0f},
};

class kyFrameTransformTranslation : public kyFrameTransformTest,
                                    public ::testing::WithParamInterface<TranslationCase>
{
};

TEST_P(kyFrameTransformTranslation, Interpolates)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    t->setFrameTranslation(0, 0, 0, 0);
    t->setFrameTranslation(10, 10, 0, 0);
    play(t.get(), GetParam().frame, GetParam().fraction, GetParam().next);
    kyMatrix4 expected;
    kyGetTranslationMatrix(expected, GetParam().expectedX, 0, 0);
    expectNear(t->getTransform(), expected, GetParam().name);
    EXPECT_TRUE(t->isActive());
}

INSTANTIATE_TEST_SUITE_P(kyFrameTransform, kyFrameTransformTranslation, ::testing::ValuesIn(kFrameTranslationCases),
                         kyTestSupport::RowName());

TEST_F(kyFrameTransformTest, RotationsHalfwayAbsoluteAndAccumulated)
{
    kyRefPointer<kyFrameTransform> absolute(new kyFrameTransform);
    absolute->setFrameRotation(0, kyVec3(0, 1, 0), 0.0f);
    absolute->setFrameRotation(10, kyVec3(0, 1, 0), 90.0f);
    play(absolute.get(), 5, 0.0, 6);
    kyMatrix4 expected;
    kyGetRotationMatrix(expected, kyVec3(0, 1, 0), 45.0f);
    expectNear(absolute->getTransform(), expected, "45 about Y");

    kyRefPointer<kyFrameTransform> accumulated(new kyFrameTransform);
    accumulated->setAccumulativeRotations(true);
    // In accumulative mode an angle adds to the keys before it, so 90 and another 90 make 180 at
    // the second key. At frame 5 the result is the whole first 90 plus half of the second, 135,
    // where absolute keys would blend 90 with 90.
    accumulated->setFrameRotation(0, kyVec3(0, 1, 0), 90.0f);
    accumulated->setFrameRotation(10, kyVec3(0, 1, 0), 90.0f);
    accumulated->calculateRotations();
    kyGetRotationMatrix(expected, kyVec3(0, 1, 0), 180.0f);
    expectNear(accumulated->getRotationKeys()[1]->m_accumulatedRotation, expected, "second key accumulates 180");
    play(accumulated.get(), 5, 0.0, 6);
    kyGetRotationMatrix(expected, kyVec3(0, 1, 0), 135.0f);
    expectNear(accumulated->getTransform(), expected, "90 + 45 about Y");
    // Without a next key: the accumulated rotation of the key itself.
    play(accumulated.get(), 10, 0.0, 11);
    kyGetRotationMatrix(expected, kyVec3(0, 1, 0), 180.0f);
    expectNear(accumulated->getTransform(), expected, "at the last key");
}

TEST_F(kyFrameTransformTest, CalculateRotationsNegatesAnOpposedAxis)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    // The first axis has length 2 and comes back as a unit vector. The second points the other
    // way: 40 degrees about (0, -1, 0) is the same rotation as -40 about (0, 1, 0), and with one
    // common axis the two angles can be blended directly.
    t->setFrameRotation(0, kyVec3(0, 2, 0), 30.0f);
    t->setFrameRotation(5, kyVec3(0, -1, 0), 40.0f);
    t->calculateRotations();
    const auto& keys = t->getRotationKeys();
    EXPECT_EQ(keys[0]->m_axis, kyVec3(0, 1, 0));
    EXPECT_EQ(keys[1]->m_axis.y, 1.0f);
    EXPECT_EQ(keys[1]->m_angle, -40.0f);
}

TEST_F(kyFrameTransformTest, QueriesOfEmptyAndFilledLists)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    t->addNode(new FrameSphereNode(kyVec3(1, 0, 0), 1.0f));
    // Without keys the start frame is the largest unsigned value and the last frame is 0, so start
    // lies after last. hasFrames() tells this state from a list whose only key is at frame 0.
    EXPECT_EQ(t->getStartFrame(), 0xFFFFFFFFu);
    EXPECT_EQ(t->getLastFrame(), 0u);
    EXPECT_FALSE(t->hasFrames());
    t->setScale(2);
    t->updateNodeData(true);
    EXPECT_FLOAT_EQ(t->getMaxScale(), 2.0f);
    EXPECT_NEAR(t->getBoundaryCenter().x, 2.0f, 1e-6);

    kyVec3 axis(9, 9, 9);
    float angle = 9;
    t->setFrameRotation(10, kyVec3(0, 0, 1), 30.0f);
    // The only key, at frame 10, comes after frame 7, so the call returns false and leaves the
    // caller's angle at 9.
    EXPECT_FALSE(t->getFrameRotation(7, axis, angle));
    EXPECT_EQ(angle, 9.0f);
    // This key is set second but sorts before the one at frame 10. Frame 7 then gets its 20
    // degrees unchanged, with no blending toward the 30 at frame 10.
    t->setFrameRotation(0, kyVec3(1, 0, 0), 20.0f);
    EXPECT_TRUE(t->getFrameRotation(7, axis, angle));
    EXPECT_EQ(axis, kyVec3(1, 0, 0));
    EXPECT_EQ(angle, 20.0f);
    t->setFrameScale(3, 1, 1, 1);
    t->setFrameTranslation(20, 0, 0, 0);
    EXPECT_EQ(t->getStartFrame(), 0u);
    EXPECT_EQ(t->getLastFrame(), 20u);
    EXPECT_EQ(t->getStartScaleFrame(), 3u);
    // The next frame is strictly later than the given one, and 0 stands for none. From 0xFFFFFFFF
    // the answer must be 0 too: a search starting at frame + 1 would wrap round to 0 and wrongly
    // return the key at 20.
    EXPECT_EQ(t->getNextRotationFrame(0), 10u);
    EXPECT_EQ(t->getNextRotationFrame(10), 0u);
    EXPECT_EQ(t->getNextTranslationFrame(0xFFFFFFFFu), 0u);
    // Setting a key of an existing frame replaces its values.
    t->setFrameRotation(10, kyVec3(0, 1, 0), 60.0f);
    EXPECT_EQ(t->getRotationKeys().size(), 2u);
    EXPECT_EQ(t->getRotationKeys()[1]->m_angle, 60.0f);
}

TEST_F(kyFrameTransformTest, KeysFromHPRAndMatricesGiveTheFrameTransform)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    t->setFrameHPR(0, 0, 0, 90, kyVec3(0, 0, 1));
    kyMatrix4 rotation;
    kyGetRotationMatrix(rotation, 30.0f, 0.0f, 0.0f);
    t->setFrameRotateTransform(4, rotation);
    t->setFrameTranslation(4, 1, 2, 3);
    kyMatrix4 expected;
    kyGetRotationMatrix(expected, 0.0f, 0.0f, 90.0f);
    // getFrameTransform(2) holds the rotation key of frame 0 without blending toward frame 4. The
    // first translation key is at frame 4, so none applies yet and the pure roll remains.
    expectNear(t->getFrameTransform(2), expected, "roll key");
    kyMatrix4 translation;
    kyGetTranslationMatrix(translation, 1, 2, 3);
    expectNear(t->getFrameTransform(4), translation * rotation, "heading key and translation");
    // The last key set is also the static component until a traversal.
    expectNear(t->getTransform(), translation * rotation, "static components");
}

TEST_F(kyFrameTransformTest, SphereAndMaxScaleOverTheKeyFrames)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    t->addNode(new FrameSphereNode(kyVec3(0, 0, 0), 1.0f));
    t->setFrameScale(0, 1, 1, 1);
    t->setFrameScale(5, -3, 2, 1);
    t->setFrameTranslation(0, 0, 0, 0);
    // A key at the end of the frame range costs no more than any key.
    t->setFrameTranslation(0xFFFFFFFFu, 10, 0, 0);
    t->updateNodeData(true);
    EXPECT_FLOAT_EQ(t->getMaxScale(), 3.0f);
    // Spheres of radius 1 and 3 at 0, and of radius 3 at 10: centre 5, radius 8.
    EXPECT_NEAR(t->getBoundaryCenter().x, 5.0f, 1e-5);
    EXPECT_NEAR(t->getBoundaryRadius(), 8.0f, 1e-5);
}

TEST_F(kyFrameTransformTest, CachedLookupsMatchAPlainSearch)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    std::vector<unsigned int> frames = {3, 4, 9, 20, 21, 50, 200};
    for (unsigned int f : frames)
        t->setFrameScale(f, static_cast<float>(f), 1, 1);
    const auto& keys = t->getScaleKeys();
    std::vector<unsigned int> order;
    // The range starts before the first key at 3 and ends beyond the last at 200, so both searches
    // must also report a missing key, as -1.
    for (unsigned int f = 0; f <= 210; ++f)
        order.push_back(f);
    std::vector<unsigned int> backwards(order.rbegin(), order.rend());
    std::vector<unsigned int> jumps;
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i)
        jumps.push_back(random() % 230);
    for (const std::vector<unsigned int>* sequence : {&order, &backwards, &jumps}) {
        // One cache serves both searches for a whole sequence, so a lookup starts from whatever
        // the previous ones left in it. Going forwards, backwards or in jumps must not change the
        // index found.
        kyFrameTransform::KeyCache cache;
        for (unsigned int f : *sequence) {
            int before = -1;
            int after = -1;
            // The plain search finds the last key at or before f and the first at or after it.
            // Frame 10 gives 2 (frame 9) and 3 (frame 20), while frame 9 gives 2 for both.
            for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
                if (keys[k]->m_frame <= f)
                    before = k;
                if (after < 0 && keys[k]->m_frame >= f)
                    after = k;
            }
            ASSERT_EQ(kyFrameTransform::findAtOrBefore(keys, cache, f), before) << "frame " << f;
            ASSERT_EQ(kyFrameTransform::findAtOrAfter(keys, cache, f), after) << "frame " << f;
        }
    }
}

TEST_F(kyFrameTransformTest, KeysAndFlagsRoundTrip)
{
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform("keys"));
    t->setFrameTranslation(2, 1, 2, 3);
    t->setFrameScale(1, 2, 2, 2);
    t->setFrameRotation(0, kyVec3(0, 1, 0), 90.0f);
    t->setFrameRotation(4, kyVec3(0, -1, 0), 10.0f);
    t->setAccumulativeRotations(true);
    t->enableFrameUpdates(false);
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(13);
    const unsigned int size = t->getDataSize(&out);
    kyObject::writeObject(t.get(), &out, 0, kyString(), true);
    const kyTestSupport::Bytes bytes = out.rest();
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(13);
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    ASSERT_TRUE(read->isExactType(kyFrameTransform::getClassType()));
    kyFrameTransform* copy = static_cast<kyFrameTransform*>(read.get());
    EXPECT_EQ(copy->getTranslationKeys().size(), 1u);
    EXPECT_EQ(copy->getTranslationKeys()[0]->m_translation, kyVec3(1, 2, 3));
    EXPECT_EQ(copy->getScaleKeys()[0]->m_frame, 1u);
    ASSERT_EQ(copy->getRotationKeys().size(), 2u);
    // Reading calculates the rotations: the opposed axis is turned round.
    EXPECT_EQ(copy->getRotationKeys()[1]->m_angle, -10.0f);
    EXPECT_TRUE(copy->getAccumulativeRotations());
    EXPECT_FALSE(copy->getFrameUpdates());
    EXPECT_EQ(copy->getDataSize(&out), size);
    // The transform part ends the record before the lists: the lists, the
    // flags and the keys are the size's last bytes.
    EXPECT_EQ(size, t->kyTransform::getDataSize(&out) + (1 + 16) + (1 + 16) + (1 + 40) + 2);

    // Key records on their own, and put back.
    kyRefPointer<kyFrameTransformKeyRotation> key(new kyFrameTransformKeyRotation);
    // Four different bytes make the byte order visible: the frame is stored low byte first, as 4,
    // 3, 2, 1.
    key->m_frame = 0x01020304;
    key->m_axis = kyVec3(1, 0, 0);
    key->m_angle = 2.0f;
    kyTestSupport::ByteStream keyOut;
    key->write(&keyOut);
    const kyTestSupport::Bytes keyBytes = keyOut.rest();
    ASSERT_EQ(keyBytes.size(), 20u);
    EXPECT_EQ(kyTestSupport::Bytes(keyBytes.begin(), keyBytes.begin() + 4), kyTestSupport::Bytes({4, 3, 2, 1}));
    kyTestSupport::ByteStream keyIn(keyBytes);
    kyRefPointer<kyFrameTransformKeyRotation> back(new kyFrameTransformKeyRotation);
    back->read(&keyIn);
    // pushBack() must undo read() exactly, leaving the same 20 bytes to be read again.
    back->pushBack(&keyIn);
    EXPECT_EQ(keyIn.rest(), keyBytes);
}

TEST_F(kyFrameTransformTest, StreamKeysAreSortedAndCountsBounded)
{
    // A translation list of three keys out of order with a repeated frame,
    // and a scale list claiming far more keys than the bytes hold.
    kyRefPointer<kyFrameTransform> plain(new kyFrameTransform("s"));
    kyTestSupport::ByteStream head;
    plain->kyTransform::write(&head);
    kyTestSupport::Bytes bytes = head.rest();
    auto putKey = [&bytes](unsigned int frame, float x) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(frame >> (8 * i)));
        for (float v : {x, 0.0f, 0.0f}) {
            unsigned char raw[4];
            std::memcpy(raw, &v, 4);
            bytes.insert(bytes.end(), raw, raw + 4);
        }
    };
    bytes.push_back(3);
    putKey(9, 1.0f);
    putKey(2, 2.0f);
    putKey(9, 3.0f);
    bytes.push_back(0x7F); // 127 scale keys claimed, one there
    putKey(1, 5.0f);
    kyRefPointer<kyFrameTransform> t(new kyFrameTransform);
    kyTestSupport::ByteStream in(bytes);
    // Of the two keys at frame 9 the later one in the stream wins, giving x = 3, and the key at
    // frame 2 moves to the front. The 127 claimed scale keys shrink to the one that is there.
    t->read(&in);
    ASSERT_EQ(t->getTranslationKeys().size(), 2u);
    EXPECT_EQ(t->getTranslationKeys()[0]->m_frame, 2u);
    EXPECT_EQ(t->getTranslationKeys()[1]->m_translation.x, 3.0f);
    ASSERT_EQ(t->getScaleKeys().size(), 1u);
    EXPECT_EQ(t->getScaleKeys()[0]->m_scale.x, 5.0f);
    // Equal frames never divide by zero.
    play(t.get(), 9, 0.5, 10);
    // Element 12 is the x translation. No key follows frame 9, so position 9.5 holds its x = 3.
    EXPECT_FLOAT_EQ(t->getTransform()[12], 3.0f);
}

TEST_F(kyFrameTransformTest, RotorTurnsWithTheFramePosition)
{
    kyRefPointer<kyRotor> rotor(new kyRotor);
    rotor->setSpeed(30.0f);
    // The position is 13.5 frames at 30 degrees each, 405 in all, which less a full turn is 45.
    // About the default axis all of it appears as heading.
    play(rotor.get(), 13, 0.5, 14);
    float h = 0, p = 0, r = 0;
    EXPECT_TRUE(rotor->getHPR(h, p, r));
    EXPECT_NEAR(h, 45.0f, 1e-4);
    EXPECT_NEAR(p, 0.0f, 1e-4);
    EXPECT_NEAR(r, 0.0f, 1e-4);
    // A stopped rotor keeps its last angle; running on, frame 20 would give 600, that is 240.
    rotor->setRunning(false);
    play(rotor.get(), 20, 0.0, 21);
    EXPECT_TRUE(rotor->getHPR(h, p, r));
    EXPECT_NEAR(h, 45.0f, 1e-4);
    // Outside a frame sequence the angle is 0.
    rotor->setRunning(true);
    play(rotor.get(), 0, 0.0, 0);
    EXPECT_FALSE(rotor->hasHPR());
}

TEST_F(kyFrameTransformTest, RotorRecordIsBigEndian)
{
    kyRefPointer<kyRotor> rotor(new kyRotor("r"));
    rotor->setRotationAxis(kyVec3(1, 0, 0));
    rotor->setSpeed(2.0f);
    rotor->setRunning(false);
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(13);
    rotor->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    EXPECT_EQ(rotor->getDataSize(&out), bytes.size());
    // The rotor's own data are the last 17 bytes: three floats for the axis, one byte for the
    // running flag and the speed. The floats are stored high byte first, so 1.0 is 3F 80 00 00 and
    // 2.0 is 40 00 00 00, whereas the transform keys store their frame low byte first.
    const kyTestSupport::Bytes tail(bytes.end() - 17, bytes.end());
    const kyTestSupport::Bytes expected = {0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    EXPECT_EQ(tail, expected);
    kyRefPointer<kyRotor> copy(new kyRotor);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(13);
    copy->read(&in);
    EXPECT_EQ(copy->getRotationAxis(), kyVec3(1, 0, 0));
    EXPECT_EQ(copy->getSpeed(), 2.0f);
    EXPECT_FALSE(copy->getRunning());
}

} // namespace
