/*
 * Checks the bridge's camera functions against the C++ camera behind the handle, its screen rays
 * against glm, and whole frames drawn by Camera_render. The first tests need no frame surface. The
 * later ones share a fixture that opens an offscreen surface on a context made by the bridge and
 * builds a camera holding an empty scene; each test fills that scene, then clears, renders and
 * inspects pixels or loader state. Where no surface can be opened those tests are skipped, or fail
 * if the environment demands GL.
 */
#include "kyBridgeCamera.h"
#include "kyBridgeCullTraverseAction.h"
#include "kyBridgeGroup.h"
#include "kyBridgeLoading.h"
#include "kyBridgeNode.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyFileTestSupport.h"
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyMessageCapture.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kyTestSupport.h"

#include "kyMesaFrameSurface.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::utf8;

namespace {

// Unset, empty and "0" all mean that GL is optional. Any other value demands it, even a word such
// as "no".
bool requireGL()
{
    const char* value = std::getenv("KY_TEST_REQUIRE_GL");
    return value && *value && std::string(value) != "0";
}

} // namespace

TEST(kyGraphBridgeCamera, ProjectionPlacementAndSceneReachTheCamera)
{
    Held camera(PerspCamera_create(u"eye"));
    auto* c = dynamic_cast<kyPerspCamera*>(camera.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(utf8(Camera_getName(camera)), "eye");
    Camera_setName(camera, u"other eye");
    EXPECT_EQ(std::string(c->getName().getString()), "other eye");

    PerspCamera_setHorizontalFOV(camera, 60.0f);
    PerspCamera_setVerticalFOV(camera, 45.0f);
    EXPECT_EQ(PerspCamera_getHorizontalFOV(camera), 60.0f);
    EXPECT_EQ(PerspCamera_getVerticalFOV(camera), 45.0f);
    // With a horizontal field of 60 degrees the half angle is 30, so a near plane at 2 gives the
    // width checked below: 2 * tan(30 degrees), about 1.1547. The field of view therefore has to
    // be set beforehand.
    Camera_setNearClipPlane(camera, 2.0f);
    Camera_setFarClipPlane(camera, 900.0f);
    EXPECT_EQ(Camera_getNearClipPlane(camera), 2.0f);
    EXPECT_EQ(Camera_getFarClipPlane(camera), 900.0f);
    // The perspective kind's own near plane sets the frustum's width too.
    EXPECT_NEAR(c->getWidth(), 2.0f * std::tan(30.0f * 3.14159265f / 180.0f), 1e-5f);

    // All three values are exact in binary, so they can be compared without a tolerance after the
    // round trip.
    const double position[3] = {10.0, -4.5, 1e6};
    Camera_setPosition(camera, position);
    double back[3] = {};
    Camera_getPosition(camera, back);
    EXPECT_EQ(back[0], 10.0);
    EXPECT_EQ(back[1], -4.5);
    EXPECT_EQ(back[2], 1e6);
    float matrix[16] = {};
    Camera_getTransform(camera, matrix);
    // Compares all 16 elements in storage order, so a transposed copy would fail as well as a
    // wrong value.
    EXPECT_EQ(std::vector<float>(matrix, matrix + 16), std::vector<float>(c->getTransform().data(), c->getTransform().data() + 16));
    // A viewing matrix taken as it is: the eye moves to (1, 2, 3).
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
    Camera_setTransform(camera, view);
    Camera_getTransform(camera, matrix);
    EXPECT_EQ(std::vector<float>(matrix, matrix + 16), std::vector<float>(view, view + 16));
    // The position follows from the matrix just set. With no rotation in it the eye is the negated
    // translation, so -1 and -3 in the last row of the array become 1 and 3.
    Camera_getPosition(camera, back);
    EXPECT_NEAR(back[0], 1.0, 1e-6);
    EXPECT_NEAR(back[2], 3.0, 1e-6);

    Held scene(static_cast<kyReference*>(new kyScene("world")));
    Camera_setScene(camera, scene);
    EXPECT_EQ(Camera_getScene(camera), scene.get());
    // One reference is Held's and one the camera's. Replacing the scene with null gives the
    // camera's back, which leaves 1.
    EXPECT_EQ(Reference_getRef(scene), 2u);
    Camera_setScene(camera, nullptr);
    EXPECT_EQ(Camera_getScene(camera), nullptr);
    EXPECT_EQ(Reference_getRef(scene), 1u);

    struct Case
    {
        int flag;
        int on;
    };
    // The zeros between the nonzero flags switch the setting off again, so each nonzero value,
    // negative ones included, has to turn it on by itself. The bridge always answers 0 or 1.
    for (const Case& k : {Case{2, 1}, Case{0, 0}, Case{1, 1}, Case{0, 0}, Case{-7, 1}}) {
        Camera_setUseRoiPosition(camera, k.flag);
        EXPECT_EQ(Camera_useRoiPosition(camera), k.on) << k.flag;
        EXPECT_EQ(c->useRoiPosition() != 0, k.on == 1) << k.flag;
    }
}

TEST(kyGraphBridgeCamera, NamesOfIntersectorsAndReportsOfWrongHandles)
{
    // The name functions also accept intersectors, while a scene, though it has a name too, is
    // refused below.
    Held intersector(static_cast<kyReference*>(new kyIntersector("probe")));
    EXPECT_EQ(utf8(Camera_getName(intersector)), "probe");
    Camera_setName(intersector, u"renamed");
    EXPECT_EQ(std::string(dynamic_cast<kyIntersector*>(intersector.get())->getName().getString()), "renamed");

    kyMessageCapture capture;
    Held scene(static_cast<kyReference*>(new kyScene("world")));
    EXPECT_EQ(Camera_getName(scene), nullptr);
    EXPECT_EQ(PerspCamera_getVerticalFOV(scene), 0.0f);
    // Both the camera and the context are wrong here, but only the camera is reported. The checks
    // run in the order camera, context, traverse action, and the first failure ends the call; the
    // next two renders each get one check further.
    Camera_render(scene, scene, 8, 8, 8, nullptr);
    Held camera(PerspCamera_create(nullptr));
    Camera_render(camera, scene, 8, 8, 8, nullptr);
    // This context has no surface open. That is enough, since the render below is refused for its
    // traverse action before anything is drawn.
    Held context(Context_create());
    Camera_render(camera, context, 8, 8, 8, scene);
    Camera_setScene(camera, camera);
    EXPECT_EQ(capture.linesWith("Camera_getName: invalid camera or intersector handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("PerspCamera_getVerticalFOV: invalid perspective camera handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Camera_render: invalid camera handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Camera_render: invalid context handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Camera_render: invalid traverse action handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Camera_setScene: invalid scene handle").size(), 1u);
    EXPECT_EQ(Camera_getScene(camera), nullptr);
    // None of the refused renders may leave the node lock held, or later work on the scene graph
    // would be blocked.
    EXPECT_FALSE(kyNodeLock::isLocked());
}

TEST(kyGraphBridgeCamera, ScreenVectorsAreGlmsUnprojection)
{
    Held camera(PerspCamera_create(u"eye"));
    auto* c = dynamic_cast<kyPerspCamera*>(camera.get());
    PerspCamera_setHorizontalFOV(camera, 90.0f);
    PerspCamera_setVerticalFOV(camera, 60.0f);
    // The returned ray starts on the near plane, not at the eye, so its distance enters the
    // expected positions.
    Camera_setNearClipPlane(camera, 1.0f);
    const double eye[3] = {3.0, 4.0, 5.0};
    Camera_setPosition(camera, eye);
    c->setHPR(30.0f, 10.0f, 0.0f);

    const unsigned int width = 200;
    const unsigned int height = 100;
    glm::mat4 view;
    glm::mat4 projection;
    const kyMatrix4_<float> t = c->getTransform();
    const kyMatrix4_<float> p = c->getProjectionTransform();
    // Both sides store 16 floats with the translation in elements 12 to 14, and glm indexes by
    // column first. Element 13, for example, goes to column 3, row 1.
    for (int i = 0; i < 16; ++i) {
        view[i / 4][i % 4] = t.data()[i];
        projection[i / 4][i % 4] = p.data()[i];
    }
    const glm::vec4 viewport(0.0f, 0.0f, float(width), float(height));
    struct Case
    {
        int x;
        int y;
    };
    // The cases are the centre, the top left corner, the last pixel at the bottom right and a
    // point off both axes. The last one, y = 80, becomes 100 - 80 = 20 in GL's window; at the
    // centre a missing flip would go unnoticed.
    for (const Case& k : {Case{100, 50}, Case{0, 0}, Case{199, 99}, Case{20, 80}}) {
        double position[3] = {};
        float direction[3] = {};
        Camera_getScreenVectors(camera, k.x, k.y, width, height, position, direction);
        // Window y runs down, GL's up.
        const glm::vec3 onNear =
            glm::unProject(glm::vec3(float(k.x), float(height) - float(k.y), 0.0f), view, projection, viewport);
        // Window depth 0 lies on the near plane and depth 1 on the far plane. The normalized
        // difference is the ray's direction, whatever the distance between the planes.
        const glm::vec3 onFar =
            glm::unProject(glm::vec3(float(k.x), float(height) - float(k.y), 1.0f), view, projection, viewport);
        const glm::vec3 ray = glm::normalize(onFar - onNear);
        EXPECT_NEAR(position[0], onNear.x, 1e-3) << k.x << "," << k.y;
        EXPECT_NEAR(position[1], onNear.y, 1e-3) << k.x << "," << k.y;
        EXPECT_NEAR(position[2], onNear.z, 1e-3) << k.x << "," << k.y;
        EXPECT_NEAR(direction[0], ray.x, 1e-4) << k.x << "," << k.y;
        EXPECT_NEAR(direction[1], ray.y, 1e-4) << k.x << "," << k.y;
        EXPECT_NEAR(direction[2], ray.z, 1e-4) << k.x << "," << k.y;
    }
}

/// Camera_render on Mesa's surfaceless EGL through a context the bridge made.
class kyGraphBridgeCameraRender : public ::testing::Test
{
protected:
    static constexpr int SIZE = 32;

    void SetUp() override
    {
        // The tests save and load scene files, so the database managers have to be ready before a
        // test body runs.
        kyInitializeDbManagers();
        m_context = Context_create();
        Reference_ref(m_context);
        // Both macros below return from SetUp, so without a surface the camera and scene stay
        // null. The test body is then not run, but TearDown is, which is why it checks m_camera
        // before releasing it.
        if (!m_surface.open(dynamic_cast<kyContext*>(m_context), SIZE)) {
            if (requireGL())
                FAIL() << "no EGL frame: " << m_surface.failure();
            GTEST_SKIP() << "no EGL frame: " << m_surface.failure();
        }
        m_camera = PerspCamera_create(u"eye");
        Reference_ref(m_camera);
        // At 90 degrees both ways the view reaches as far sideways as it is deep, so x / -z from
        // -1 to 1 covers the 32 pixels.
        PerspCamera_setHorizontalFOV(m_camera, 90.0f);
        PerspCamera_setVerticalFOV(m_camera, 90.0f);
        const double origin[3] = {0.0, 0.0, 0.0};
        Camera_setPosition(m_camera, origin);
        // The fixture takes no reference to the scene. The camera holds it, and m_scene is valid
        // only as long as the camera keeps it.
        m_scene = static_cast<kyReference*>(new kyScene("world"));
        Camera_setScene(m_camera, m_scene);
    }
    void TearDown() override
    {
        // The surface was opened on the context and is closed while that still exists. Releasing
        // the camera then frees the scene with any loader in it before the loader manager and the
        // database managers shut down.
        m_surface.close();
        if (m_camera)
            Reference_unref(m_camera);
        Reference_unref(m_context);
        kyDynamicLoaderManager::shutDown();
        kyUninitializeDbManagers();
    }
    /// What the host's native side does before a frame: the viewport and
    /// the projection matrix stack ready for the camera, a cleared frame.
    void clear()
    {
        // The size is given both to the context object and to GL itself, so that the two agree
        // when the camera renders.
        dynamic_cast<kyContext*>(m_context)->setViewport(0, 0, SIZE, SIZE);
        kyGraphicsAbstractionLayer::imp_kyViewport(0, 0, SIZE, SIZE);
        kyGraphicsAbstractionLayer::imp_kyMatrixMode(0x1701); // GL_PROJECTION
        kyGraphicsAbstractionLayer::imp_kyLoadIdentity();
        // Pixels that nothing covers read back as 0, 0, 0, which is what the tests take as not
        // drawn.
        kyGraphicsAbstractionLayer::imp_kyClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        kyGraphicsAbstractionLayer::imp_kyClear(0x4000 | 0x100);
    }
    /// The RGBA bytes of pixel (x, y), y up.
    static std::vector<int> pixel(const std::vector<unsigned char>& frame, int x, int y)
    {
        // Rows follow each other without padding, four bytes per pixel. Pixel (16, 16) starts at
        // (16 * 32 + 16) * 4 = 2112; the fourth byte is left out of the result.
        const std::size_t at = (static_cast<std::size_t>(y) * SIZE + x) * 4;
        return {frame[at], frame[at + 1], frame[at + 2]};
    }
    kyScene* scene() { return dynamic_cast<kyScene*>(m_scene); }

    kyTestSupport::MesaFrameSurface m_surface;
    kyBridgeHandle m_context = nullptr;
    kyBridgeHandle m_camera = nullptr;
    kyBridgeHandle m_scene = nullptr;
};

TEST_F(kyGraphBridgeCameraRender, TheLoadedSceneIsDrawnWhereItsProjectionPutsItAndTheCullActionDrawsNothing)
{
    // A red square of half size 2 at z = -10 and a green one right of it,
    // written with the kyd writer and loaded through the bridge.
    kyTempDirectory folder;
    const std::string path = folder / "squares.kyd";
    {
        // The source group is released at the end of this block, so what is drawn later can only
        // come from the file.
        kyRefPointer<kyGroup> group(new kyGroup("squares"));
        group->addNode(kyTestSupport::frameSquare(kyVec3(0.0f, 0.0f, -10.0f), 2.0f, kyVec4(1, 0, 0, 1), false));
        group->addNode(kyTestSupport::frameSquare(kyVec3(7.0f, 0.0f, -10.0f), 1.0f, kyVec4(0, 1, 0, 1), false));
        ASSERT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    }
    kyBridgeHandle loaded =
        DbManager_loadDB(kyBridgeTestSupport::u16(path.c_str()).c_str(), nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr);
    // The loaded node is not held by the test; the scene owns it from here on.
    Group_addNode(m_scene, loaded, -1);

    clear();
    Camera_render(m_camera, m_context, SIZE, SIZE, SIZE, nullptr);
    EXPECT_FALSE(kyNodeLock::isLocked());
    std::vector<unsigned char> frame = m_surface.read();
    // 90 degrees over 32 pixels: x/(-z) = 0.2 is pixel 16 + 0.2 * 16.
    EXPECT_EQ(pixel(frame, 16, 16), (std::vector<int>{255, 0, 0}));
    // The red square covers x / -z from -0.2 to 0.2, which is pixel 12.8 to 19.2 both ways. So
    // (13, 18) is just inside it, while (10, 16) to the left and (16, 26) above stay black.
    EXPECT_EQ(pixel(frame, 13, 18), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(frame, 10, 16), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(frame, 27, 16), (std::vector<int>{0, 255, 0})); // x 0.7 -> pixel 27.2
    EXPECT_EQ(pixel(frame, 16, 26), (std::vector<int>{0, 0, 0}));

    // The cull traverse action visits without drawing.
    Held cull(CullTraverseAction_create());
    // Without this clear the squares of the first render would still be in the frame, and the
    // check that nothing was drawn would fail.
    clear();
    Camera_render(m_camera, m_context, SIZE, SIZE, SIZE, cull);
    frame = m_surface.read();
    EXPECT_EQ(pixel(frame, 16, 16), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixel(frame, 27, 16), (std::vector<int>{0, 0, 0}));
}

TEST_F(kyGraphBridgeCameraRender, ACullRenderAdvancesTheRenderCountSoALoaderUnderTheCameraLoads)
{
    kyTempDirectory folder;
    const std::string path = folder / "tile.kyd";
    {
        kyRefPointer<kyGroup> group(new kyGroup("tile"));
        group->addNode(kyTestSupport::frameSquare(kyVec3(0.0f, 0.0f, -10.0f), 1.0f, kyVec4(0, 0, 1, 1), false));
        ASSERT_TRUE(kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    }
    // The number of loaders is set before the manager starts.
    DynamicLoaderManager_setNumberOfActiveLoaders(1);
    DynamicLoaderManager_startManager(1, 0);
    kyBridgeHandle loader = DynamicLoader_create(u"pager");
    DynamicLoader_setNodeURL(loader, kyBridgeTestSupport::u16(path.c_str()).c_str());
    auto* l = dynamic_cast<kyDynamicLoader*>(loader);
    // Nothing requests the file directly. The loader starts to load when a traversal reaches it,
    // and here that is the cull render.
    l->setLoadOnAccess(true);
    // The loader has no children yet to derive a sphere from, so it gets one where the tile will
    // appear. The forced local boundary keeps that sphere in use, so the camera has something in
    // view to visit.
    l->includeBoundary(kyVec3(0.0f, 0.0f, -10.0f), 1.0f);
    Node_setForceLocalIncludeBoundary(loader, 1);
    Group_addNode(m_scene, loader, -1);

    Held cull(CullTraverseAction_create());
    CullTraverseAction_setOmniTraverser(cull, 1);
    // Taken before the first render, since the count only has to grow; its absolute value depends
    // on earlier renders.
    const unsigned long long before = DynamicLoader_getLastAccessRenderCount(loader);
    clear();
    Camera_render(m_camera, m_context, SIZE, SIZE, SIZE, cull);
    EXPECT_GT(DynamicLoader_getLastAccessRenderCount(loader), before);
    // The tile arrives some time after the first access, so the wait renders again on each poll
    // instead of only looking at the flag.
    ASSERT_TRUE(kyTestSupport::eventually([&] {
        clear();
        Camera_render(m_camera, m_context, SIZE, SIZE, SIZE, cull);
        return l->isLoaded();
    }));
    ASSERT_EQ(l->getNumberOfNodes(), 1u);
    EXPECT_EQ(std::string(l->getNode(0)->getName().getString()), "tile");
    // Uses the same arguments as the start. A failed ASSERT above returns before this line, and
    // the shutdown in TearDown still follows.
    DynamicLoaderManager_stopManager(1, 0);
}
