#ifndef KYGRAPHBRIDGEFRAMES_H
#define KYGRAPHBRIDGEFRAMES_H

// Frames of the render path for the graph bridge's node-action tests (and
// the small native library the C# host calls): a perspective camera at the
// origin looking along -z over a scene that holds one switch, rendered by
// kyCamera::render on the library's own EGL context on Mesa (a 32 x 32
// pbuffer), under the node render lock. The switch lets all its children
// through or refuses them all, so the children's events 16 and 17 follow.

#include "kyContext.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kySwitch.h"
#include "kyTraverseAction.h"

#include "kyMesaFrameSurface.h"

#include <string>

namespace kyBridgeTestSupport {

class GraphFrames
{
public:
    static constexpr int SIZE = 32;

    GraphFrames()
    {
        m_camera->setPosition(0, 0, 0);
        m_camera->setHorizontalFOV(90.0f);
        m_camera->setVerticalFOV(90.0f);
        m_camera->setScene(m_scene.get());
        m_scene->addNode(m_switch.get());
    }
    ~GraphFrames() { m_surface.close(); }
    GraphFrames(const GraphFrames&) = delete;
    GraphFrames& operator=(const GraphFrames&) = delete;

    /// Makes the pbuffer current on the calling thread; false with failure().
    bool open() { return m_surface.open(m_renderer->getContext(), SIZE); }
    /// Releases it from the calling thread (another thread may open it then).
    void close() { m_surface.close(); }
    std::string failure() const { return m_surface.failure(); }

    kyContext* context() const { return m_renderer->getContext(); }
    kyPerspCamera* camera() const { return m_camera.get(); }
    kyScene* scene() const { return m_scene.get(); }
    kySwitch* selector() const { return m_switch.get(); }

    /// A node in front of the camera (centre (x, 0, -10), radius 1).
    static kyNode* visibleNode(const char* name, float x = 0.0f)
    {
        kyNode* node = new kyNode(name);
        node->includeBoundary(kyVec3(x, 0.0f, -10.0f), 1.0f);
        return node;
    }
    /// A node behind the camera.
    static kyNode* hiddenNode(const char* name)
    {
        kyNode* node = new kyNode(name);
        node->includeBoundary(kyVec3(0.0f, 0.0f, 10.0f), 1.0f);
        return node;
    }

    /// One frame through kyCamera::render with action (the render action
    /// when null); the switch lets its children through when show is true.
    void frame(bool show, kyTraverseAction* action = nullptr)
    {
        m_switch->setSwitchVal(show ? kySwitch::ALL_CHILDREN : kySwitch::NO_CHILD);
        kyNodeLock::waitLockRender();
        m_camera->render(context(), SIZE, SIZE, SIZE, action ? action : &m_render);
        kyNodeLock::unLock();
    }
    kyRenderAction& renderAction() { return m_render; }

private:
    kyTestSupport::MesaFrameSurface m_surface;
    kyRefPointer<kyTestSupport::MesaFrameRenderer> m_renderer{new kyTestSupport::MesaFrameRenderer};
    kyRefPointer<kyPerspCamera> m_camera{new kyPerspCamera};
    kyRefPointer<kyScene> m_scene{new kyScene};
    kyRefPointer<kySwitch> m_switch{new kySwitch("switch")};
    kyRenderAction m_render;
};

} // namespace kyBridgeTestSupport

#endif
