// Loads a model file through the scene database (any format it reads: 3ds,
// kyd, kyl, ...) and renders it offscreen (desktop OpenGL on Mesa's
// surfaceless EGL platform, no window) into a PNG picture: the model under a
// directional light, seen from the front and a little above, framed by the
// bounds of its triangles.
//
//   kyModelScene <model> [output.png] [width] [height]
//
// Prints where the picture went.
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyEnvironment.h"
#include "kyExampleOffscreen.h"
#include "kyGeometry.h"
#include "kyLight.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

/// The bounds of the geometry below node, in the coordinates above it.
struct ModelBounds
{
    // Both corners start inverted, so the first point replaces them; empty() relies on this. The
    // upper corner needs -max(), because min() of a float is the smallest positive normal value.
    kyVec3 low{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
               std::numeric_limits<float>::max()};
    kyVec3 high{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                -std::numeric_limits<float>::max()};
    // Walks the tree depth first, passing the accumulated matrix down by value so that siblings
    // don't affect each other. Geometry ends its branch; other groups recurse into their children.
    void add(kyNode* node, const kyMatrix4_<float>& above)
    {
        kyMatrix4_<float> matrix = above;
        // The node's own matrix goes on the right, so a point is moved by the nearest transform
        // first and by the outer ones after it.
        if (node->isOfType(kyTransform::getClassType()))
            matrix = above * static_cast<kyTransform*>(node)->getTransform();
        if (node->isOfType(kyGeometry::getClassType())) {
            const kyGeometry* geometry = static_cast<kyGeometry*>(node);
            const kyArray<kyVec3>& points = geometry->getCoordinateArray();
            // Every stored coordinate counts, whether or not an index refers to it.
            for (unsigned int i = 0; i < points.getSize(); ++i) {
                const kyVec3 p = matrix * points.get(i);
                low = kyVec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
                high = kyVec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
            }
            return;
        }
        if (node->isOfType(kyGroup::getClassType())) {
            kyGroup* group = static_cast<kyGroup*>(node);
            for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
                add(group->getNode(i), matrix);
        }
    }
    // A single point gives low equal to high, which doesn't count as empty.
    bool empty() const { return low.x > high.x; }
};

} // namespace

// Returns 2 for bad arguments and 1 when loading, opening the context or writing fails.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kyModelScene <model> [output.png] [width] [height]\n");
        return 2;
    }
    const std::string model = argv[1];
    const std::string path = argc > 2 ? argv[2] : "kyModelScene.png";
    unsigned int width = 0, height = 0;
    if (!kyExampleOffscreen::readSize(argc, argv, 3, "kyModelScene", width, height))
        return 2;

    // Must precede the load; each return from here on uninitializes the managers first.
    kyInitializeDbManagers();
    kyRefPointer<kyNode> loaded(
        kyDbManager::loadDB(kyString(model.c_str()), kyString(), 0x8 /* no progress */, 0, kyString()));
    if (!loaded.valid()) {
        std::fprintf(stderr, "kyModelScene: cannot load %s\n", model.c_str());
        kyUninitializeDbManagers();
        return 1;
    }
    ModelBounds bounds;
    bounds.add(loaded.get(), kyMatrix4_<float>());
    if (bounds.empty()) {
        std::fprintf(stderr, "kyModelScene: %s holds no geometry\n", model.c_str());
        kyUninitializeDbManagers();
        return 1;
    }
    const kyVec3 centre((bounds.low.x + bounds.high.x) * 0.5f, (bounds.low.y + bounds.high.y) * 0.5f,
                        (bounds.low.z + bounds.high.z) * 0.5f);
    const kyVec3 extent = bounds.high - bounds.low;
    // Half the box's diagonal: a 2 x 2 x 1 model gives 0.5 * sqrt(9) = 1.5. The lower limit keeps
    // the camera distance and clip planes above zero when all points coincide.
    const float radius = std::max(0.5f * std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z),
                                  1e-3f);

    kyExampleOffscreen::Session offscreen;
    // A failed open() has already uninstalled the offscreen platform, so only the database
    // managers are left to undo.
    if (!offscreen.open(width, height, "kyModelScene")) {
        kyUninitializeDbManagers();
        return 1;
    }
    kyExampleOffscreen::Renderer* renderer = offscreen.renderer.get();

    kyRefPointer<kyScene> scene(new kyScene("model"));
    kyEnvironment* environment = new kyEnvironment;
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(-0.3f, -0.6f, -0.75f);
    environment->addLight(light.get());
    environment->addNode(loaded.get());
    scene->addNode(environment);

    // From the front (+z) and a little above, far enough for the whole
    // bounding sphere in a 45 degree view.
    const float distance = radius / std::sin(22.5f * 3.14159265f / 180.0f) * 1.1f;
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("view"));
    // The offsets 0.35 and 0.94 form a vector of length about 1, so the camera really sits about
    // distance away from the centre.
    camera->setPosition(centre.x, centre.y + 0.35 * distance, centre.z + 0.94 * distance);
    camera->lookAt(centre.x, centre.y, centre.z, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
    camera->setVerticalFOV(45.0f);
    // At the default 320 x 240 this comes to about 58 degrees.
    camera->setHorizontalFOV(kyExampleOffscreen::horizontalFOV(45.0, width, height));
    // The bounding sphere's radius is about 0.35 of distance, so it lies between roughly 0.65 and
    // 1.35 times distance, well within both planes.
    camera->setNearClipPlane(distance * 0.01f);
    camera->setFarClipPlane(distance * 4.0f);
    camera->setScene(scene.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
    renderer->setBackground(0.15f, 0.2f, 0.3f, 1.0f);

    kyRenderAction action;
    renderer->render(renderer->getContext(), width, height, width, &action);
    // Reads the frame buffer, so it has to run before close() pops the context.
    const bool written = kyExampleOffscreen::writeFrame(path, width, height, "kyModelScene");

    // The local camera and scene references go while the context is still current, and the model's
    // goes before its database managers shut down.
    camera = nullptr;
    scene = nullptr;
    offscreen.close();
    loaded = nullptr;
    kyUninitializeDbManagers();
    // Checked only after the teardown, so a failed write cleans up the same way as a success.
    if (!written) {
        std::fprintf(stderr, "kyModelScene: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("kyModelScene: %s in a %ux%u picture at %s\n", model.c_str(), width, height, path.c_str());
    return 0;
}
