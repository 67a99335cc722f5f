/*
 * Checks a crossboard set from filling and editing to hatching, bounding, cloning and attaching a
 * render state. A test builds a small set, changes it and compares the getters with constants or
 * with values worked out a second way from the objects. The smallest and largest sizes are kept as
 * a running range, so several tests read them back after edits. The hatch test replays the shared
 * random generator from the same seed to predict the result. The state tests overwrite engine-wide
 * flags and therefore run in a fixture that puts them back.
 */
#include "kyCrossboard.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyRandom.h"
#include "kyState.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

namespace {

// Sizes go in through the setter, so the set's size range covers them. Each object's x equals its
// starting index, which lets a test tell after a removal which objects are left.
kyRefPointer<kyCrossboard> setWithSizes(const std::vector<float>& sizes)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard(kyString("set"));
    board->setNumberOfObjects(static_cast<unsigned int>(sizes.size()));
    for (unsigned int i = 0; i < sizes.size(); ++i) {
        board->setObjectPosition(i, kyVec3(float(i), 0, 0));
        board->setObjectSize(i, sizes[i]);
    }
    return board;
}

// The empty range is inverted, with the minimum at FLT_MAX and the maximum at 0, so the first real
// size replaces both ends without a special case.
TEST(kyCrossboard, ANewSetIsEmptyWithTheDefaultRange)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    EXPECT_EQ(board->getNumberOfObjects(), 0u);
    EXPECT_EQ(board->getMinObjectSize(), FLT_MAX);
    EXPECT_EQ(board->getMaxObjectSize(), 0.0f);
    EXPECT_EQ(board->getFar(), FLT_MAX);
    EXPECT_EQ(board->getMaxHalfDist(), 200.0f);
    // With no objects there is nothing to bound, and updating must leave the boundary marked as
    // reset.
    board->updateNode();
    EXPECT_TRUE(board->isResetBoundary());
    EXPECT_TRUE(board->retainState());
}

// The new records have size 1, yet the range stays at its empty values: growing does not count the
// default sizes, only a later size edit does.
TEST(kyCrossboard, GrowingGivesDefaultRecordsAndLeavesTheRange)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->setNumberOfObjects(3);
    ASSERT_EQ(board->getObjectDataArray().getSize(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        const kyCrossboardObjectData& r = board->getObjectDataArray()[i];
        EXPECT_EQ(r.m_size, 1.0f);
        EXPECT_EQ(r.m_heading, 0.0f);
        EXPECT_EQ(r.m_pitch, 0.0f);
        EXPECT_EQ(r.m_roll, 0.0f);
        EXPECT_EQ(board->getObjectPosition(i).length2(), 0.0f);
    }
    EXPECT_EQ(board->getMinObjectSize(), FLT_MAX);
    EXPECT_EQ(board->getMaxObjectSize(), 0.0f);

    // Growing keeps what was there; new colours start white.
    board->setObjectPosition(1, kyVec3(4, 5, 6));
    // This first colour also creates the colour array, which the next growth then has to extend
    // from 3 to 5 entries.
    board->setObjectColor(2, kyVec4(1, 0, 0, 1));
    board->setNumberOfObjects(5);
    EXPECT_EQ(board->getObjectPosition(1).x, 4.0f);
    EXPECT_EQ(board->getObjectColor(2).y, 0.0f);
    EXPECT_EQ(board->getObjectColor(4).y, 1.0f);
    EXPECT_EQ(board->getColorArray().getSize(), 5u);
}

TEST(kyCrossboard, AnglesRoundTripInDegrees)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->setNumberOfObjects(1);
    board->setObjectHeading(0, 90.0f);
    board->setObjectPitch(0, -45.0f);
    board->setObjectRoll(0, 30.0f);
    EXPECT_NEAR(board->getObjectHeading(0), 90.0f, 1e-4f);
    EXPECT_NEAR(board->getObjectPitch(0), -45.0f, 1e-4f);
    EXPECT_NEAR(board->getObjectRoll(0), 30.0f, 1e-4f);
    // The record holds radians while the setters and getters speak degrees, so 90 is stored as
    // half of pi.
    EXPECT_NEAR(board->getObjectDataArray()[0].m_heading, 1.5707964f, 1e-6f);
    // Index 1 is the first one outside a set of one object. The setter relies on the array's own
    // bounds check, whose fatal text is captured here.
    EXPECT_EQ(kyTestSupport::fatalText([&] { board->setObjectHeading(1, 1.0f); }),
              "Template-kyArray [] index out of bounds");
}

TEST(kyCrossboard, ColoursAreWhiteUntilTheFirstColourSwitchesThemOn)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->setNumberOfObjects(3);
    EXPECT_EQ(board->getObjectColor(1000).x, 1.0f); // no index check while off
    board->buildExpandedGeometry();
    // Each object expands to 12 coordinates, so 3 objects give 36.
    ASSERT_EQ(board->getExpandedCoordinates().getSize(), 36u);

    board->setObjectColor(1, kyVec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(board->getUseColors(), 1);
    EXPECT_EQ(board->getExpandedCoordinates().getSize(), 0u); // drawing copies dropped
    for (unsigned int i : {0u, 2u}) {
        const kyVec4 c = board->getObjectColor(i);
        // White is (1, 1, 1, 1), so the components of an untouched object add up to 4.
        EXPECT_EQ(c.x + c.y + c.z + c.w, 4.0f) << i;
    }
    EXPECT_EQ(board->getObjectColor(1).y, 0.5f);

    // Switching colours off empties the array instead of hiding it, so the colour given to object
    // 1 cannot come back later.
    board->setUseColors(0);
    EXPECT_EQ(board->getColorArray().getSize(), 0u);
    board->setUseColors(1);
    EXPECT_EQ(board->getObjectColor(1).y, 1.0f); // switched on again: white
}

// An index past the end counts as the last object. Removing 7 from three objects drops the one of
// size 3, and the maximum falls to 2.
TEST(kyCrossboard, RemovingPastTheEndRemovesTheLast)
{
    kyRefPointer<kyCrossboard> board = setWithSizes({1.0f, 2.0f, 3.0f});
    board->setObjectColor(0, kyVec4(0, 0, 0, 1));
    board->removeObject(7);
    ASSERT_EQ(board->getNumberOfObjects(), 2u);
    EXPECT_EQ(board->getObjectPosition(1).x, 1.0f);
    EXPECT_EQ(board->getColorArray().getSize(), 2u);
    EXPECT_EQ(board->getMaxObjectSize(), 2.0f);

    // Objects behind the removed one move down: the size 2 object is now at index 0, and both ends
    // of the range are 2.
    board->removeObject(0);
    ASSERT_EQ(board->getNumberOfObjects(), 1u);
    EXPECT_EQ(board->getObjectSize(0), 2.0f);
    EXPECT_EQ(board->getMinObjectSize(), 2.0f);
    // The first call empties the set. The two after it act on an empty set and must do nothing,
    // with the maximum back at 0.
    board->removeLast();
    board->removeLast();
    board->removeObject(0);
    EXPECT_EQ(board->getNumberOfObjects(), 0u);
    EXPECT_EQ(board->getMaxObjectSize(), 0.0f);
}

// Compares the running range with a full scan after each of 400 edits. The fixed seed makes a
// failing edit repeatable.
TEST(kyCrossboard, SizeRangeMatchesTheSizesAfterRandomEdits)
{
    std::mt19937 random(83);
    std::uniform_real_distribution<float> size(0.1f, 10.0f);
    std::vector<float> sizes(40);
    for (float& s : sizes)
        s = size(random);
    kyRefPointer<kyCrossboard> board = setWithSizes(sizes);
    for (int edit = 0; edit < 400; ++edit) {
        const unsigned int n = board->getNumberOfObjects();
        const unsigned int kind = random() % 10;
        // Of ten kinds, seven resize, two remove and one shrinks by one. The size guards on the
        // last two branches keep at least one object, so the modulo by n never divides by zero.
        if (kind < 7 && n) {
            board->setObjectSize(random() % n, size(random));
        } else if (kind < 9 && n > 1) {
            // The index can reach n + 1, which also exercises removal past the end.
            board->removeObject(random() % (n + 2));
        } else if (n > 2) {
            board->setNumberOfObjects(n - 1);
        }
        // The scan starts from the same values as an empty set's range. Exact comparison is right
        // because both sides pick one of the same stored floats.
        float lo = FLT_MAX;
        float hi = 0.0f;
        for (unsigned int i = 0; i < board->getNumberOfObjects(); ++i) {
            lo = std::min(lo, board->getObjectSize(i));
            hi = std::max(hi, board->getObjectSize(i));
        }
        ASSERT_EQ(board->getMinObjectSize(), lo) << "edit " << edit;
        ASSERT_EQ(board->getMaxObjectSize(), hi) << "edit " << edit;
    }
}

// One edit can move both ends. Raising 1 to 10 in {1, 5} makes 10 the maximum and must also find 5
// as the new minimum; lowering 10 to 0.5 does the reverse.
TEST(kyCrossboard, TheSmallestObjectGrowingPastTheLargestLeavesNoStaleMinimum)
{
    kyRefPointer<kyCrossboard> board = setWithSizes({1.0f, 5.0f});
    board->setObjectSize(0, 10.0f);
    EXPECT_EQ(board->getMinObjectSize(), 5.0f);
    EXPECT_EQ(board->getMaxObjectSize(), 10.0f);
    board->setObjectSize(0, 0.5f);
    EXPECT_EQ(board->getMinObjectSize(), 0.5f);
    EXPECT_EQ(board->getMaxObjectSize(), 5.0f);
}

// One hatch setting. The offsets are in units of the finished object's size, and the variance is
// added to or taken from the hatch size before scaling.
struct HatchRow
{
    const char* name;
    kyVec3 direction;
    kyVec3 offsets;
    float variance;
    bool upright; // pitch below 90: the stored angles give the turn back
};

// AlongZ has no x or y part, which forces the other choice of side vector below. Its variance of 0
// makes the size exactly 2 times the scale.
const HatchRow kHatchRows[] = {
    {"Upright", kyVec3(0, 1, 0), kyVec3(0, -1, 0), 0.5f, true},
    {"AlongZ", kyVec3(0, 0, 1), kyVec3(0.5f, 0, -1), 0.0f, false},
    {"Slanted", kyVec3(0.6f, 0.8f, 0), kyVec3(0.25f, -0.5f, 0.1f), 0.25f, true},
    {"Tilted", kyVec3(0, 0.6f, 0.8f), kyVec3(0, -1, 0), 0.25f, true},
};

TEST(kyCrossboard, HatchPlacesObjectsFromTwoDraws)
{
    for (const HatchRow& row : kHatchRows) {
        kyRefPointer<kyCrossboard> board = new kyCrossboard;
        board->setHatchDirection(row.direction);
        board->setHatchOffsets(row.offsets);
        board->setHatchSize(2.0f);
        board->setHatchSizeVariance(row.variance);
        board->setUseColors(1);

        // Hatching takes its randomness from the shared generator. Seeding it here and again after
        // both calls lets the loop below draw the very numbers the two objects were made from.
        kyRandomInit(1234);
        board->hatch(10, 20, 30, kyVec4(0.5f, 0.5f, 0.5f, 1), 3.0f, -1);
        board->hatch(-1, -2, -3, kyVec4(0, 1, 0, 1), 1.0f, -1);
        kyRandomInit(1234);
        ASSERT_EQ(board->getNumberOfObjects(), 2u) << row.name;
        const float targets[2][4] = {{10, 20, 30, 3}, {-1, -2, -3, 1}};
        for (unsigned int i = 0; i < 2; ++i) {
            // The order of the draws matters: the first sets the size, the second the turn. Any
            // further draw inside hatching would put the second object out of step.
            const float r1 = static_cast<float>(kyRandom());
            const float r2 = static_cast<float>(kyRandom());
            // For Upright with r1 = 0.75 and scale 3 this is (0.5 * 0.5 + 2) * 3 = 6.75.
            const float s = ((2 * r1 - 1) * row.variance + 2.0f) * targets[i][3];
            // The object's up axis is the hatch direction, turned about it by 360 r2.
            const kyVec3& d = row.direction;
            // A vector at right angles to the direction: (0, 1, 0) gives (1, 0, 0). For a
            // direction along z that formula would give a zero vector, so y is used instead.
            const kyVec3 side = (d.x != 0 || d.y != 0) ? kyVec3(d.y, -d.x, 0) : kyVec3(0, d.z, 0);
            kyMatrix4 B;
            kyGetBaseMatrix(B, side, d);
            kyMatrix4 R;
            kyGetRotationMatrix(R, 360.0f * r2, 0, 0);
            const kyMatrix4 M = B * R;
            // The offset is turned with the object, then scaled by s and subtracted from the
            // target. An offset of (0, -1, 0) therefore puts the centre s away from the target
            // along the hatch direction.
            const kyVec3 o = M * row.offsets;
            const kyVec3 p = board->getObjectPosition(i);
            EXPECT_NEAR(p.x, targets[i][0] - s * o.x, 1e-4f) << row.name << i;
            EXPECT_NEAR(p.y, targets[i][1] - s * o.y, 1e-4f) << row.name << i;
            EXPECT_NEAR(p.z, targets[i][2] - s * o.z, 1e-4f) << row.name << i;
            EXPECT_FLOAT_EQ(board->getObjectSize(i), s) << row.name << i;
            if (!row.upright)
                continue;
            // The record turns the object's own Y axis onto the hatch direction.
            kyMatrix4 turned;
            kyGetRotationMatrix(turned, board->getObjectHeading(i), board->getObjectPitch(i),
                                board->getObjectRoll(i));
            const kyVec3 up = turned.transformVector(kyVec3(0, 1, 0));
            const kyVec3 want = d.normalized();
            EXPECT_NEAR(up.x, want.x, 1e-4f) << row.name << i;
            EXPECT_NEAR(up.y, want.y, 1e-4f) << row.name << i;
            EXPECT_NEAR(up.z, want.z, 1e-4f) << row.name << i;
        }
        EXPECT_EQ(board->getObjectColor(1).x, 0.0f) << row.name;
        EXPECT_EQ(board->getMaxObjectSize(), std::max(board->getObjectSize(0), board->getObjectSize(1)));
    }
}

TEST(kyCrossboard, SphereHoldsEveryObjectsBox)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::uniform_real_distribution<float> size(0.1f, 4.0f);
    // The second offset has length 7, just over the half diagonal of the largest box, 4 * sqrt(3)
    // = 6.93. An object's own box can then never cover its shifted point, so the sphere must allow
    // for the offset itself.
    for (const kyVec3& offsets : {kyVec3(0, 0, 0), kyVec3(3, -2, 6)}) {
        kyRefPointer<kyCrossboard> board = new kyCrossboard;
        board->setPlaneOffsets(offsets);
        board->setNumberOfObjects(64);
        for (unsigned int i = 0; i < 64; ++i) {
            board->setObjectPosition(i, kyVec3(coordinate(random), coordinate(random), coordinate(random)));
            board->setObjectSize(i, size(random));
        }
        board->updateNode();
        const kyVec3 c = board->getBoundaryCenter();
        const float r = board->getBoundaryRadius();
        for (unsigned int i = 0; i < 64; ++i) {
            const kyVec3 p = board->getObjectPosition(i);
            const float s = board->getObjectSize(i);
            for (int corner = 0; corner < 8; ++corner) {
                // The three bits of the corner number choose the signs, so corner 5 is (s, -s, s).
                const kyVec3 q((corner & 1) ? s : -s, (corner & 2) ? s : -s, (corner & 4) ? s : -s);
                EXPECT_LE((p + q - c).length(), r * 1.0001f) << i;
            }
            EXPECT_LE((p + offsets - c).length(), r * 1.0001f) << i;
        }
    }
}

TEST(kyCrossboard, CloneCopiesTheSetButNoBuffers)
{
    kyRefPointer<kyCrossboard> board = setWithSizes({1.0f, 2.0f});
    board->setObjectColor(1, kyVec4(0, 0, 1, 1));
    board->setNear(3.0f);
    kyRefPointer<kyCrossboard> copy(static_cast<kyCrossboard*>(board->clone()));
    EXPECT_EQ(copy->getNumberOfObjects(), 2u);
    EXPECT_EQ(copy->getObjectColor(1).z, 1.0f);
    EXPECT_EQ(copy->getNear(), 3.0f);
    EXPECT_EQ(copy->getMaxObjectSize(), 2.0f);
    EXPECT_EQ(copy->getBufferInfo(), nullptr);
}

/// The engine flags and the registered programs, restored afterwards.
class kyCrossboardState : public ::testing::Test
{
protected:
    // The flags are static and outlive a test, so they are saved before a test overwrites them.
    // The program managers must be up before a state is attached, since programs are looked up by
    // name.
    void SetUp() override
    {
        m_geometry = kyGraphicsEngine::s_geometry_shader;
        m_vertex = kyGraphicsEngine::s_vertex_shader;
        kyInitializeGFXProgramManagers();
    }
    void TearDown() override
    {
        kyGraphicsEngine::s_geometry_shader = m_geometry;
        kyGraphicsEngine::s_vertex_shader = m_vertex;
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
    }
    unsigned char m_geometry = 0;
    unsigned char m_vertex = 0;
};

// A null name means that slot must stay empty. The order vertex, geometry, fragment has to match
// the numeric program types, because the test casts its loop index to the type.
struct StateRow
{
    const char* name;
    unsigned char geometry, vertex;
    const char *vp, *gp, *fp;
};

const StateRow kStateRows[] = {
    {"GeometryPrograms", 1, 1, "KY_CROSSBOARD_VP", "KY_CROSSBOARD_GP", "KY_CROSSBOARD_FP"},
    {"VertexProgramsOnly", 0, 1, "KY_ALPHA_NORMAL_LOD_VP", nullptr, nullptr},
    {"NoPrograms", 0, 0, nullptr, nullptr, nullptr},
};

TEST_F(kyCrossboardState, ProgramsAndModesFollowTheEngine)
{
    for (const StateRow& row : kStateRows) {
        kyGraphicsEngine::s_geometry_shader = row.geometry;
        kyGraphicsEngine::s_vertex_shader = row.vertex;
        kyRefPointer<kyCrossboard> board = new kyCrossboard;
        kyRefPointer<kyState> state = new kyState;
        // Attaching writes into the state it is given: the programs and modes checked below are
        // read from the state, not from the board.
        board->setState(state.get());
        const char* names[3] = {row.vp, row.gp, row.fp};
        for (unsigned int t = 0; t < 3; ++t) {
            kyGFXProgram* program = state->getGFXProgram(static_cast<kyGFXProgramType>(t));
            // Comparing pointers is enough, as a lookup by name must return the same registered
            // program that the board put into the state.
            kyGFXProgram* want = names[t] ? kyGFXProgram::getProgram(names[t], static_cast<kyGFXProgramType>(t)) : nullptr;
            EXPECT_EQ(program, want) << row.name << " type " << t;
        }
        EXPECT_EQ(board->getNodeProgram() != nullptr, row.vp != nullptr) << row.name;
        EXPECT_EQ(board->getNodeProgram(), state->getGFXProgram(KY_GFX_VERTEX_PROGRAM)) << row.name;
        EXPECT_EQ(state->getMode(KY_STATE_GFX_PROGRAM), row.vp ? KY_STATE_ON : KY_STATE_INHERIT) << row.name;
        EXPECT_EQ(state->getMode(KY_STATE_BLENDING), KY_STATE_ON) << row.name;
        EXPECT_EQ(state->getMode(KY_STATE_ALPHA_FUNC), KY_STATE_ON) << row.name;
        EXPECT_EQ(state->getMode(KY_STATE_POLYGON_MODE), KY_STATE_ON) << row.name;
        // The starting values differ from the expected ones, so a getter that wrote nothing would
        // fail the checks.
        kyStateBlendFactor source = 0;
        kyStateBlendFactor destination = 0;
        state->getBlendFunction(source, destination);
        EXPECT_EQ(source, 0x0302u);
        EXPECT_EQ(destination, 0x0303u);
        kyAlphaFuncFactor function = 0;
        float reference = 1.0f;
        state->getAlphaFunc(function, reference);
        EXPECT_EQ(function, 0x0204u);
        EXPECT_EQ(reference, 0.0f);
        EXPECT_EQ(board->getState(), state.get());
    }
}

// A vertex program already in the state wins even with geometry programs enabled. The board takes
// it as its node program and adds neither a geometry program nor the blending mode.
TEST_F(kyCrossboardState, AStatesOwnVertexProgramIsKept)
{
    kyGraphicsEngine::s_geometry_shader = 1;
    kyRefPointer<kyGFXProgram> own = new kyGFXProgram(kyString("own"));
    kyRefPointer<kyState> state = new kyState;
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, own.get());
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->setState(state.get());
    EXPECT_EQ(board->getNodeProgram(), own.get());
    EXPECT_EQ(state->getGFXProgram(KY_GFX_GEOMETRY_PROGRAM), nullptr);
    EXPECT_EQ(state->getMode(KY_STATE_BLENDING), KY_STATE_INHERIT);
    // A null state keeps the node program.
    board->setState(nullptr);
    EXPECT_EQ(board->getNodeProgram(), own.get());
    EXPECT_EQ(board->getState(), nullptr);
}

} // namespace
