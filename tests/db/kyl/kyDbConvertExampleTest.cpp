// End to end after the database start-up: a kyl scene with a PNG texture
// made by ImageMagick, converted to kyd and to zzd by the kyDbConvert
// example, loads in all three formats through kyDbManager::loadDB and
// renders the same picture on headless Mesa.

#include "kyKYLTestSupport.h"

#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyGeometry.h"
#include "kyGraphLibrary.h"
#include "kyImage.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"
#include "kyPerspCamera.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTexture.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kyKYLTestSupport;

constexpr int kConvertFrameSize = 64;

/// Renders scenes into a pbuffer of the library's EGL context.
class ConvertRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// The standard output and exit status of a command.
struct ConvertRun
{
    std::string output;
    int status = -1;
};

/// Runs the example with arguments (quoted by the caller).
ConvertRun convertRun(const std::string& arguments)
{
    ConvertRun run;
    const std::string command = std::string("LSAN_OPTIONS=suppressions='") + KY_FONTCONFIG_LSAN + "' '" +
                                KY_DB_CONVERT_EXAMPLE + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 256> chunk;
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe))
        run.output += chunk.data();
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The whole database library installed for a test (as an application
/// starts it); afterwards it is down again, the registries empty and the
/// factories the graph and base libraries register when loaded are back.
class kyDbConvertExample : public ::testing::Test
{
protected:
    kyDbConvertExample() : m_imageFactory(kyObject::getFactoryCount(kyObject::getFactoryKey(kyImage::getClassType())) > 0)
    {
        kyDbManager::unregisterManagers();
    }
    ~kyDbConvertExample() override
    {
        kyUninitializeDbManagers();
        kyUninitializeImageManagers();
        kyDbManager::unregisterManagers();
        kyRegisterGraphFactoryObjects();
        if (m_imageFactory)
            kyImageManager::registerImageFactoryObjects();
    }
    void SetUp() override
    {
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.displayOpened()) {
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << gl.failure();
        }
        kyInitializeDbManagers();
        ASSERT_TRUE(m_surface.open(m_renderer->getContext(), kConvertFrameSize)) << m_surface.failure();
        m_renderer->setBackground(0, 0, 0, 1);
    }
    void TearDown() override { m_surface.close(); }

    /// The scene's picture seen from the origin looking down -z.
    std::vector<unsigned char> frame(kyNode* root)
    {
        kyRefPointer<kyScene> scene(dynamic_cast<kyScene*>(root));
        if (!scene.valid()) {
            scene = new kyScene(kyString("wrapper"));
            scene->addNode(root);
        }
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        camera->setPosition(0, 0, 0);
        camera->setHorizontalFOV(90.0f);
        camera->setVerticalFOV(90.0f);
        camera->setScene(scene.get());
        m_renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
        kyRenderAction action;
        m_renderer->render(m_renderer->getContext(), kConvertFrameSize, kConvertFrameSize, kConvertFrameSize,
                           &action);
        m_renderer->setCamera(kyRefPointer<kyCamera>());
        return m_surface.read();
    }

    /// The RGB of pixel (x, y), row 0 at the bottom.
    static std::array<int, 3> pixel(const std::vector<unsigned char>& picture, int x, int y)
    {
        const std::size_t at = (static_cast<std::size_t>(y) * kConvertFrameSize + static_cast<std::size_t>(x)) * 4;
        return {picture[at], picture[at + 1], picture[at + 2]};
    }

    kyTempDirectory m_folder;
    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<ConvertRenderer> m_renderer{new ConvertRenderer};
    bool m_imageFactory;
};

/// A square textured with the picture (its left half red, its right half
/// blue) beside a green one whose state turns texturing off.
kyRefPointer<kyScene> convertScene(kyImage* picture)
{
    kyRefPointer<kyScene> scene(new kyScene(kyString("scene")));
    kyTexture* texture = new kyTexture();
    texture->setImage(picture, false);
    texture->setMagFilter(0x2600);
    texture->setMinFilter(0x2600);
    kyState* state = new kyState();
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    state->setTexture(texture, 0);
    kyGeometry* textured = kyTestSupport::frameSquare(kyVec3(-0.5f, 0, -2), 0.45f, kyVec4(1, 1, 1, 1), false);
    kyArray<kyVec2> uv(4);
    uv[0] = kyVec2(0, 0);
    uv[1] = kyVec2(1, 0);
    uv[2] = kyVec2(1, 1);
    uv[3] = kyVec2(0, 1);
    textured->setTexCoordinateArray(uv, 0);
    textured->setTexBind(KY_BIND_PER_VERTEX, 0);
    textured->setState(state);
    scene->addNode(textured);
    kyGeometry* plain = kyTestSupport::frameSquare(kyVec3(0.6f, 0, -2), 0.3f, kyVec4(0, 1, 0, 1), false);
    kyState* untextured = new kyState();
    untextured->setMode(KY_STATE_TEXTURE, KY_STATE_OFF);
    plain->setState(untextured);
    scene->addNode(plain);
    return scene;
}

TEST_F(kyDbConvertExample, ConversionsOfAKylSceneRenderTheSamePicture)
{
    const std::string png = m_folder / "halves.png";
    ASSERT_EQ(std::system(("convert -size 2x2 xc:'#ff0000' xc:'#0000ff' +append PNG24:'" + png + "'").c_str()), 0);
    kyRefPointer<kyImage> picture(
        kyImageManager::loadImage(kyString(png.c_str()), kyString(), KY_IMAGE_LOAD_NO_CACHE));
    ASSERT_TRUE(picture.valid());
    picture->setName(kyString("halves.png"));
    const std::string kyl = m_folder / "scene.kyl";
    {
        kyRefPointer<kyScene> original = convertScene(picture.get());
        ASSERT_TRUE(save(original.get(), kyl));
    }
    picture = nullptr;
    kyImageManager::clearCachedImages(false);

    const std::string kyd = m_folder / "scene.kyd";
    const std::string zzd = m_folder / "scene.zzd";
    for (const std::string& target : {kyd, zzd}) {
        const ConvertRun run = convertRun("'" + kyl + "' '" + target + "'");
        EXPECT_EQ(run.status, 0) << run.output;
        // The example's lines, with the writer's progress between its save lines.
        const std::size_t loading = run.output.find("loading " + kyl + "\n");
        const std::size_t loaded = run.output.find("loaded kyScene 'scene'\n");
        const std::size_t saving = run.output.find("saving " + target + "\n");
        const std::size_t progress = run.output.find("progress 100% Saving Tolvane3D DB '", saving);
        const std::size_t saved = run.output.find("saved " + target + "\n");
        EXPECT_LT(loading, loaded) << run.output;
        EXPECT_LT(loaded, saving) << run.output;
        EXPECT_LT(saving, progress) << run.output;
        EXPECT_LT(progress, saved) << run.output;
        EXPECT_NE(saved, std::string::npos) << run.output;
    }

    std::vector<std::vector<unsigned char>> pictures;
    for (const std::string& path : {kyl, kyd, zzd}) {
        kyRefPointer<kyNode> scene(
            kyDbManager::loadDB(kyString(path.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
        ASSERT_TRUE(scene.valid()) << path;
        pictures.push_back(frame(scene.get()));
        kyImageManager::clearCachedImages(false);
    }
    // The texture's two halves and the green square show (the texture was
    // read, not left white), and the three formats give one picture.
    const std::vector<unsigned char>& first = pictures[0];
    const int y = kConvertFrameSize / 2;
    EXPECT_EQ(pixel(first, 19, y), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(first, 29, y), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(pixel(first, 41, y), (std::array<int, 3>{0, 255, 0}));
    EXPECT_TRUE(pictures[1] == first) << "kyd";
    EXPECT_TRUE(pictures[2] == first) << "zzd";
}

// Wrong arguments and a file no reader takes give their own exit status.
TEST_F(kyDbConvertExample, ReportsWhatCouldNotBeConverted)
{
    EXPECT_EQ(convertRun("").status, 64);
    const std::string missing = m_folder / "missing.kyl";
    const ConvertRun run = convertRun("'" + missing + "' '" + (m_folder / "out.kyd") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("nothing loaded from " + missing), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(m_folder / "out.kyd"));
}

} // namespace
