// One scene with every render-content element, saved and read back, renders
// the same picture as the original on headless Mesa; images named by the
// document load from its folder through the image managers.

#include "kyKYLTestSupport.h"

#include "kyGFXBuiltinPrograms.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramParameter.h"
#include "kyGenericCamera.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImageManager_png.h"
#include "kyMaterial.h"
#include "kyMessageCapture.h"
#include "kyPerspCamera.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTexture.h"
#include "kyVertexAttributeList.h"

#include "kyHeadlessGL.h"
#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kyKYLTestSupport;

// Edge of the square frame in pixels. The surface and the render call both use it, so the picture
// fills the surface that is read back.
constexpr int kRtFrameSize = 64;

/// The PNG manager that records the URL of every stream it reads.
class RtRecordingPng : public kyImageManager_png
{
public:
    kyImage* loadImage(kySerializeAdapter* adapter) override
    {
        // Recorded before the image is decoded, so a stream that fails to decode is listed too.
        m_urls.push_back(kyTestSupport::text(adapter->getURL()));
        return kyImageManager_png::loadImage(adapter);
    }
    // In the order of the loads; the tests clear it between steps so that each check sees only its
    // own loads.
    std::vector<std::string> m_urls;
};

/// The recording PNG manager and the built-in programs for one test; the
/// image cache is emptied afterwards.
class kyKYLRenderContent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registry belongs to the class and not to this fixture, so whatever is registered
        // here has to be undone in TearDown, or the next test would find it.
        kyImageManager::registerManager(m_png.get());
        kyInitializeGFXProgramManagers();
    }
    void TearDown() override
    {
        kyImageManager::clearCachedImages(false);
        kyImageManager::unregisterManager(m_png.get());
        kyUninitializeGFXProgramManagers();
        kyGFXProgram::clearPrograms();
    }

    /// A 4 x 4 PNG of one colour made by ImageMagick.
    void makePng(const std::string& path, const char* colour)
    {
        // The PNG24 prefix makes ImageMagick write plain RGB, where it could otherwise pick a
        // palette or grey format for a single colour. ASSERT_EQ in a helper leaves only the
        // helper, so the test itself runs on after a failure here.
        ASSERT_EQ(std::system(("convert -size 4x4 xc:'" + std::string(colour) + "' PNG24:'" + path + "'").c_str()),
                  0);
    }

    kyTempDirectory m_folder;
    KylManager m_manager;
    // Kept as the derived type so that the tests can reach m_urls after the base class has called
    // loadImage.
    kyRefPointer<RtRecordingPng> m_png{new RtRecordingPng};
};

// textures/wood.png, relative, is read from the document's own folder as
// wood.png alone; "_NORMAL_" needs no file at all.
TEST_F(kyKYLRenderContent, AnImageFileResolvesToTheDocumentsFolderAndItsName)
{
    makePng(m_folder / "wood.png", "#336699");
    const std::string document = "<kyNode><kyState><kyTexture id='2'><kyImage texture='2' file='textures/wood.png'/>"
                                 "</kyTexture><kyTexture unit='1' id='4'><kyImage texture='4' name='_NORMAL_'/>"
                                 "</kyTexture></kyState></kyNode>";
    kyRefPointer<kyNode> node = loadText(document, m_folder, "scene.kyl");
    ASSERT_TRUE(node.valid());
    // A single entry shows two things: the "textures/" part was dropped from the path, and
    // "_NORMAL_" sent no stream to the PNG manager.
    EXPECT_EQ(m_png->m_urls, (std::vector<std::string>{m_folder / "wood.png"}));
    kyImage* image = node->getState()->getTexture(0)->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 4u);
    // The blue byte of #336699, which shows that the pixels were really read and not only the
    // size.
    EXPECT_EQ(image->getPixel(1, 1).getBlueByte(), 0x99);

    // An absolute file is tried as it stands first.
    m_png->m_urls.clear();
    // With wood.png still in the cache, the next load could be answered without a stream and
    // nothing would be recorded.
    kyImageManager::clearCachedImages(false);
    // No file exists at this absolute path, so the load has to fall back to the document's folder
    // and the bare name, wood.png.
    const std::string absolute = "<kyNode><kyState><kyTexture id='2'><kyImage texture='2' file='" +
                                 (m_folder / "elsewhere/wood.png") + "'/></kyTexture></kyState></kyNode>";
    // Stays in scope to the end of the test, so it also covers the load of none.png below.
    kyMessageCapture quiet(KY_MESSAGE_FATAL);
    node = loadText(absolute, m_folder, "scene.kyl");
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(m_png->m_urls, (std::vector<std::string>{m_folder / "wood.png"}));
    EXPECT_NE(node->getState()->getTexture(0)->getImage(), nullptr);

    // A file that loads nowhere leaves the texture without image.
    kyImageManager::clearCachedImages(false);
    // An image that cannot be found does not fail the document: the node and its texture are still
    // created, and only the image is null.
    node = loadText("<kyNode><kyState><kyTexture id='2'><kyImage id='3' texture='2' file='none.png'/>"
                    "</kyTexture></kyState></kyNode>",
                    m_folder, "scene.kyl");
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getState()->getTexture(0)->getImage(), nullptr);
}

/// Renders scenes into a 64 x 64 pbuffer of the library's EGL context.
class RtRenderer : public kyRenderBase
{
public:
    // Nothing has to be redrawn on request, since frame() calls render() itself.
    bool refresh() override { return true; }
};

/// A square of half size h at center facing +z, with texture coordinates
/// on units 0 and 1 and a colour bound overall.
kyGeometry* rtSquare(const kyVec3& center, float h, const kyVec4& colour)
{
    kyGeometry* square = kyTestSupport::frameSquare(center, h, colour);
    // Two units, because the scene uses its shared texture on unit 0 in one state and on unit 1 in
    // another, and all the visible squares come from this function.
    square->setTextureUnits(2);
    kyArray<kyVec2> uv(4);
    uv[0] = kyVec2(0, 0);
    uv[1] = kyVec2(1, 0);
    uv[2] = kyVec2(1, 1);
    uv[3] = kyVec2(0, 1);
    for (unsigned int unit = 0; unit < 2; ++unit) {
        square->setTexCoordinateArray(uv, unit);
        square->setTexBind(KY_BIND_PER_VERTEX, unit);
    }
    return square;
}

/// The geometry with all eight array kinds, out of the camera's view.
kyGeometry* rtFullGeometry()
{
    kyGeometry* geometry = new kyGeometry(kyString("arrays"));
    // The arrays below describe one line: two coordinates, two indices and a single primitive
    // length of 2. Arrays bound per vertex therefore hold two entries, and the normal, bound
    // overall, holds one.
    geometry->setGeoPrimType(KY_PRIM_LINES);
    kyArray<kyVec3> coordinates(2);
    // The camera sits at the origin and sees the squares at z = -2, so z = 50 lies behind it. This
    // geometry is there to be saved and read, not to be seen.
    coordinates[0] = kyVec3(0, 0, 50);
    coordinates[1] = kyVec3(1, 0, 50);
    geometry->setCoordinateArray(coordinates);
    kyArray<kyVec4> colours(2);
    colours[1] = kyVec4(1, 1, 0, 1);
    geometry->setColorArray(colours);
    geometry->setColorBind(KY_BIND_PER_VERTEX);
    kyArray<kyVec3> normals(1);
    normals[0] = kyVec3(0, 1, 0);
    geometry->setNormalArray(normals);
    geometry->setNormalBind(KY_BIND_OVERALL);
    kyArray<unsigned int> indices(2);
    indices[1] = 1;
    geometry->setIndexArray(indices);
    kyArray<unsigned int> lengths(1);
    lengths[0] = 2;
    geometry->setPrimLengthArray(lengths);
    geometry->setTextureUnits(3);
    for (unsigned int unit = 0; unit < 3; ++unit) {
        kyArray<kyVec2> uv(2);
        // The unit number goes into x, so the three arrays differ: the second entry is (0,1),
        // (1,1) and (2,1).
        uv[1] = kyVec2(static_cast<float>(unit), 1);
        geometry->setTexCoordinateArray(uv, unit);
        geometry->setTexBind(KY_BIND_PER_VERTEX, unit);
    }
    kyArray<kyWeight> weights(2);
    // The first vertex gives its whole weight to index 1; the second is split evenly between
    // indices 1 and 2. Both the single and the multiple form of a weight are thus written.
    weights[0][0] = kyWeightValue(1, 1);
    weights[1][0] = kyWeightValue(0.5f, 1);
    weights[1][1] = kyWeightValue(0.5f, 2);
    geometry->setWeightArray(weights);
    auto* list = new kyVertexAttributeListTemplate<kyVec3_<float>>();
    list->setListIndex(10);
    list->setBind(KY_BIND_PER_VERTEX);
    // Two values to match the two vertices, as the list is bound per vertex.
    list->getValues().setSize(2);
    geometry->addVertexAttributeList(list);
    // The test looks for this value in the saved text as line_width="2.5".
    geometry->setLineWidth(2.5f);
    return geometry;
}

/// The scene of the round trip (see the test).
kyRefPointer<kyScene> rtScene(kyImage* wood)
{
    kyRefPointer<kyScene> scene = new kyScene(kyString("scene"));

    // One texture object for both the blended and the lit state, so the saved document has to
    // refer to it a second time instead of repeating it.
    kyTexture* texture = new kyTexture();
    texture->setImage(wood, false);
    texture->setWrapS(0x2901);
    texture->setMagFilter(0x2600);

    // Blending, alpha test, polygon modes and separate faces, on two squares.
    kyState* blended = new kyState();
    blended->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    blended->setBlendFunction(0x0302, 0x0303);
    blended->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    blended->setAlphaFunc(0x0204, 0.25f);
    blended->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
    blended->setFrontPolygonMode(0);
    blended->setBackPolygonMode(1);
    blended->setSeparateFrontAndBackRender(1);
    blended->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    blended->setTexture(texture, 0);
    // The alpha of one half makes the blending visible in the picture; the square on the right is
    // opaque.
    kyGeometry* left = rtSquare(kyVec3(-0.9f, 0.5f, -2), 0.4f, kyVec4(1, 0, 0, 0.5f));
    left->setState(blended);
    scene->addNode(left);
    kyGeometry* right = rtSquare(kyVec3(0.9f, 0.5f, -2), 0.4f, kyVec4(1, 1, 1, 1));
    // The very same state as on the left square, which gives the writer a shared state to store as
    // a kyRefLink.
    right->setState(blended);
    scene->addNode(right);

    // Front and back materials with a colour mode, and the same texture on
    // a second state.
    kyState* lit = new kyState();
    kyMaterial* front = new kyMaterial(kyString("front"));
    front->setDiffuse(0, 1, 0, 1);
    front->useColorAsMaterial(1, KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE);
    kyMaterial* back = new kyMaterial(kyString("back"));
    back->setDiffuse(0, 0, 1, 1);
    lit->setMaterial(front);
    lit->setBackMaterial(back);
    lit->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    // On unit 1 here and on unit 0 in the blended state, so the unit has to be kept with each use
    // and not with the texture.
    lit->setTexture(texture, 1);
    kyGeometry* bottom = rtSquare(kyVec3(0, -0.8f, -2), 0.5f, kyVec4(0, 0, 1, 1));
    bottom->setState(lit);
    scene->addNode(bottom);

    // Behind the camera: the programs, a mip-mapped texture and the
    // geometry with every kind of array.
    kyState* programmed = new kyState();
    // The two programs take different ways through the document: this one is saved by its built-in
    // name, the fragment program below with its source text in a CDATA section.
    programmed->setGFXProgram(KY_GFX_VERTEX_PROGRAM,
                              kyGFXProgram::getProgram(kyString("KY_ALPHA_NORMAL_VP"), KY_GFX_VERTEX_PROGRAM));
    kyGFXProgram* source = new kyGFXProgram();
    source->setProgramScript(kyString("void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }"));
    source->setLocalParameter(kyString("count"), 3.0f, true);
    source->setLocalParameter(kyString("scale"), 0.5f);
    source->setAttribute("tuning", "level", kyDynamicType(2.0));
    programmed->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, source);
    kyTexture* mipmapped = new kyTexture();
    kyImage* level0 = new kyImage(kyString("level0"));
    kyImage* level1 = new kyImage(kyString("level1"));
    // level0 goes in with no predecessor, then level1 after the node that is now first, so the
    // levels stand in order. Both images have a name but no pixels.
    mipmapped->getMipMaps().insertAfter(nullptr, level0, 0);
    mipmapped->getMipMaps().insertAfter(mipmapped->getMipMaps().getFirstNode(), level1, 1);
    programmed->setTexture(mipmapped, 0);
    kyGeometry* arrays = rtFullGeometry();
    arrays->setState(programmed);
    scene->addNode(arrays);
    return scene;
}

class kyKYLRenderRoundTrip : public kyKYLRenderContent
{
protected:
    void SetUp() override
    {
        // The base comes first, so the managers are in place before the surface is opened.
        kyKYLRenderContent::SetUp();
        kyTestSupport::HeadlessGL& gl = kyTestSupport::HeadlessGL::instance();
        if (!gl.displayOpened()) {
            // Without a display the tests are skipped, unless the environment demands GL; then the
            // same condition is a failure, so that a broken setup cannot pass unnoticed.
            if (kyTestSupport::HeadlessGL::required())
                FAIL() << gl.failure() << " (KY_TEST_REQUIRE_GL is set)";
            GTEST_SKIP() << gl.failure();
        }
        ASSERT_TRUE(m_surface.open(m_renderer->getContext(), kRtFrameSize)) << m_surface.failure();
        // The count of lit pixels in the test relies on this black background.
        m_renderer->setBackground(0, 0, 0, 1);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed, so this close can come
        // without a surface having been opened.
        m_surface.close();
        kyKYLRenderContent::TearDown();
    }

    // Both pictures are made here with a new camera of equal settings, so a difference between
    // them can only come from the scenes.
    std::vector<unsigned char> frame(kyScene* scene)
    {
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        camera->setPosition(0, 0, 0);
        camera->setHorizontalFOV(90.0f);
        camera->setVerticalFOV(90.0f);
        camera->setScene(scene);
        m_renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
        m_renderer->render(m_renderer->getContext(), kRtFrameSize, kRtFrameSize, kRtFrameSize, &m_action);
        return m_surface.read();
    }

    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<RtRenderer> m_renderer{new RtRenderer};
    kyRenderAction m_action;
};

TEST_F(kyKYLRenderRoundTrip, TheSceneReadBackRendersTheSamePicture)
{
    makePng(m_folder / "wood.png", "#ffcc00");
    // Kept out of the cache so that reading the document back has to open the file again, which
    // the URL count below depends on.
    kyRefPointer<kyImage> wood = kyImageManager::loadImage(kyString((m_folder / "wood.png").c_str()), kyString(),
                                                           KY_IMAGE_LOAD_NO_CACHE);
    // Stops here if the PNG was not made or not read, since makePng cannot end the test by itself.
    ASSERT_TRUE(wood.valid());
    // The writer puts the image's name into the file attribute. No "textures" folder exists, so
    // the image returns only if the reader falls back to the bare name beside the document.
    wood->setName(kyString("textures/wood.png"));
    // Drops the entry of the direct load above, leaving only what the document causes.
    m_png->m_urls.clear();
    kyRefPointer<kyScene> original = rtScene(wood.get());
    const std::vector<unsigned char> before = frame(original.get());

    const std::string path = m_folder / "scene.kyl";
    ASSERT_TRUE(save(original.get(), path));
    EXPECT_TRUE(xmllintAccepts(path)) << readText(path);
    const std::string text = readText(path);
    // One sample for each feature that matters: the linked state and texture, the built-in
    // program, the program source, the image file, the mipmap level, the line width and the
    // weights.
    for (const char* part : {"<kyRefLink ref=\"2\" class=\"kyState\"/>", "class=\"kyTexture\"",
                             "builtin=\"KY_ALPHA_NORMAL_VP\"", "<![CDATA[void main()", "file=\"textures/wood.png\"",
                             "mipmap=\"1\"", "line_width=\"2.5\"", "<weights geometry="})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

    // This pointer keeps the scene alive; the cast below gives only a plain pointer into it, so
    // loaded must last until the second frame is drawn.
    kyRefPointer<kyNode> loaded = load(path);
    auto* scene = dynamic_cast<kyScene*>(loaded.get());
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->getNumberOfNodes(), 4u);
    // Compares addresses, not contents: two equal copies of the state would render alike but would
    // mean that the sharing was lost.
    EXPECT_EQ(scene->getNode(0)->getState(), scene->getNode(1)->getState());
    EXPECT_EQ(scene->getNode(0)->getState()->getTexture(0), scene->getNode(2)->getState()->getTexture(1));
    // Two states use the texture, yet its file is opened once, and the mipmap images without
    // pixels open none.
    EXPECT_EQ(m_png->m_urls.size(), 1u);
    const std::vector<unsigned char> after = frame(scene);

    // The picture shows the squares (not only the background) and is the same.
    int lit = 0;
    // Four bytes per pixel, of which the fourth, alpha, is left out. A pixel counts when red,
    // green and blue add up to more than 60, which the black background never reaches.
    for (std::size_t i = 0; i < before.size(); i += 4)
        lit += before[i] + before[i + 1] + before[i + 2] > 60 ? 1 : 0;
    // At distance 2 a field of 90 degrees spans 4 units, or 16 pixels per unit. The squares with
    // sides 0.8, 0.8 and 1 then cover about 164 + 164 + 256 = 584 pixels, so 300 leaves a wide
    // margin.
    EXPECT_GT(lit, 300);
    // Byte for byte, with no tolerance; this works because both frames come from the same context,
    // surface and render action.
    EXPECT_TRUE(before == after);
}

} // namespace
