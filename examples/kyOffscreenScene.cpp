// Renders a small lit scene offscreen (desktop OpenGL on Mesa's surfaceless
// EGL platform, no window) and writes it as a PNG picture through the image
// library's PNG manager: under a directional light, a smooth blue sphere
// (indexed triangles with averaged normals, drawn from buffer objects) and a
// turned orange box with flat faces, above a grey floor strip; all three are
// geometry nodes generated here. A caption in the scene names the sphere,
// and a screen overlay in the top right corner names the picture.
//
//   kyOffscreenScene [output.png] [width] [height] [loader|system] [boards]
//
// The fourth argument chooses the graphics engine: the graph library's own
// OpenGL loader (the default) or the system library's OpenGL engine, which
// installs the system's render contexts. With "boards" a field of 10^4
// hatched crossboards (three crossed quads each, showing the four quarters
// of a texture generated here) stands on the floor around the two shapes.
// Prints where the picture went.
#include "kyCrossboard.h"
#include "kyExampleOffscreen.h"
#include "kyExampleScene.h"
#include "kyGFXBuiltinPrograms.h"
#include "kyGraphicsEngine_OpenGL.h"
#include "kyImage.h"
#include "kyPerspCamera.h"
#include "kyRandom.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyText.h"
#include "kyTexture.h"

#include <cstdio>
#include <string>

namespace {

/// A 64 x 64 texture of four quarters, each a round leaf of its own green
/// (or a flower) on a clear ground, for the boards' three quads.
kyTexture* exampleBoardTexture()
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("boards")));
    image->setSize(64, 64, 1);
    image->createArray(true);
    const float colours[4][3] = {{0.25f, 0.6f, 0.15f}, {0.4f, 0.7f, 0.2f}, {0.15f, 0.45f, 0.1f}, {0.9f, 0.8f, 0.2f}};
    for (unsigned int y = 0; y < 64; ++y)
        for (unsigned int x = 0; x < 64; ++x) {
            const unsigned int quarter = (x / 32) + 2 * (y / 32);
            const float dx = (x % 32) - 15.5f;
            const float dy = (y % 32) - 15.5f;
            const bool inside = dx * dx + dy * dy < 14.0f * 14.0f;
            const float* c = colours[quarter];
            image->setPixel(x, y, kyRGBA(c[0], c[1], c[2], inside ? 1.0f : 0.0f));
        }
    kyTexture* texture = new kyTexture;
    texture->setImage(image.get());
    return texture;
}

/// 10^4 crossboards hatched on a 100 x 100 grid over the floor, each at a
/// random heading and size, standing on the floor at height y.
kyCrossboard* exampleBoardField(float half, float y)
{
    kyCrossboard* field = new kyCrossboard(kyString("field"));
    field->setHatchSize(0.05f);
    field->setHatchSizeVariance(0.02f);
    field->setHatchOffsets(kyVec3(0.0f, -1.0f, 0.0f)); // the object's foot on the point
    kyRandomInit(83);
    // Sized once: hatching into existing objects copies no arrays.
    field->setNumberOfObjects(100 * 100);
    for (unsigned int j = 0; j < 100; ++j)
        for (unsigned int i = 0; i < 100; ++i) {
            const float x = -half + 2.0f * half * (static_cast<float>(i) + static_cast<float>(kyRandom())) / 100.0f;
            const float z = -half + 2.0f * half * (static_cast<float>(j) + static_cast<float>(kyRandom())) / 100.0f;
            field->hatch(x, y, z, kyVec4(1, 1, 1, 1), 1.0f, static_cast<int>(j * 100 + i));
        }
    kyState* state = new kyState;
    state->setTexture(exampleBoardTexture());
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    field->setState(state);
    return field;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "kyOffscreenScene.png";
    unsigned int width = 0, height = 0;
    if (!kyExampleOffscreen::readSize(argc, argv, 2, "kyOffscreenScene", width, height))
        return 2;

    const std::string engine = argc > 4 ? argv[4] : "loader";
    if (engine != "loader" && engine != "system") {
        std::fprintf(stderr, "kyOffscreenScene: the engine is loader or system\n");
        return 2;
    }
    const bool systemEngine = engine == "system";
    const bool boards = argc > 5 && std::string(argv[5]) == "boards";
    if (systemEngine) {
        // The system's engine installs its render-context factory and leaves
        // no context current: the picture's context is made afterwards.
        kyCreateOpenGLEngine();
        kyGraphicsEngine::useEngine(2);
    } else {
        kyInstallOffscreenGraphics();
    }
    kyRefPointer<kyExampleOffscreen::Renderer> renderer(new kyExampleOffscreen::Renderer);
    kyRefPointer<kyActiveRenderContext> platform(
        kyExampleOffscreen::createContext(renderer->getContext(), width, height, true, "kyOffscreenScene"));
    if (!platform.valid())
        return 1;
    platform->pushCurrentContext(renderer->getContext());
    if (!systemEngine)
        kyGraphicsEngine::useEngine(2);

    kyRefPointer<kyScene> scene(kyExampleScene::exampleLitScene());
    if (boards) {
        // The board programs are registered by the shader library's start-up.
        kyInitializeGFXProgramManagers();
        scene->addNode(exampleBoardField(4.0f, -1.2f));
    }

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
    camera->setHorizontalFOV(kyExampleOffscreen::horizontalFOV(45.0, width, height));
    camera->setScene(scene.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
    renderer->setBackground(0.15f, 0.2f, 0.3f, 1.0f);

    kyRenderAction action;
    renderer->render(renderer->getContext(), width, height, width, &action);
    const bool written = kyExampleOffscreen::writeFrame(path, width, height, "kyOffscreenScene");
    if (boards)
        kyUninitializeGFXProgramManagers();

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
