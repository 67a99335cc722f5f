// Renders terrain patches with dynamic level of detail and an image-based
// node offscreen (desktop OpenGL on Mesa's surfaceless EGL platform) and
// writes the frames as PNG pictures. The terrain is 3 x 3 patches of the
// parametric surface's default landscape, each 32 x 32 intervals, unified
// so that neighbours split their common borders alike, seen from far and
// from near (the near view splits more). The image-based node draws back a
// colour and depth pair: the colour image is made here, written as PNG and
// read back through the image library; the depth is a dome.
//
//   kyTerrainScene [output prefix] [width] [height]
//
// Writes <prefix>-far.png, <prefix>-near.png and <prefix>-image.png and
// prints the triangles the patches drew.
#include "kyExampleOffscreen.h"
#include "kyExamplePicture.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyIBRGeometry.h"
#include "kyImage.h"
#include "kyImageManager_png.h"
#include "kyParametricGeometry.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kySerializeAdapter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

/// The default landscape, made concrete.
class TerrainPatch : public kyParametricGeometry
{
public:
    kyReference* clone() const override { return new TerrainPatch(*this); }
};

/// A checkered colour image, written as PNG to path and read back.
kyImage* terrainColourImage(const std::string& path)
{
    kyRefPointer<kyImage> made(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("checker")));
    made->setSize(64, 64, 1);
    made->createArray(true);
    for (unsigned int y = 0; y < 64; ++y)
        for (unsigned int x = 0; x < 64; ++x) {
            const bool dark = ((x / 8) + (y / 8)) % 2 != 0;
            made->setPixel(x, y, kyRGBA(dark ? 0.2f : 0.9f, dark ? 0.4f : 0.8f, dark ? 0.7f : 0.3f, 1.0f));
        }
    if (!kyExamplePicture::saveImage(made.get(), path))
        return nullptr;
    kyRefPointer<kySerializeAdapter> file(
        kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_INPUT));
    if (!file.valid())
        return nullptr;
    kyRefPointer<kyImageManager_png> png(new kyImageManager_png);
    return png->loadImage(file.get());
}

/// A 64 x 64 depth image: a dome in front of a back wall.
kyImage* terrainDepthImage()
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_DEPTH_32F, kyString("dome"));
    image->setSize(64, 64, 1);
    image->createArray(true);
    for (unsigned int y = 0; y < 64; ++y)
        for (unsigned int x = 0; x < 64; ++x) {
            const float dx = (x - 31.5f) / 32.0f, dy = (y - 31.5f) / 32.0f;
            const float r2 = dx * dx + dy * dy;
            const float depth = r2 < 0.5f ? 0.7f - 0.4f * std::sqrt(0.5f - r2) : 0.7f;
            std::memcpy(reinterpret_cast<unsigned char*>(image->getArray().getData()) + 4 * (y * 64 + x), &depth, 4);
        }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string prefix = argc > 1 ? argv[1] : "kyTerrainScene";
    unsigned int width = 0, height = 0;
    if (!kyExampleOffscreen::readSize(argc, argv, 2, "kyTerrainScene", width, height))
        return 2;
    kyExampleOffscreen::Session offscreen;
    if (!offscreen.open(width, height, "kyTerrainScene"))
        return 1;
    kyExampleOffscreen::Renderer* renderer = offscreen.renderer.get();
    // The image-based node's programs are GLSL: their manager is registered
    // before the node builds them.
    kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());

    // The terrain: 3 x 3 patches over 0..96 in both parameters.
    kyRefPointer<kyScene> terrain(new kyScene("terrain"));
    kyArray2D<kyParametricGeometry*> patches(3, 3);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 3; ++x) {
            TerrainPatch* patch = new TerrainPatch;
            patch->setStartParams(32.0 * x, 32.0 * y);
            patch->setStopParams(32.0 * x + 32.0, 32.0 * y + 32.0);
            patch->setStepIndex(32, 32);
            patch->createPatch();
            patch->createDynamicLOD();
            // The split scale starts at 1 (a factor of 1/50000): set it.
            patch->setLODFactor(1.0f);
            patches(x, y) = patch;
            terrain->addNode(patch);
        }
    kyUnifyDynamicLOD(patches);

    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("view"));
    camera->setVerticalFOV(50.0f);
    camera->setHorizontalFOV(kyExampleOffscreen::horizontalFOV(50.0, width, height));
    camera->setNearClipPlane(0.5f);
    camera->setFarClipPlane(10000.0f);
    camera->setScene(terrain.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));

    kyRenderAction action;
    int failures = 0;
    const struct
    {
        const char* name;
        double x, y, z;
    } views[] = {{"far", 48.0, 140.0, 120.0}, {"near", 40.0, 25.0, -10.0}};
    for (const auto& view : views) {
        camera->setPosition(view.x, view.y, view.z);
        camera->lookAt(48.0, 5.0, -48.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
        renderer->render(renderer->getContext(), width, height, width, &action);
        unsigned int triangles = 0;
        for (unsigned int k = 0; k < patches.getSize(); ++k)
            triangles += patches.get(k)->getIndexCount() / 3;
        const std::string path = prefix + "-" + view.name + ".png";
        if (kyExampleOffscreen::writeFrame(path, width, height, "kyTerrainScene")) {
            std::printf("kyTerrainScene: wrote the %s view to %s (%u triangles)\n", view.name, path.c_str(),
                        triangles);
        } else {
            std::fprintf(stderr, "kyTerrainScene: cannot write %s\n", path.c_str());
            ++failures;
        }
    }

    // The image-based node: captured through the identity, so it fills
    // -1..1 in x, y and depth; seen from the front and a little aside.
    kyRefPointer<kyScene> captured(new kyScene("image"));
    kyRefPointer<kyImage> colour(terrainColourImage(prefix + "-colour.png"));
    kyRefPointer<kyImage> depth(terrainDepthImage());
    if (!colour.valid()) {
        std::fprintf(stderr, "kyTerrainScene: cannot write or read %s-colour.png\n", prefix.c_str());
        ++failures;
    } else {
        kyIBRGeometry* node = new kyIBRGeometry;
        node->setColorMap(colour.get());
        node->setDepthMap(depth.get());
        captured->addNode(node);
        camera->setScene(captured.get());
        camera->setNearClipPlane(0.1f);
        camera->setPosition(0.8, 0.6, 3.0);
        camera->lookAt(0.0, 0.0, 0.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
        renderer->render(renderer->getContext(), width, height, width, &action);
        const std::string path = prefix + "-image.png";
        if (kyExampleOffscreen::writeFrame(path, width, height, "kyTerrainScene")) {
            std::printf("kyTerrainScene: wrote the image-based node to %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "kyTerrainScene: cannot write %s\n", path.c_str());
            ++failures;
        }
    }

    camera->setScene(nullptr);
    terrain->releaseRefs();
    terrain = nullptr;
    captured->releaseRefs();
    captured = nullptr;
    kyGFXProgramManager::cleanUpGFXData(renderer->getContext());
    kyGFXProgramManager::unregisterManagers();
    offscreen.close();
    return failures ? 1 : 0;
}
