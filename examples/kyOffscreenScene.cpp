// Renders a small lit scene offscreen (desktop OpenGL on Mesa's surfaceless
// EGL platform, no window) and writes it as a PNG picture through the image
// library's PNG manager: under a directional light, a smooth blue sphere
// (indexed triangles with averaged normals, drawn from buffer objects) and a
// turned orange box with flat faces, above a grey floor strip; all three are
// geometry nodes generated here. A caption in the scene names the sphere,
// and a screen overlay in the top right corner names the picture.
//
//   kyOffscreenScene [output.png] [width] [height] [loader|system]
//
// The last argument chooses the graphics engine: the graph library's own
// OpenGL loader (the default) or the system library's OpenGL engine, which
// installs the system's render contexts. Prints where the picture went.
#include "kyActiveRenderContext.h"
#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyImage.h"
#include "kyImageManager_png.h"
#include "kyLight.h"
#include "kyMaterial.h"
#include "kyOffscreenGraphics.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyText.h"
#include "kyTransform.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// A sphere of radius r: a grid of slices x stacks vertices (the seam and
/// the poles repeated), indexed triangles, smooth normals from the triangles
/// joined across the repeated vertices, drawn from buffer objects.
kyGeometry* exampleSphere(float r, unsigned int slices, unsigned int stacks)
{
    const double pi = 3.14159265358979;
    kyArray<kyVec3> coordinates((slices + 1) * (stacks + 1));
    for (unsigned int j = 0; j <= stacks; ++j)
        for (unsigned int i = 0; i <= slices; ++i) {
            const double theta = pi * j / stacks;
            const double phi = 2.0 * pi * (i % slices) / slices;
            coordinates[j * (slices + 1) + i] =
                kyVec3(static_cast<float>(r * std::sin(theta) * std::cos(phi)), static_cast<float>(r * std::cos(theta)),
                       static_cast<float>(-r * std::sin(theta) * std::sin(phi)));
        }
    kyArray<unsigned int> indices(slices * stacks * 6);
    unsigned int k = 0;
    for (unsigned int j = 0; j < stacks; ++j)
        for (unsigned int i = 0; i < slices; ++i) {
            const unsigned int a = j * (slices + 1) + i;
            const unsigned int b = a + slices + 1;
            for (const unsigned int index : {a, b, a + 1, a + 1, b, b + 1})
                indices[k++] = index;
        }
    kyGeometry* sphere = new kyGeometry(kyString("sphere"));
    sphere->setGeoPrimType(KY_PRIM_TRIS);
    sphere->setCoordinateArray(coordinates);
    sphere->setIndexArray(indices);
    sphere->generateNormals();
    sphere->averageNormals(nullptr, 1);
    sphere->setBind(true, KY_VBO_STATIC);
    return sphere;
}

/// A box of half size h: twelve triangles without indices, so each face gets
/// its own flat normal.
kyGeometry* exampleBox(float h)
{
    static const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    kyArray<kyVec3> coordinates(36);
    unsigned int k = 0;
    for (const auto& n : faces) {
        // Two axes spanning the face, so that u x v = n.
        const float u[3] = {n[1] + n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const auto corner = [&](float a, float b) {
            return kyVec3(h * (n[0] + a * u[0] + b * v[0]), h * (n[1] + a * u[1] + b * v[1]),
                          h * (n[2] + a * u[2] + b * v[2]));
        };
        for (const auto& c : {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, -1), corner(1, 1),
                              corner(-1, 1)})
            coordinates[k++] = c;
    }
    kyGeometry* box = new kyGeometry(kyString("box"));
    box->setGeoPrimType(KY_PRIM_TRIS);
    box->setCoordinateArray(coordinates);
    box->generateNormals();
    return box;
}

/// A floor strip of half size h in the plane y = 0, facing up.
kyGeometry* exampleFloor(float h)
{
    kyArray<kyVec3> coordinates(4);
    coordinates[0] = kyVec3(-h, 0, h);
    coordinates[1] = kyVec3(h, 0, h);
    coordinates[2] = kyVec3(-h, 0, -h);
    coordinates[3] = kyVec3(h, 0, -h);
    kyArray<kyVec3> normals(1);
    normals[0] = kyVec3(0, 1, 0);
    kyArray<unsigned int> lengths(1);
    lengths[0] = 4;
    kyGeometry* floor = new kyGeometry(kyString("floor"));
    floor->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    floor->setCoordinateArray(coordinates);
    floor->setPrimLengthArray(lengths);
    floor->setNormalArray(normals);
    floor->setNormalBind(KY_BIND_OVERALL);
    return floor;
}

/// The renderer of the picture: nothing to refresh on its own.
class ExampleRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

kyState* exampleLitState(float r, float g, float b)
{
    kyMaterial* material = new kyMaterial;
    material->setAmbient(r * 0.3f, g * 0.3f, b * 0.3f, 1.0f);
    material->setDiffuse(r, g, b, 1.0f);
    material->setSpecular(0.3f, 0.3f, 0.3f, 1.0f);
    material->setShininess(20.0f);
    kyState* state = new kyState;
    state->setMaterial(material);
    state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    return state;
}

/// Writes the read-back pixels (RGBA rows, bottom row first, as the image
/// keeps them too) as an RGB PNG file.
bool exampleWritePNG(const std::string& path, unsigned int width, unsigned int height,
                     const std::vector<unsigned char>& rgba)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("kyOffscreenScene")));
    image->setSize(width, height, 1);
    image->createArray(false);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image->getArray().getData());
    const unsigned int rowSize = image->getRowSize(width);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < 3; ++c)
                pixels[y * rowSize + x * 3 + c] = rgba[(y * width + x) * 4 + c];
    kyRefPointer<kySerializeAdapter> file(
        kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_OUTPUT));
    if (!file.valid())
        return false;
    kyRefPointer<kyImageManager_png> png(new kyImageManager_png);
    return png->saveImage(image.get(), file.get());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "kyOffscreenScene.png";
    const unsigned int width = argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 320;
    const unsigned int height = argc > 3 ? static_cast<unsigned int>(std::atoi(argv[3])) : 240;
    if (width == 0 || height == 0 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "kyOffscreenScene: width and height must be 1 to 8192\n");
        return 2;
    }

    const std::string engine = argc > 4 ? argv[4] : "loader";
    if (engine != "loader" && engine != "system") {
        std::fprintf(stderr, "kyOffscreenScene: the engine is loader or system\n");
        return 2;
    }
    const bool systemEngine = engine == "system";
    if (systemEngine) {
        // The system's engine installs its render-context factory and leaves
        // no context current: the picture's context is made afterwards.
        kyCreateOpenGLEngine();
        kyGraphicsEngine::useEngine(2);
    } else {
        kyInstallOffscreenGraphics();
    }
    kyRefPointer<ExampleRenderer> renderer(new ExampleRenderer);
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->setRGBBits(8, 8, 8);
    format->setAlphaBits(8);
    format->setDepthBits(24);
    format->setStencilBits(8);
    // The system's contexts ask for alpha and stencil only when switched on.
    format->useAlpha(1);
    format->useStencil(1);
    kyRefPointer<kyActiveRenderContext> platform(kyActiveRenderContext::createActiveRenderContext(
        renderer->getContext(), format.get(), nullptr, nullptr, nullptr,
        reinterpret_cast<void*>(std::uintptr_t(width)), reinterpret_cast<void*>(std::uintptr_t(height))));
    if (!platform.valid()) {
        std::fprintf(stderr, "kyOffscreenScene: no offscreen OpenGL context (is Mesa's EGL installed?)\n");
        return 1;
    }
    platform->pushCurrentContext(renderer->getContext());
    if (!systemEngine)
        kyGraphicsEngine::useEngine(2);

    // The scene: an environment with one light over a turned box and a floor.
    kyRefPointer<kyScene> scene(new kyScene("offscreen"));
    kyEnvironment* environment = new kyEnvironment;
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(-0.4f, -0.8f, -0.6f);
    environment->addLight(light.get());
    scene->addNode(environment);

    kyTransform* left = new kyTransform;
    left->setTranslation(-1.3f, 0.0f, 0.0f);
    kyGeometry* sphere = exampleSphere(1.0f, 32, 16);
    sphere->setState(exampleLitState(0.2f, 0.45f, 0.95f));
    left->addNode(sphere);
    environment->addNode(left);

    kyTransform* turned = new kyTransform;
    turned->setTranslation(1.4f, -0.2f, 0.0f);
    turned->setHPR(30.0f, 20.0f, 0.0f);
    kyGeometry* box = exampleBox(0.8f);
    box->setState(exampleLitState(0.9f, 0.35f, 0.1f));
    turned->addNode(box);
    environment->addNode(turned);

    kyTransform* below = new kyTransform;
    below->setTranslation(0.0f, -1.2f, 0.0f);
    kyGeometry* floor = exampleFloor(4.0f);
    floor->setState(exampleLitState(0.6f, 0.6f, 0.65f));
    below->addNode(floor);
    environment->addNode(below);

    // Text: a caption above the sphere in the scene (glyph pixels scaled to
    // model units), and an overlay fixed to the screen's top right corner.
    kyText* caption = new kyText("caption");
    caption->setFont(kyFont::getFont(kyFontInfo("arial", 256, 24, 0, 0, 0, 0, 0, 1)));
    caption->setText("sphere");
    caption->useScreenFixFont(false);
    caption->setScale(0.02f);
    caption->setAnchor(kyVec3_<float>(-2.0f, 1.6f, 0.0f));
    caption->setColor(kyVec4_<float>(1.0f, 0.9f, 0.3f, 1.0f));
    scene->addNode(caption);
    kyText* overlay = new kyText("overlay");
    overlay->setText("kySDK");
    overlay->set2DPosition(-44, -4, kyVec3_<float>(1.0f, 1.0f, 0.0f));
    scene->addNode(overlay);

    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("view"));
    camera->setPosition(0.0, 1.5, 6.0);
    camera->lookAt(0.0, -0.3, 0.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
    // 45 degrees high, as wide as the picture's aspect asks.
    camera->setVerticalFOV(45.0f);
    camera->setHorizontalFOV(static_cast<float>(
        2.0 * std::atan(std::tan(45.0 / 360.0 * 3.14159265358979) * width / height) * 360.0 / (2.0 * 3.14159265358979)));
    camera->setScene(scene.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
    renderer->setBackground(0.15f, 0.2f, 0.3f, 1.0f);

    kyRenderAction action;
    renderer->render(renderer->getContext(), width, height, width, &action);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    kyGraphicsAbstractionLayer::imp_kyFinish();
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, static_cast<int>(width), static_cast<int>(height),
                                                 0x1908, 0x1401, pixels.data()); // GL_RGBA, GL_UNSIGNED_BYTE
    const bool written = exampleWritePNG(path, width, height, pixels);

    kyGraphicsEngine::useEngine(-2);
    platform->popCurrentContext();
    if (systemEngine) {
        kyActiveRenderContext::unInstallFactory();
        kyDestroyOpenGLEngine();
    } else {
        kyUninstallOffscreenGraphics();
    }
    if (!written) {
        std::fprintf(stderr, "kyOffscreenScene: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("kyOffscreenScene: wrote %ux%u picture to %s\n", width, height, path.c_str());
    return 0;
}
