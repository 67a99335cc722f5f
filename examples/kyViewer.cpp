// Opens a window on the examples' lit scene and turns the box on the
// application's tick: space pauses and resumes the turn, Escape or closing
// the window ends the viewer.
//
//   kyViewer [width] [height] [scene]
//
// A scene file (any format the database library registers, chosen by its
// extension) is loaded through kyDbManager::loadDB and turns in the box's
// place.
// The system's start-up makes the OpenGL and OpenAL engine objects, the
// first window activates both, and the shut-down takes everything down.
#include "kyApplication.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyExampleScene.h"
#include "kyGraphicsFormat.h"
#include "kyInputAction.h"
#include "kyError.h"
#include "kyPerspCamera.h"
#include "kySystemLibrary.h"
#include "kyWindow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

/// Space: pause or resume.
class ViewerPause : public kyInputAction
{
public:
    ViewerPause() : kyInputAction(static_cast<kyKeyValue>(' '), KY_KEY_PRESSED) {}
    void onAction(kyTypeInterface* /*source*/) override { paused = !paused; }
    bool paused = false;
};

/// Turns the box by a degree a tick and draws a frame.
class ViewerApplication : public kyApplication
{
public:
    ViewerApplication(kyWindow* window, kyTransform* turned, ViewerPause* pause)
        : kyApplication(kyString("kyViewer")), m_window(window), m_turned(turned), m_pause(pause)
    {
    }
    void onTick() override
    {
        if (!m_pause->paused) {
            m_heading = std::fmod(m_heading + 1.0f, 360.0f);
            m_turned->setHPR(30.0f + m_heading, 20.0f, 0.0f);
        }
        m_window->refreshWindow();
    }

private:
    kyWindow* m_window;
    kyTransform* m_turned;
    ViewerPause* m_pause;
    float m_heading = 0.0f;
};

int runViewer(unsigned int width, unsigned int height, const char* sceneFile)
{
    kyRefPointer<kyNode> loaded;
    if (sceneFile) {
        kyInitializeDbManagers();
        loaded = kyDbManager::loadDB(kyString(sceneFile), kyString(), 0, 0, kyString());
        if (!loaded.valid()) {
            std::fprintf(stderr, "kyViewer: nothing loaded from %s\n", sceneFile);
            return 1;
        }
    }
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
    format->setDepthBits(24);
    kyRefPointer<kyWindow> window(new kyWindow(kyString("kyViewer"), nullptr, format.get(), false));
    window->setSize(width, height);

    kyTransform* turned = nullptr;
    kyRefPointer<kyScene> scene(kyExampleScene::exampleLitScene(&turned));
    if (loaded.valid()) {
        turned->removeAllNodes();
        turned->addNode(loaded.get());
    }
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera("view"));
    camera->setPosition(0.0, 1.5, 6.0);
    camera->lookAt(0.0, -0.3, 0.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
    camera->setVerticalFOV(45.0f);
    camera->setHorizontalFOV(static_cast<float>(2.0 * std::atan(std::tan(45.0 / 360.0 * 3.14159265358979) * width /
                                                                 height) *
                                                360.0 / (2.0 * 3.14159265358979)));
    camera->setScene(scene.get());
    window->setCamera(kyRefPointer<kyCamera>(camera.get()));
    window->setBackground(0.15f, 0.2f, 0.3f, 1.0f);

    ViewerPause pause;
    window->addInputInterface(&pause);
    kyRefPointer<ViewerApplication> application(new ViewerApplication(window.get(), turned, &pause));
    application->setTickInterval(1.0 / 60.0);
    window->show();
    std::printf("kyViewer: running (space pauses, Escape ends)\n");
    std::fflush(stdout);
    application->run();

    window->removeInputInterface(&pause);
    window->doQuitOnClose(false);
    window->deleteContext();
    kyApplication::clearTolvaneApplication();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned int width = argc > 1 ? static_cast<unsigned int>(std::atoi(argv[1])) : 640;
    const unsigned int height = argc > 2 ? static_cast<unsigned int>(std::atoi(argv[2])) : 480;
    if (width == 0 || height == 0 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "kyViewer: width and height must be 1 to 8192\n");
        return 2;
    }
    int result = 1;
    try {
        kyStartUpTolvane();
        result = runViewer(width, height, argc > 3 ? argv[3] : nullptr);
    } catch (const kyBaseError& error) {
        std::fprintf(stderr, "kyViewer: %s\n", error.getErrorString().getString());
    }
    kyShutDownTolvane(false, false);
    std::printf("kyViewer: ended\n");
    return result;
}
