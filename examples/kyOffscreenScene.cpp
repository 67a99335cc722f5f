// Renders a small lit scene offscreen (desktop OpenGL on Mesa's surfaceless
// EGL platform, no window) and writes it as a PNG picture through the image
// library's PNG manager: a turned orange cube under a directional light, its
// faces shaded by their angle to the light, above a flat grey floor slab;
// both are boxes drawn by a node class of this example's own.
//
//   kyOffscreenScene [output.png] [width] [height]
//
// Prints where the picture went.
#include "kyActiveRenderContext.h"
#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyImage.h"
#include "kyImageManager_png.h"
#include "kyLight.h"
#include "kyMaterial.h"
#include "kyNode.h"
#include "kyOffscreenGraphics.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTransform.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// A box of half size h around the origin in the one material of its state;
/// drawn with a normal per face so that the lights shade each face apart.
class ExampleBox : public kyNode
{
public:
    explicit ExampleBox(float halfSize) : m_halfSize(halfSize)
    {
        includeBoundary(kyVec3(0.0f, 0.0f, 0.0f), halfSize * 1.7321f);
    }

    /// Drawn from the render stage the state chooses (3 for an opaque
    /// state), where the render action replays state and lights.
    kyActionStage useActionStage(kyTraverseAction*, kyContext* context) override
    {
        return kyState::useActionStage(context);
    }

    void preTraverseAction(kyTraverseAction* action, kyContext*) override
    {
        if (!action || !action->isRenderTraverser())
            return;
        const float h = m_halfSize;
        // Each face: its normal, then four corners counter-clockwise.
        static const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        kyGraphicsAbstractionLayer::imp_kyBegin(0x0007); // GL_QUADS
        for (const auto& n : faces) {
            // Two axes spanning the face, so that u x v = n.
            const float u[3] = {n[1] + n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
            float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
            kyGraphicsAbstractionLayer::imp_kyNormal3f(n[0], n[1], n[2]);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners)
                kyGraphicsAbstractionLayer::imp_kyVertex3f(h * (n[0] + c[0] * u[0] + c[1] * v[0]),
                                                           h * (n[1] + c[0] * u[1] + c[1] * v[1]),
                                                           h * (n[2] + c[0] * u[2] + c[1] * v[2]));
        }
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }

private:
    float m_halfSize;
};

/// The renderer of the picture: nothing to refresh on its own.
class ExampleRenderer : public kyRenderBase
{
public:
    void refresh() override {}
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

    kyInstallOffscreenGraphics();
    kyRefPointer<ExampleRenderer> renderer(new ExampleRenderer);
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->setRGBBits(8, 8, 8);
    format->setAlphaBits(8);
    format->setDepthBits(24);
    format->setStencilBits(8);
    kyRefPointer<kyActiveRenderContext> platform(kyActiveRenderContext::createActiveRenderContext(
        renderer->getContext(), format.get(), nullptr, nullptr, nullptr,
        reinterpret_cast<void*>(std::uintptr_t(width)), reinterpret_cast<void*>(std::uintptr_t(height))));
    if (!platform.valid()) {
        std::fprintf(stderr, "kyOffscreenScene: no offscreen OpenGL context (is Mesa's EGL installed?)\n");
        return 1;
    }
    platform->pushCurrentContext(renderer->getContext());
    kyGraphicsEngine::useEngine(2);

    // The scene: an environment with one light over a turned box and a floor.
    kyRefPointer<kyScene> scene(new kyScene("offscreen"));
    kyEnvironment* environment = new kyEnvironment;
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(-0.4f, -0.8f, -0.6f);
    environment->addLight(light.get());
    scene->addNode(environment);

    kyTransform* turned = new kyTransform;
    turned->setHPR(30.0f, 20.0f, 0.0f);
    ExampleBox* box = new ExampleBox(1.0f);
    box->setState(exampleLitState(0.9f, 0.35f, 0.1f));
    turned->addNode(box);
    environment->addNode(turned);

    kyTransform* floor = new kyTransform;
    floor->setTranslation(0.0f, -1.6f, 0.0f);
    floor->setScale(4.0f, 0.05f, 4.0f);
    ExampleBox* slab = new ExampleBox(1.0f);
    slab->setState(exampleLitState(0.6f, 0.6f, 0.65f));
    floor->addNode(slab);
    environment->addNode(floor);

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
    kyUninstallOffscreenGraphics();
    if (!written) {
        std::fprintf(stderr, "kyOffscreenScene: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("kyOffscreenScene: wrote %ux%u picture to %s\n", width, height, path.c_str());
    return 0;
}
