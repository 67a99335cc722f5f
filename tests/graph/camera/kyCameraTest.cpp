/*
 * Checks how a camera turns position, angles, look-at targets and whole matrices into its view
 * transform, and how it derives those values back. GLM's lookAt serves as the reference for
 * ordinary views, while hand-worked directions cover vertical views and roll. The other tests deal
 * with input that has no regular answer, such as a target at the eye, a singular matrix or an
 * empty window, and with region-of-interest mode and cloning. A perspective camera stands in for
 * the shared camera behaviour throughout.
 */
#include "kyMessageCapture.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstring>
#include <random>

namespace {

// The tolerance is absolute, so callers choose it to suit the size of their translation terms.
void expectMatrixNear(const kyMatrix4& ours, const glm::mat4& theirs, float tolerance)
{
    const float* m = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(ours[i], m[i], tolerance) << "element " << i;
}

void expectVecNear(const kyVec3_<float>& v, float x, float y, float z, float tolerance = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

TEST(kyCamera, NewCameraLooksDownMinusZFromOneUnitBack)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("eye"));
    kyMatrix4 translation;
    // The view matrix moves the world opposite to the camera: a camera at z = 1 has -1 in element
    // 14, the z translation, and its inverse has 1.
    translation[14] = -1.0f;
    EXPECT_EQ(camera->getTransform(), translation);
    translation[14] = 1.0f;
    EXPECT_EQ(camera->getInverseTransform(), translation);
    expectVecNear(camera->getDirection(), 0, 0, -1);
    expectVecNear(camera->getNormal(), 0, 1, 0);
    EXPECT_EQ(camera->getName(), "eye");
}

TEST(kyCamera, HeadingNinetyLooksAlongMinusX)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    // Positive heading turns counter-clockwise seen from above, taking -z to -x; positive pitch
    // raises the view towards +y.
    camera->setHPR(90.0f, 0.0f, 0.0f);
    expectVecNear(camera->getDirection(), -1, 0, 0);
    camera->setHPR(0.0f, 90.0f, 0.0f);
    expectVecNear(camera->getDirection(), 0, 1, 0);
}

TEST(kyCamera, LookAtMatchesGlmOverRandomViews)
{
    std::mt19937 random(44);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    for (int i = 0; i < 200; ++i) {
        const glm::vec3 eye(coordinate(random), coordinate(random), coordinate(random));
        const glm::vec3 target(coordinate(random), coordinate(random), coordinate(random));
        const glm::vec3 along = glm::normalize(target - eye);
        // Within about 8 degrees of vertical the direction is nearly parallel to the up vector.
        // The cross product behind the reference matrix then becomes too short to compare
        // reliably, so such views are skipped.
        if (std::fabs(along.y) > 0.99f)
            continue;
        camera->setPosition(eye.x, eye.y, eye.z);
        camera->lookAt(target.x, target.y, target.z, 0.0, kyVec3_<float>(0, 1, 0));
        // Adds the iteration number to failure messages, which identifies the random view that
        // failed.
        SCOPED_TRACE(i);
        expectMatrixNear(camera->getTransform(), glm::lookAt(eye, target, glm::vec3(0, 1, 0)), 2e-4f);
        expectVecNear(camera->getDirection(), along.x, along.y, along.z, 1e-4f);
    }
}

TEST(kyCamera, LookAtWithRollTurnsTheUpVector)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(0, 0, 0);
    camera->lookAt(0, 0, -10, 90.0, kyVec3_<float>(0, 1, 0));
    expectVecNear(camera->getDirection(), 0, 0, -1);
    // A positive roll tilts the up direction to the right.
    expectVecNear(camera->getNormal(), 1, 0, 0);
}

TEST(kyCamera, LookAtStraightUpTakesHeadingFromUp)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(0, 0, 0);
    // Looking straight up, the direction alone cannot fix the heading, so the up vector decides
    // it. At pitch 90 and heading 0 the camera's up points to +z; a heading of 90 turns that to
    // +x, the vector given here, which leaves no roll.
    camera->lookAt(0, 10, 0, 0.0, kyVec3_<float>(1, 0, 0));
    float heading = 0;
    float pitch = 0;
    float roll = 0;
    camera->getHPR(heading, pitch, roll);
    EXPECT_NEAR(pitch, 90.0f, 1e-4f);
    EXPECT_NEAR(heading, 90.0f, 1e-4f);
    EXPECT_NEAR(roll, 0.0f, 1e-4f);
    expectVecNear(camera->getDirection(), 0, 1, 0);
    expectVecNear(camera->getNormal(), 1, 0, 0, 1e-4f);
}

TEST(kyCamera, LookAtTheEyeChangesNothing)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setHPR(10, 20, 30);
    const kyMatrix4 before = camera->getTransform();
    // A target at the eye gives no direction, so the whole call is ignored, including its roll of
    // 45. The byte comparison shows that the matrix was not even recomputed with slightly
    // different rounding.
    camera->lookAt(camera->getPosition(), 45.0, kyVec3_<float>(0, 1, 0));
    EXPECT_EQ(std::memcmp(before.data(), camera->getTransform().data(), sizeof(before.m)), 0);
    EXPECT_FLOAT_EQ(camera->getHPR().z, 30.0f);
}

TEST(kyCamera, SetTransformKeepsTheMatrixAndDescribesIt)
{
    const glm::mat4 view = glm::lookAt(glm::vec3(3, 4, 5), glm::vec3(-1, 0.5f, -2), glm::vec3(0, 1, 0));
    kyMatrix4 matrix(glm::value_ptr(view));
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    // The matrix is stored bit for bit, and the position and angles are derived from it. The view
    // was built for an eye at (3, 4, 5), which is the position that must come back.
    camera->setTransform(matrix);
    EXPECT_EQ(std::memcmp(matrix.data(), camera->getTransform().data(), sizeof(matrix.m)), 0);
    EXPECT_NEAR(camera->getPosition().x, 3.0, 1e-4);
    EXPECT_NEAR(camera->getPosition().y, 4.0, 1e-4);
    EXPECT_NEAR(camera->getPosition().z, 5.0, 1e-4);
    // The angles rebuild the same view.
    kyRefPointer<kyPerspCamera> rebuilt(new kyPerspCamera);
    rebuilt->setPosition(camera->getPosition());
    rebuilt->setHPR(camera->getHPR());
    expectMatrixNear(rebuilt->getTransform(), view, 1e-4f);
}

TEST(kyCamera, SingularTransformWarns)
{
    kyMessageCapture capture(0x4000);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    kyMatrix4 flat;
    // A zero y scale makes the determinant 0, so no inverse exists.
    flat[5] = 0.0f;
    camera->setTransform(flat);
    // ASSERT rather than EXPECT, because the next line reads the first captured message and needs
    // it to exist.
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Not able to calculate inverse Model Matrix");
}

TEST(kyCamera, ScreenVectorsThroughTheWindow)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(1, 2, 3);
    camera->setHPR(30, -10, 0);
    kyVec3_<double> position;
    kyVec3_<float> direction;
    // Pixel (400, 300) is the centre of an 800 x 600 window, so its ray is the view direction
    // itself.
    camera->getScreenVectors(400, 300, kyXY<unsigned int>{800, 600}, position, direction);
    const kyVec3_<float> view = camera->getDirection();
    expectVecNear(direction, view.x, view.y, view.z, 1e-4f);
    // The point lies on the near plane, one unit along the view.
    EXPECT_NEAR(position.x, 1.0 + view.x, 1e-4);
    EXPECT_NEAR(position.y, 2.0 + view.y, 1e-4);
    EXPECT_NEAR(position.z, 3.0 + view.z, 1e-4);

    // The top-left corner is off to the upper left of the view.
    camera->setHPR(0, 0, 0);
    // Window y counts down from the top edge, so row 0 gives a ray that points upwards.
    camera->getScreenVectors(0, 0, kyXY<unsigned int>{800, 600}, position, direction);
    EXPECT_LT(direction.x, 0.0f);
    EXPECT_GT(direction.y, 0.0f);

    // An empty window has no pixel to project through. The fallback is the origin and the
    // direction -z, not the camera's position; a zero height counts as empty just like a zero
    // width.
    camera->getScreenVectors(10, 10, kyXY<unsigned int>{0, 600}, position, direction);
    EXPECT_EQ(position.x, 0.0);
    EXPECT_EQ(position.y, 0.0);
    EXPECT_EQ(position.z, 0.0);
    expectVecNear(direction, 0, 0, -1, 0.0f);

    // In region-of-interest mode the fallback position is the camera's own, (1, 2, 3), in place of
    // the origin.
    camera->useRoiPosition(true);
    camera->getScreenVectors(10, 10, kyXY<unsigned int>{800, 0}, position, direction);
    EXPECT_EQ(position.x, 1.0);
    EXPECT_EQ(position.z, 3.0);
}

TEST(kyCamera, RegionOfInterestKeepsTheCameraAtTheOrigin)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(100, 200, 300);
    camera->setHPR(45, 0, 0);
    // This mode takes the position out of the view matrix and the local position but does not
    // discard it: switching it off brings back (100, 200, 300).
    camera->useRoiPosition(true);
    EXPECT_NE(camera->useRoiPosition(), 0);
    EXPECT_EQ(camera->getTransform().getTranslation(), kyVec3_<float>());
    EXPECT_EQ(camera->getLocalPosition(), kyVec3_<float>());
    camera->useRoiPosition(false);
    EXPECT_EQ(camera->getLocalPosition(), kyVec3_<float>(100, 200, 300));
}

TEST(kyCamera, CloneCopiesSettingsAndSharesNothingMutable)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("original"));
    camera->setPosition(1, 2, 3);
    camera->setHPR(10, 20, 30);
    camera->setFarClipPlane(900.0f);
    camera->setHorizontalFOV(60.0f);
    camera->flipVerticalView(true);
    // The clone is returned as a base type and cast back to the known class; the reference pointer
    // then holds it separately from the original.
    kyRefPointer<kyPerspCamera> copy(static_cast<kyPerspCamera*>(camera->clone()));
    EXPECT_EQ(copy->getName(), "original");
    EXPECT_EQ(copy->getTransform(), camera->getTransform());
    EXPECT_EQ(copy->getFarClipPlane(), 900.0f);
    EXPECT_EQ(copy->getHorizontalFOV(), 60.0f);
    EXPECT_NE(copy->flipVerticalView(), 0);
    EXPECT_FALSE(copy->isLocked());
}

} // namespace
