/*
 * Passes nodes with tagged names through the encoder chain and checks what comes back: a wrapper
 * around the node, a replacement for it, the node itself, or null. A helper creates and encodes a
 * group, keeping it referenced during the call. The last test adds its own encoders, which
 * register on construction and leave the chain on destruction, so their scopes decide when they
 * take part.
 */
#include "kyBillboard.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyNodeEncoder.h"
#include "kyOrigin.h"
#include "kyRefPointer.h"
#include "kySwitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Encodes a fresh group named name; the result is held.
kyRefPointer<kyNode> encodeGroup(const char* name, kyGroup** made = nullptr)
{
    kyGroup* group = new kyGroup(name);
    // Keeps the group alive during the call, even when the result does not hold it.
    group->ref();
    if (made)
        *made = group;
    // The result takes its reference before the group's own is given up below; in the other order,
    // a group returned unchanged could be destroyed here.
    kyRefPointer<kyNode> result(kyNodeEncoder::createNameEcodedNode(kyString(name), group, nullptr));
    group->unref();
    return result;
}

TEST(kyNodeEncoder, LevelOfDetailTagsGiveARangeForLevelZero)
{
    struct Case
    {
        const char* name;
        float nearDistance;
        float farDistance;
    } cases[] = {{"[L>250]", 250.0f, 1e15f}, {"[L<250]", 0.0f, 250.0f}, {"[L>12.5]", 12.5f, 1e15f}};
    // A "greater" tag gives the near distance and leaves the far one at 1e15; a "less" tag starts
    // at 0 and gives the far one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyGroup* group = nullptr;
        kyRefPointer<kyNode> result = encodeGroup(c.name, &group);
        ASSERT_EQ(result->getType(), kyLod::getClassType());
        kyLod* lod = static_cast<kyLod*>(result.get());
        EXPECT_TRUE(lod->getName().isEmpty());
        ASSERT_EQ(lod->getNumberOfNodes(), 1u);
        EXPECT_EQ(lod->getNode(0), group);
        EXPECT_FALSE(lod->useLevels());
        unsigned char enabled = 0;
        // Starts at -1, which no case expects, so a value that getLOD leaves unwritten fails the
        // checks.
        float nearDistance = -1, farDistance = -1, nearFade = -1, farFade = -1;
        lod->getLOD(0, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
        EXPECT_EQ(enabled, 1);
        EXPECT_FLOAT_EQ(nearDistance, c.nearDistance);
        EXPECT_FLOAT_EQ(farDistance, c.farDistance);
        EXPECT_EQ(nearFade, 0.0f);
    }
}

TEST(kyNodeEncoder, SwitchBillboardAndOriginTags)
{
    kyGroup* group = nullptr;
    kyRefPointer<kyNode> result = encodeGroup("[S2]", &group);
    ASSERT_EQ(result->getType(), kySwitch::getClassType());
    const kySwitch* holder = static_cast<const kySwitch*>(result.get());
    EXPECT_EQ(holder->getSwitchVal(), 2u);
    ASSERT_EQ(holder->getNumberOfNodes(), 1u);
    EXPECT_EQ(holder->getNode(0), group);

    result = encodeGroup("[B]", &group);
    ASSERT_EQ(result->getType(), kyBillboard::getClassType());
    EXPECT_EQ(static_cast<const kyGroup*>(result.get())->getNode(0), group);

    // The origin replaces the node, which is not attached to it.
    result = encodeGroup("[O7]", &group);
    ASSERT_EQ(result->getType(), kyOrigin::getClassType());
    EXPECT_EQ(static_cast<const kyOrigin*>(result.get())->getOriginID(), 7u);
    // The group pointer is not compared here: nothing holds the group once the helper has
    // returned.
    EXPECT_EQ(static_cast<const kyGroup*>(result.get())->getNumberOfNodes(), 0u);
    EXPECT_TRUE(result->getName().isEmpty());
}

TEST(kyNodeEncoder, GeometryAndUntaggedNamesPassUnchanged)
{
    // These tags wrap or replace a group, but geometry comes back as the same pointer.
    for (const char* name : {"[S2]", "[L>250]", "[B]", "[O7]"}) {
        SCOPED_TRACE(name);
        kyRefPointer<kyGeometry> geometry(new kyGeometry(name));
        EXPECT_EQ(kyNodeEncoder::createNameEcodedNode(kyString(name), geometry.get(), nullptr), geometry.get());
    }
    // Near misses: no brackets, an unknown letter, a switch without a number, and a tag that is
    // not at the start of the name.
    for (const char* name : {"", "plain", "S2", "[X]", "[S]", "x[B]"}) {
        SCOPED_TRACE(name);
        kyGroup* group = nullptr;
        kyRefPointer<kyNode> result = encodeGroup(name, &group);
        EXPECT_EQ(result.get(), group);
    }
}

/// Records which encoders ran, in order.
std::vector<std::string> g_encoderRuns;

// Logs each run as "name|type", then passes the node on or, with m_drop set, returns null to end
// the chain.
class kyTestRecordingEncoder : public kyNodeEncoder
{
public:
    explicit kyTestRecordingEncoder(bool drop) : m_drop(drop) {}
    kyNode* encodeNode(const kyString& name, kyNode* node, kySerializeAdapter*) override
    {
        g_encoderRuns.push_back(std::string(name.getString()) + "|" + node->getType()->getName());
        return m_drop ? nullptr : node;
    }
    bool m_drop;
};

TEST(kyNodeEncoder, ApplicationEncodersRunFirstAndNullEndsTheChain)
{
    // Counted before any test encoder exists, so the later checks are relative to it.
    const unsigned int builtIn = kyNodeEncoder::getNumberOfEncoders();
    EXPECT_GE(builtIn, 4u);
    {
        kyTestRecordingEncoder recorder(false);
        EXPECT_EQ(kyNodeEncoder::getNumberOfEncoders(), builtIn + 1);
        g_encoderRuns.clear();
        // The recorder sees the plain group, before the switch wraps it.
        kyRefPointer<kyNode> result = encodeGroup("[S3]");
        // A single run shows that the finished switch is not sent through the chain again.
        ASSERT_EQ(g_encoderRuns.size(), 1u);
        EXPECT_EQ(g_encoderRuns[0], "[S3]|kyGroup");
        EXPECT_EQ(result->getType(), kySwitch::getClassType());
    }
    EXPECT_EQ(kyNodeEncoder::getNumberOfEncoders(), builtIn);
    {
        kyTestRecordingEncoder dropper(true);
        // Held here because the call returns null and so gives back nothing that could keep the
        // group.
        kyRefPointer<kyGroup> group(new kyGroup("[S3]"));
        EXPECT_EQ(kyNodeEncoder::createNameEcodedNode(kyString("[S3]"), group.get(), nullptr), nullptr);
        // Without the null, "[S3]" would have put the group under a switch; no parent means the
        // later encoders never got it.
        EXPECT_EQ(group->getNumberOfParents(), 0u);
    }
    EXPECT_EQ(kyNodeEncoder::getNumberOfEncoders(), builtIn);
}

} // namespace
