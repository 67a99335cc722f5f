// Renders a sky box, a cloud layer and a smoke column offscreen (desktop
// OpenGL on Mesa's surfaceless EGL platform) at three forced render times
// and writes each frame as a PNG picture. The sky box's faces are its own
// generated gradients; the cloud image is generated here (soft blobs whose
// alpha fades out); the smoke rises from a point emitter into a particle
// space, simulated once per frame by the scene's trigger.
//
//   kySkySmokeScene [output prefix] [width] [height]
//
// Writes <prefix>-1.png, <prefix>-2.png and <prefix>-3.png (frames at 2, 4
// and 6 seconds; frames in between are rendered at 10 a second so the smoke
// builds up). Prints where the pictures went.
#include "kyExampleOffscreen.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyImage.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyPerspCamera.h"
#include "kyRandom.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"
#include "kyTransform.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

/// A 128 x 128 cloud image: white, its alpha a few soft blobs (repeating).
kyImage* skySmokeClouds()
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("clouds"));
    image->setSize(128, 128, 1);
    image->createArray(true);
    const double pi = 3.14159265358979;
    for (unsigned int y = 0; y < 128; ++y)
        for (unsigned int x = 0; x < 128; ++x) {
            const double u = 2.0 * pi * x / 128.0;
            const double v = 2.0 * pi * y / 128.0;
            const double a = 0.5 + 0.25 * std::sin(u) * std::cos(2.0 * v) + 0.25 * std::sin(3.0 * u + v);
            image->setPixel(x, y, kyRGBA(1.0f, 1.0f, 1.0f, static_cast<float>(a > 0.55 ? (a - 0.55) * 2.0 : 0.0)));
        }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string prefix = argc > 1 ? argv[1] : "kySkySmokeScene";
    unsigned int width = 0, height = 0;
    if (!kyExampleOffscreen::readSize(argc, argv, 2, "kySkySmokeScene", width, height))
        return 2;
    kyExampleOffscreen::Session offscreen;
    if (!offscreen.open(width, height, "kySkySmokeScene"))
        return 1;
    kyExampleOffscreen::Renderer* renderer = offscreen.renderer.get();
    // The smoke's programs are GLSL: their manager is registered before the
    // system builds them.
    kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
    kyRandomInit(2024);

    kyRefPointer<kyScene> scene(new kyScene("sky and smoke"));
    kySkyBox* sky = new kySkyBox("sky");
    sky->setSkyColor(kyVec4(0.05f, 0.15f, 0.55f, 1.0f));
    scene->addNode(sky);
    kySkyLayer* clouds = new kySkyLayer("clouds");
    kyRefPointer<kyImage> cloudImage(skySmokeClouds());
    clouds->setLayerImage(cloudImage.get(), 800.0f, 800.0f, 600.0f, 20.0f, 60.0f);
    scene->addNode(clouds);

    // The smoke: the space at the origin, the emitter 2 units to the right.
    kyGroup* smoke = new kyGroup("smoke");
    kyParticleSpace* space = new kyParticleSpace("space");
    kyParticleSystemSmoke* system = new kyParticleSystemSmoke();
    system->setLocalWindSpeed(kyVec3(0.3f, 0.0f, 0.0f));
    system->setMaxNumberOfParticles(2000);
    space->addParticleSystem(system);
    smoke->addNode(space);
    kyTransform* place = new kyTransform;
    place->setTranslation(0.0f, -1.0f, 0.0f);
    kyParticlePointEmitter* emitter = new kyParticlePointEmitter("chimney");
    emitter->setParticlesPerSecond(600.0f);
    emitter->setParticleEnergy(4.0f);
    emitter->setParticleColor(kyVec3(0.85f, 0.85f, 0.8f));
    place->addNode(emitter);
    smoke->addNode(place);
    scene->addNode(smoke);
    kyParticleSpace::rebindParticleSpaces(scene.get(), nullptr);
    kyParticleSpace::attachSceneSimulationTrigger(scene.get(), scene.get());

    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("view"));
    camera->setPosition(0.0, 1.0, 12.0);
    camera->lookAt(0.0, 3.0, 0.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
    camera->setVerticalFOV(50.0f);
    camera->setHorizontalFOV(kyExampleOffscreen::horizontalFOV(50.0, width, height));
    camera->setFarClipPlane(100000.0f);
    camera->setScene(scene.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));

    kyRenderAction action;
    int failures = 0;
    const double shots[3] = {2.0, 4.0, 6.0};
    unsigned int shot = 0;
    for (unsigned int frame = 1; shot < 3; ++frame) {
        const double time = frame / 10.0;
        renderer->setForcedRenderTime(time);
        renderer->render(renderer->getContext(), width, height, width, &action);
        if (time + 1e-9 >= shots[shot]) {
            const std::string path = prefix + "-" + std::to_string(shot + 1) + ".png";
            if (kyExampleOffscreen::writeFrame(path, width, height, "kySkySmokeScene")) {
                std::printf("kySkySmokeScene: wrote %ux%u picture at %.1f s to %s (%u particles)\n", width, height,
                            time, path.c_str(), system->getNumberOfParticles());
            } else {
                std::fprintf(stderr, "kySkySmokeScene: cannot write %s\n", path.c_str());
                ++failures;
            }
            ++shot;
        }
    }

    scene->releaseRefs();
    scene = nullptr;
    kyGFXProgramManager::cleanUpGFXData(renderer->getContext());
    kyGFXProgramManager::unregisterManagers();
    offscreen.close();
    return failures ? 1 : 0;
}
