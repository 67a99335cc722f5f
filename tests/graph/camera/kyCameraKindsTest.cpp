/*
 * Checks the projection matrices, culling answers and derived extents of several camera kinds
 * against values worked out separately, mostly with GLM. Matrices are compared element by element,
 * while visibility is checked against frustum planes extracted from the camera's own projection.
 * The visibility tests usually call render with a null scene first, because that fills the
 * per-frame fields isVisible relies on and records the camera's matrices in the context. The
 * closing tests cover cameras built from other cameras: a stereo pair and a stack of layers.
 */
#include "kyContext.h"
#include "kyGenericCamera.h"
#include "kyMultiLayerCamera.h"
#include "kyNode.h"
#include "kyOrthoCamera.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyScewCamera.h"
#include "kyStereoCamera.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <array>
#include <random>

namespace {

// The tolerance grows with the expected element: at the default, an expected 0 allows an error of
// 0.00001, while an expected 600 allows about 0.006. A fixed bound would be too strict for the
// large depth terms or too loose for the small ones. Both matrices are read as 16 consecutive
// floats in GLM's column-major order, so translation sits at indices 12 to 14.
void expectProjectionNear(const kyMatrix4& ours, const glm::mat4& theirs, float tolerance = 1e-5f)
{
    const float* m = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(ours[i], m[i], tolerance * (1.0f + std::fabs(m[i]))) << "element " << i;
}

TEST(kyPerspCamera, FieldOfViewSetsTheExtents)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    EXPECT_FLOAT_EQ(camera->getWidth(), 0.3f);
    // Width is half the extent on the near plane, near * tan(angle / 2). With the near plane at 1,
    // 90 degrees gives tan(45) = 1, and the first projection element, near / width, is then also
    // 1.
    camera->setHorizontalFOV(90.0f);
    EXPECT_NEAR(camera->getWidth(), 1.0f, 1e-6f);
    EXPECT_NEAR(camera->getProjectionTransform()[0], 1.0f, 1e-6f);
    // A negative angle is clamped to 0. The height is still usable afterwards: it comes out equal
    // to the width below, so 0 means that no separate vertical angle applies.
    camera->setVerticalFOV(-5.0f);
    EXPECT_EQ(camera->getVerticalFOV(), 0.0f);
    // Moving the near plane keeps the angle and rescales the extents: tan(45) * 2 = 2.
    camera->setNearClipPlane(2.0f);
    EXPECT_NEAR(camera->getWidth(), 2.0f, 1e-5f);
    EXPECT_NEAR(camera->getHeight(), 2.0f, 1e-5f);
}

TEST(kyPerspCamera, ProjectionMatchesGlmFrustum)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setNearClipPlane(0.5f);
    camera->setFarClipPlane(300.0f);
    camera->setHorizontalFOV(70.0f);
    camera->setVerticalFOV(50.0f);
    const float w = camera->getWidth();
    const float h = camera->getHeight();
    expectProjectionNear(camera->getProjectionTransform(), glm::frustum(-w, w, -h, h, 0.5f, 300.0f));
    camera->useInfiniteFarPlane(true);
    camera->setNearClipPlane(1.0f);
    // With the near plane at 1, a point at distance d gets the depth 0.995 - 1.99 / d. That is
    // -0.995 at d = 1 and approaches 0.995 far away, so it stays below the clip limit of 1 however
    // distant the point is. The far distance of 300 set earlier no longer takes part.
    const kyMatrix4 infinite = camera->getProjectionTransform();
    EXPECT_FLOAT_EQ(infinite[10], -0.995f);
    EXPECT_FLOAT_EQ(infinite[14], -1.99f);
}

TEST(kyOrthoCamera, ProjectionMatchesGlmOrtho)
{
    kyRefPointer<kyOrthoCamera> camera(new kyOrthoCamera);
    camera->setWidth(7.0f);
    camera->setHeight(3.0f);
    // Extents set directly leave the magnification at 0, the value at which it does not drive
    // them. Negative input is clamped to that same value further down.
    EXPECT_EQ(camera->getMagnification(), 0.0f);
    camera->setNearClipPlane(2.0f);
    camera->setFarClipPlane(90.0f);
    expectProjectionNear(camera->getProjectionTransform(), glm::ortho(-7.0f, 7.0f, -3.0f, 3.0f, 2.0f, 90.0f));
    camera->setMagnification(-1.0f);
    EXPECT_EQ(camera->getMagnification(), 0.0f);
}

TEST(kyScewCamera, OffAxisProjectionMatchesAShiftedGlmFrustum)
{
    kyRefPointer<kyScewCamera> camera(new kyScewCamera);
    camera->setNearClipPlane(0.5f);
    camera->setFarClipPlane(200.0f);
    camera->setWidth(0.4f);
    camera->setHeight(0.3f);
    // No displacement and the focus on the near plane: the plain frustum.
    camera->setFocus(0.5f);
    expectProjectionNear(camera->getProjectionTransform(), glm::frustum(-0.4f, 0.4f, -0.3f, 0.3f, 0.5f, 200.0f));

    // An eye moved by D in the screen's plane sees the screen rectangle
    // (half extents W x H at distance F) through an asymmetric frustum.
    const float F = 3.0f;
    const glm::vec3 D(0.2f, -0.1f, 0.0f);
    camera->setFocus(F);
    camera->setDisplacement(kyVec3_<float>(D.x, D.y, D.z));
    const float n = 0.5f;
    // Similar triangles carry the screen edges from distance F back to the near plane, a factor of
    // 0.5 / 3 = 1/6. The left edge becomes (-0.4 - 0.2) / 6 = -0.1 and the right (0.4 - 0.2) / 6 =
    // 0.033. The translation stands on the right of the product so that points are moved into the
    // displaced eye's space before they are projected.
    const glm::mat4 expected = glm::frustum((-0.4f - D.x) * n / F, (0.4f - D.x) * n / F, (-0.3f - D.y) * n / F,
                                            (0.3f - D.y) * n / F, n, 200.0f) *
                               glm::translate(glm::mat4(1.0f), -D);
    expectProjectionNear(camera->getProjectionTransform(), expected);
}

/// A node with a sphere of its own.
kyRefPointer<kyNode> kindsSphere(const kyVec3& center, float radius)
{
    kyRefPointer<kyNode> node(new kyNode);
    node->setBoundaryCenter(center);
    node->setBoundaryRadius(radius);
    node->unResetBoundary();
    // The radius only counts while this flag is set; the zero-radius test clears it to turn the
    // same node into a point.
    node->useRadius(true);
    return node;
}

/// The frustum planes of projection * view (rows combined), each normalised
/// so that dot(plane, point) is the signed distance, inside positive.
std::array<glm::vec4, 6> kindsFrustumPlanes(const glm::mat4& clip)
{
    // GLM indexes a matrix by column, so the transpose makes t[i] the i-th row of the clip matrix.
    const glm::mat4 t = glm::transpose(clip);
    // A point is inside when -w <= x, y, z <= w. The left bound, w + x >= 0, becomes row 3 plus
    // row 0, and the right bound row 3 minus row 0; the pairs run left, right, bottom, top, near,
    // far.
    std::array<glm::vec4, 6> planes = {t[3] + t[0], t[3] - t[0], t[3] + t[1], t[3] - t[1], t[3] + t[2], t[3] - t[2]};
    for (glm::vec4& p : planes)
        p /= glm::length(glm::vec3(p));
    return planes;
}

/// -1 outside, 1 inside, 0 within the tolerance of a plane (not judged).
int kindsSphereAgainstPlanes(const std::array<glm::vec4, 6>& planes, const glm::vec3& center, float radius)
{
    // A close call is only remembered, not returned at once, because a later plane may still put
    // the sphere clearly outside. With radius 2, a distance of -2.0005 is undecided and -2.1 is
    // outside. Planes are tested one at a time, so a sphere beyond a corner may count as inside
    // without touching the volume.
    bool near = false;
    for (const glm::vec4& p : planes) {
        const float distance = glm::dot(glm::vec3(p), center) + p.w;
        if (distance < -radius - 1e-3f)
            return -1;
        if (distance < -radius + 1e-3f)
            near = true;
    }
    return near ? 0 : 1;
}

TEST(kyCameraVisibility, FrustumTestAgreesWithSphereAndPlanes)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> persp(new kyPerspCamera);
    persp->setHorizontalFOV(60.0f);
    persp->setVerticalFOV(45.0f);
    persp->setFarClipPlane(100.0f);
    kyRefPointer<kyScewCamera> scew(new kyScewCamera);
    scew->setWidth(0.5f);
    scew->setHeight(0.4f);
    scew->setFocus(2.0f);
    scew->setDisplacement(kyVec3_<float>(0.3f, 0.1f, 0.0f));
    scew->setFarClipPlane(100.0f);
    kyRefPointer<kyOrthoCamera> ortho(new kyOrthoCamera);
    ortho->setWidth(20.0f);
    ortho->setHeight(15.0f);
    ortho->setFarClipPlane(100.0f);
    // The per-frame fields (factors, planes) come from a render without a
    // scene and a drawing traversal.
    persp->render(context.get(), 800, 600, 800, nullptr);
    scew->render(context.get(), 800, 600, 800, nullptr);
    ortho->render(context.get(), 800, 600, 800, nullptr);

    // A fixed seed repeats the same spheres from run to run, so a failure can be reproduced.
    std::mt19937 random(4);
    std::uniform_real_distribution<float> coordinate(-60.0f, 60.0f);
    // The range reaches beyond the far plane at 100 and also behind the eye, so depth culling is
    // exercised at both ends.
    std::uniform_real_distribution<float> depth(-130.0f, 10.0f);
    std::uniform_real_distribution<float> size(0.01f, 8.0f);
    kyCamera* cameras[] = {persp.get(), scew.get(), ortho.get()};
    // Counts judged spheres per camera: column 0 for those expected outside, column 1 for those
    // expected inside.
    int judged[3][2] = {};
    for (int i = 0; i < 3000; ++i) {
        const glm::vec3 center(coordinate(random), coordinate(random), depth(random));
        const float radius = size(random);
        kyRefPointer<kyNode> node = kindsSphere(kyVec3(center.x, center.y, center.z), radius);
        for (int c = 0; c < 3; ++c) {
            // Eye coordinates: the model-view matrix stays the identity.
            const glm::mat4 projection = glm::make_mat4(cameras[c]->getProjectionTransform().data());
            int expected = kindsSphereAgainstPlanes(kindsFrustumPlanes(projection), center, radius);
            // The orthographic camera sees a centre at or behind the eye only
            // when the sphere holds the eye.
            if (c == 2 && center.z >= 0.0f)
                expected = radius * radius >= glm::dot(center, center) ? 1 : -1;
            // Spheres this close to a plane could go either way through rounding, so they are
            // neither compared nor counted.
            if (expected == 0)
                continue;
            ++judged[c][expected > 0];
            EXPECT_EQ(cameras[c]->isVisible(context.get(), node.get()), expected > 0)
                << "camera " << c << " sphere " << center.x << "," << center.y << "," << center.z << " r " << radius;
        }
    }
    // Without these minimums the loop could pass while nearly all spheres were skipped or fell on
    // one side.
    for (auto& counts : judged) {
        EXPECT_GT(counts[0], 100);
        EXPECT_GT(counts[1], 30);
    }
}

TEST(kyCameraVisibility, ZeroRadiusIsCulledByEveryFrustumKind)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyNode> node = kindsSphere(kyVec3(0, 0, -10), 0.0f);
    kyRefPointer<kyCamera> cameras[] = {new kyPerspCamera, new kyOrthoCamera, new kyScewCamera};
    for (auto& camera : cameras) {
        // Each camera needs its own render before isVisible, since the planes and factors are kept
        // per camera.
        camera->render(context.get(), 100, 100, 100, nullptr);
        EXPECT_FALSE(camera->isVisible(context.get(), node.get())) << camera->getType()->getName();
    }
    // A point (no radius flag) at the same place is seen.
    node->useRadius(false);
    for (auto& camera : cameras)
        EXPECT_TRUE(camera->isVisible(context.get(), node.get())) << camera->getType()->getName();
}

TEST(kyCameraVisibility, FarPlaneTests)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setFarClipPlane(50.0f);
    // The far plane is at 50. The sphere at 60 with radius 1 comes no nearer than 59 and is wholly
    // beyond it, while the one at 40 is well in front.
    kyRefPointer<kyNode> far = kindsSphere(kyVec3(0, 0, -60), 1.0f);
    kyRefPointer<kyNode> near = kindsSphere(kyVec3(0, 0, -40), 1.0f);
    EXPECT_TRUE(camera->isBeyondFarPlane(context.get(), far.get()));
    EXPECT_FALSE(camera->isBeyondFarPlane(context.get(), near.get()));
    camera->useInfiniteFarPlane(true);
    EXPECT_FALSE(camera->isBeyondFarPlane(context.get(), far.get()));
    camera->render(context.get(), 100, 100, 100, nullptr);
    // The temporary pointer lives until the end of the full expression, so the node outlasts the
    // call that uses it.
    EXPECT_TRUE(camera->isVisible(context.get(), kindsSphere(kyVec3(0, 0, -1e6f), 1e4f).get()));

    // The generic camera accepts the sphere the perspective camera placed beyond its far plane,
    // and it reports nothing as beyond.
    kyRefPointer<kyGenericCamera> generic(new kyGenericCamera);
    EXPECT_TRUE(generic->isVisible(context.get(), far.get()));
    EXPECT_FALSE(generic->isBeyondFarPlane(context.get(), far.get()));
}

TEST(kyOrthoCamera, MagnificationSetsExtentsFromTheViewport)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyOrthoCamera> camera(new kyOrthoCamera);
    // Magnification works as pixels per unit and the extents are halves: 800 / (2 * 2) = 200 and
    // 600 / (2 * 2) = 150.
    camera->setMagnification(2.0f);
    camera->render(context.get(), 800, 600, 800, nullptr);
    EXPECT_FLOAT_EQ(camera->getWidth(), 200.0f);
    EXPECT_FLOAT_EQ(camera->getHeight(), 150.0f);
}

TEST(kyPerspCamera, ZeroScreenWidthUsesTheViewport)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    // A screen width of 0 is replaced by the viewport width, which avoids a division by zero. The
    // scale is then 1, so the width stays 0.3 and the height follows the aspect: 0.3 * 480 / 640 =
    // 0.225.
    camera->render(context.get(), 640, 480, 0, nullptr);
    EXPECT_FLOAT_EQ(camera->getWidth(), 0.3f);
    EXPECT_FLOAT_EQ(camera->getHeight(), 0.225f);
    EXPECT_TRUE(std::isfinite(camera->getProjectionTransform()[0]));
    // Half the screen wide: half the extent.
    camera->render(context.get(), 320, 480, 640, nullptr);
    EXPECT_FLOAT_EQ(camera->getWidth(), 0.15f);
    // With the near plane at 1, the factor is the length of the ray to the side edge, the secant
    // of the half angle.
    EXPECT_FLOAT_EQ(camera->getWidthFactor(), std::sqrt(1.0f + 0.15f * 0.15f));
}

TEST(kyCamera, RenderStoresMatricesAndFlipsInTheContext)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(1, 2, 3);
    camera->setHPR(20, 10, 5);
    camera->render(context.get(), 100, 100, 100, nullptr);
    EXPECT_EQ(context->getCamera(), camera.get());
    EXPECT_EQ(context->getSceneTransform(), camera->getTransform());
    EXPECT_EQ(context->getInverseSceneTransform(), camera->getInverseTransform());
    EXPECT_EQ(context->getProjection(), camera->getProjectionTransform());
    EXPECT_EQ(context->getCameraPosition().y, 2.0);

    camera->flipVerticalView(true);
    camera->flipHorizontalView(true);
    camera->render(context.get(), 100, 100, 100, nullptr);
    // A default matrix is the identity. Negating elements 0 and 5 mirrors x and y, and multiplying
    // on the left applies the mirror after the view transform, in eye space.
    kyMatrix4 flip;
    flip[0] = -1.0f;
    flip[5] = -1.0f;
    EXPECT_EQ(context->getSceneTransform(), flip * camera->getTransform());
    // The exact inverse of the flipped transform.
    const kyMatrix4 product = context->getSceneTransform() * context->getInverseSceneTransform();
    EXPECT_EQ(product, kyMatrix4());
}

TEST(kyStereoCamera, MissingEyeIsFatal)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyStereoCamera> camera(new kyStereoCamera("pair"));
    camera->setLeftEyeCamera(nullptr);
    EXPECT_EQ(kyTestSupport::fatalText([&] { camera->render(context.get(), 10, 10, 10, nullptr); }),
              "kyStereoCamera 'pair' is missing left eye camera");
    // The left eye is restored first, so that only the right one is absent in the second render.
    camera->setLeftEyeCamera(new kyScewCamera);
    camera->setRightEyeCamera(nullptr);
    EXPECT_EQ(kyTestSupport::fatalText([&] { camera->render(context.get(), 10, 10, 10, nullptr); }),
              "kyStereoCamera 'pair' is missing right eye camera");
}

TEST(kyStereoCamera, EyesAreDisplacedAndFocused)
{
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyStereoCamera> camera(new kyStereoCamera);
    camera->setEyeDistance(0.1f);
    camera->setFocusDistance(4.0f);
    camera->setPosition(5, 6, 7);
    camera->render(context.get(), 100, 100, 100, nullptr);
    // The casts depend on the default eyes being kyScewCamera objects, as no eye was set here.
    // Rendering splits the eye distance evenly, 0.1 into -0.05 and 0.05, and hands the pair's
    // position and focus to the eyes.
    auto* left = static_cast<kyScewCamera*>(camera->getLeftEyeCamera());
    auto* right = static_cast<kyScewCamera*>(camera->getRightEyeCamera());
    EXPECT_EQ(left->getName(), "LeftEye");
    EXPECT_FLOAT_EQ(left->getDisplacement().x, -0.05f);
    EXPECT_FLOAT_EQ(right->getDisplacement().x, 0.05f);
    EXPECT_FLOAT_EQ(right->getFocus(), 4.0f);
    EXPECT_EQ(right->getPosition().z, 7.0);
    // No eye remains current once render has returned, and the pair's own projection is the
    // identity.
    EXPECT_EQ(camera->getCurrentEyeCamera(), nullptr);
    EXPECT_EQ(camera->getProjectionTransform(), kyMatrix4());
}

TEST(kyMultiLayerCamera, NullCameraOnTheLastLayerDropsEmptyLayers)
{
    kyRefPointer<kyMultiLayerCamera> camera(new kyMultiLayerCamera);
    camera->setLayerCamera(0, new kyPerspCamera);
    camera->setLayerCamera(2, new kyPerspCamera);
    EXPECT_EQ(camera->getNumberOfLayers(), 3u);
    // Clearing the last layer also drops the empty layer 1 beneath it, so the count falls from 3
    // to 1. With layer 1 filled, the same call stops at 2.
    camera->setLayerCamera(2, nullptr);
    EXPECT_EQ(camera->getNumberOfLayers(), 1u);
    camera->setLayerCamera(1, new kyPerspCamera);
    camera->setLayerCamera(2, new kyPerspCamera);
    camera->setLayerCamera(2, nullptr);
    EXPECT_EQ(camera->getNumberOfLayers(), 2u);
    // Only empty layers at the end are trimmed. Clearing layer 0 leaves a gap, since removing it
    // would renumber layer 1.
    camera->setLayerCamera(0, nullptr);
    EXPECT_EQ(camera->getNumberOfLayers(), 2u);
    EXPECT_EQ(camera->getLayerCamera(7), nullptr);
}

} // namespace
