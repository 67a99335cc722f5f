#include "kyContext.h"
#include "kyCuller.h"
#include "kyNode.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyViewPlaneCuller.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

kyRefPointer<kyNode> cullerSphere(const kyVec3& center, float radius)
{
    kyRefPointer<kyNode> node(new kyNode);
    node->setBoundaryCenter(center);
    node->setBoundaryRadius(radius);
    node->unResetBoundary();
    node->useRadius(true);
    return node;
}

TEST(kyConeCuller, ConeAlongMinusZ)
{
    kyRefPointer<kyNode> portal = cullerSphere(kyVec3(0, 0, -10), 1.0f);
    kyMatrix4 identity;
    float scale = 1.0f;
    kyRefPointer<kyConeCuller> cone(new kyConeCuller(portal.get(), identity, scale));
    EXPECT_FLOAT_EQ(cone->getConeDistance(), 10.0f);
    EXPECT_FLOAT_EQ(cone->getHalfAngle(), std::atan(0.1f));
    EXPECT_TRUE(cone->isVisible(kyVec3_<float>(0, 0, -20), 0.1f, nullptr));
    EXPECT_FALSE(cone->isVisible(kyVec3_<float>(5, 0, -20), 0.1f, nullptr));
    // Just outside the cone, a sphere large enough to reach into it.
    EXPECT_TRUE(cone->isVisible(kyVec3_<float>(3, 0, -20), 1.5f, nullptr));
    // A sphere around the eye is always seen; the test squares the cosine,
    // so the direction behind the eye answers as the one in front.
    EXPECT_TRUE(cone->isVisible(kyVec3_<float>(0.1f, 0, 0), 0.5f, nullptr));
    EXPECT_TRUE(cone->isVisible(kyVec3_<float>(0, 0, 20), 0.1f, nullptr));
}

TEST(kyConeCuller, EyeInsideTheSphereAcceptsEverything)
{
    kyRefPointer<kyNode> portal = cullerSphere(kyVec3(0, 0, -1), 3.0f);
    kyMatrix4 identity;
    float scale = 1.0f;
    kyConeCuller cone(portal.get(), identity, scale);
    EXPECT_EQ(cone.getHalfAngle(), -1.0f);
    EXPECT_TRUE(cone.isVisible(kyVec3_<float>(100, 0, 0), 0.001f, nullptr));
    // The matrix and scale are those of the traversal: a model-view shift and
    // a scale that puts the eye outside the scaled sphere.
    kyMatrix4 shift;
    shift[14] = -20.0f;
    float half = 0.5f;
    kyRefPointer<kyConeCuller> moved(static_cast<kyConeCuller*>(kyConeCuller(portal.get(), shift, half).clone()));
    EXPECT_FLOAT_EQ(moved->getConeCenter().z, -21.0f);
    EXPECT_FLOAT_EQ(moved->getConeRadius(), 1.5f);
    EXPECT_GT(moved->getHalfAngle(), 0.0f);
}

TEST(kyConeCuller, CameraAsksTheContextsCullers)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setHorizontalFOV(90.0f);
    camera->setVerticalFOV(90.0f);
    camera->render(context.get(), 100, 100, 100, nullptr);
    kyRefPointer<kyNode> portal = cullerSphere(kyVec3(0, 0, -10), 1.0f);
    kyRefPointer<kyNode> aside = cullerSphere(kyVec3(8, 0, -20), 0.5f);
    EXPECT_TRUE(camera->isVisible(context.get(), aside.get()));
    float scale = 1.0f;
    context->getCullers().append(new kyConeCuller(portal.get(), context->getModelView(), scale));
    EXPECT_FALSE(camera->isVisible(context.get(), aside.get()));
    EXPECT_TRUE(camera->isVisible(context.get(), cullerSphere(kyVec3(0, 0, -20), 0.5f).get()));
}

TEST(kyViewPlaneCuller, EntersChildrenWhileTheEyeIsNearOrBehindThePlane)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyViewPlaneCuller> culler(new kyViewPlaneCuller);
    kyRefPointer<kyNode> child = cullerSphere(kyVec3(0, 0, 0), 2.0f);
    culler->addNode(child.get());
    culler->setViewPlane(kyVec3_<float>(0, 0, 0), kyVec3_<float>(0, 0, 5));
    EXPECT_EQ(culler->getViewNormal(), kyVec3_<float>(0, 0, 1));
    struct EyeCase
    {
        float z;
        bool entered;
    };
    const EyeCase cases[] = {{-10.0f, true}, {0.0f, true}, {2.0f, true}, {2.5f, false}, {40.0f, false}};
    int index = 0;
    for (const EyeCase& eye : cases) {
        // The eye at z in the node's coordinates: the model-view matrix
        // moves the world by -z; a new transform index refreshes the cached
        // inverse.
        context->getModelView().makeIdentity();
        context->getModelView()[14] = -eye.z;
        context->setTransformIndex(++index);
        EXPECT_EQ(culler->isTraversable(nullptr, child.get(), 0, context.get()), eye.entered) << eye.z;
    }
    // A zero normal enters every child.
    culler->setViewPlane(kyVec3_<float>(1, 2, 3), kyVec3_<float>());
    EXPECT_TRUE(culler->isTraversable(nullptr, child.get(), 0, context.get()));
    kyRefPointer<kyViewPlaneCuller> copy(static_cast<kyViewPlaneCuller*>(culler->clone()));
    EXPECT_EQ(copy->getViewPoint(), kyVec3_<float>(1, 2, 3));
}

TEST(kyViewPlaneCuller, StoresOnlyTheGroupRecord)
{
    kyRefPointer<kyViewPlaneCuller> culler(new kyViewPlaneCuller("portal side"));
    culler->addNode(cullerSphere(kyVec3(1, 2, 3), 0.5f).get());
    culler->setViewPlane(kyVec3_<float>(1, 1, 1), kyVec3_<float>(0, 1, 0));
    kySerializeAdapterQueue out(KY_QUEUE_FIFO);
    kyObject::writeObject(culler.get(), &out, 0, kyString(), true);
    std::vector<unsigned char> bytes(out.length());
    out.read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kySerializeAdapterMemory in(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    ASSERT_TRUE(read->isExactType(kyViewPlaneCuller::getClassType()));
    auto* copy = static_cast<kyViewPlaneCuller*>(read.get());
    EXPECT_EQ(copy->getName(), "portal side");
    EXPECT_EQ(copy->getNumberOfNodes(), 1u);
    // The plane is not part of the record: it starts unset.
    EXPECT_EQ(copy->getViewNormal(), kyVec3_<float>());
}

} // namespace
