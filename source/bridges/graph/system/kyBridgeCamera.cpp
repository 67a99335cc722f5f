/*
 * Lets a host drive cameras, render contexts and one debug window through plain C calls. Each
 * export runs its body as a lambda inside the bridge's call wrapper, with a neutral result for the
 * calls that answer something. Handles are first turned into typed objects by the helpers below,
 * which report a handle of the wrong kind, and the body then stops or answers neutrally. Drawing a
 * frame and refreshing the debug window hold the node render lock, while opening or closing that
 * window holds the edit lock. The debug window lives in one process-wide pointer that Camera_debug
 * fills and Camera_debug_refresh reads.
 */
#include "kyBridgeCamera.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"
#include "kyContext.h"
#include "kyGraphicsFormat.h"
#include "kyIntersector.h"
#include "kyMutex.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyTraverseAction.h"
#include "kyWindow.h"

#include <optional>

namespace {

kyCamera* cameraOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyCamera>(handle, exportName, "camera");
}

kyPerspCamera* perspCameraOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyPerspCamera>(handle, exportName, "perspective camera");
}

kyContext* contextOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyContext>(handle, exportName, "context");
}

/// The name part of a camera or an intersector, found by the object's type.
kyNameInterface* namedOf(kyBridgeHandle handle, const char* exportName)
{
    // A failed dynamic_cast gives null, so a handle of another kind falls through to the next
    // test. A null handle fails both and ends in the report.
    if (kyCamera* camera = handle ? dynamic_cast<kyCamera*>(handle) : nullptr)
        return camera;
    if (kyIntersector* intersector = handle ? dynamic_cast<kyIntersector*>(handle) : nullptr)
        return intersector;
    kyBridgeReportInvalidHandle(exportName, "camera or intersector");
    return nullptr;
}

/// Holds the lock of kind until the end of the scope.
class NodeLockHold
{
public:
    // Blocks until the hold is taken: true waits for the edit lock, false for the render lock. The
    // object must stay on the thread that made it, because the hold is given back by that thread.
    explicit NodeLockHold(bool edit)
    {
        if (edit)
            kyNodeLock::waitLockEdit();
        else
            kyNodeLock::waitLockRender();
    }
    // Runs on early returns and on exceptions too, so a body that fails half way does not leave
    // the scene graph locked. The same call gives back either kind.
    ~NodeLockHold() { kyNodeLock::unLock(); }
    // A copy would give back the same hold a second time.
    NodeLockHold(const NodeLockHold&) = delete;
    NodeLockHold& operator=(const NodeLockHold&) = delete;
};

/// The one camera debug window of the process (never destroyed: a host
/// thread may call in while the library unloads). Changed under the node
/// edit lock and refreshed under the render lock, by the host's one thread.
kyRefPointer<kyWindow>& debugWindow()
{
    // Only the plain pointer is static, so no destructor runs at exit. Callers get a reference and
    // replace the held window in place.
    static kyRefPointer<kyWindow>* window = new kyRefPointer<kyWindow>();
    return *window;
}

} // namespace

kyBridgeHandle PerspCamera_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        return kyBridgeHandleOf(new kyPerspCamera(kyBridgeFromHost(name)));
    });
}

void PerspCamera_setHorizontalFOV(kyBridgeHandle camera, float degrees)
{
    // Inside the lambda __func__ would name the lambda's own call operator, so the export's name
    // is captured outside it for the messages.
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyPerspCamera* c = perspCameraOf(camera, exportName))
            c->setHorizontalFOV(degrees);
    });
}

void PerspCamera_setVerticalFOV(kyBridgeHandle camera, float degrees)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyPerspCamera* c = perspCameraOf(camera, exportName))
            c->setVerticalFOV(degrees);
    });
}

float PerspCamera_getHorizontalFOV(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, 0.0f, [&, exportName = __func__] {
        kyPerspCamera* c = perspCameraOf(camera, exportName);
        // An invalid handle and a real angle of 0 give the same answer; only the report tells them
        // apart.
        return c ? c->getHorizontalFOV() : 0.0f;
    });
}

float PerspCamera_getVerticalFOV(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, 0.0f, [&, exportName = __func__] {
        kyPerspCamera* c = perspCameraOf(camera, exportName);
        return c ? c->getVerticalFOV() : 0.0f;
    });
}

void Camera_setName(kyBridgeHandle object, kyBridgeText name)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyNameInterface* named = namedOf(object, exportName))
            named->setName(kyBridgeFromHost(name));
    });
}

kyBridgeText Camera_getName(kyBridgeHandle object)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyNameInterface* named = namedOf(object, exportName);
        // The text lies in one of the calling thread's ten ring buffers, so the host has to copy
        // it before later text results reuse that buffer.
        return named ? kyBridgeToHost(named->getName()) : nullptr;
    });
}

void Camera_setTransform(kyBridgeHandle camera, const float* matrix)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        // A null matrix is ignored without a message; otherwise sixteen floats are read from it.
        if (c && matrix)
            c->setTransform(kyMatrix4_<float>(matrix));
    });
}

void Camera_getTransform(kyBridgeHandle camera, float* matrix)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        if (c && matrix) {
            const float* m = c->getTransform().data();
            // The caller's array needs room for all sixteen floats; for an invalid camera it is
            // left untouched.
            for (int i = 0; i < 16; ++i)
                matrix[i] = m[i];
        }
    });
}

void Camera_setPosition(kyBridgeHandle camera, const double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        if (c && position)
            c->setPosition(position[0], position[1], position[2]);
    });
}

void Camera_getPosition(kyBridgeHandle camera, double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        if (c && position) {
            const kyVec3_<double>& p = c->getPosition();
            position[0] = p.x;
            position[1] = p.y;
            position[2] = p.z;
        }
    });
}

void Camera_setScene(kyBridgeHandle camera, kyBridgeHandle scene)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        if (!c)
            return;
        kyScene* s = nullptr;
        // Null skips the lookup and clears the scene below. A handle that is no scene returns here
        // instead, so a mistaken call keeps the camera's present scene.
        if (scene && !(s = kyBridgeObject<kyScene>(scene, exportName, "scene")))
            return;
        c->setScene(s);
    });
}

kyBridgeHandle Camera_getScene(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyCamera* c = cameraOf(camera, exportName);
        kyScene* scene = c ? c->getScene() : nullptr;
        return scene ? kyBridgeHandleOf(scene) : nullptr;
    });
}

void Camera_setNearClipPlane(kyBridgeHandle camera, float plane)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyCamera* c = cameraOf(camera, exportName))
            c->setNearClipPlane(plane);
    });
}

float Camera_getNearClipPlane(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, 0.0f, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        return c ? c->getNearClipPlane() : 0.0f;
    });
}

void Camera_setFarClipPlane(kyBridgeHandle camera, float plane)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyCamera* c = cameraOf(camera, exportName))
            c->setFarClipPlane(plane);
    });
}

float Camera_getFarClipPlane(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, 0.0f, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        return c ? c->getFarClipPlane() : 0.0f;
    });
}

int Camera_useRoiPosition(kyBridgeHandle camera)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        return c && c->useRoiPosition() ? 1 : 0;
    });
}

void Camera_setUseRoiPosition(kyBridgeHandle camera, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // Any nonzero flag switches it on, so 2 and -1 count as 1.
        if (kyCamera* c = cameraOf(camera, exportName))
            c->useRoiPosition(flag != 0);
    });
}

void Camera_getScreenVectors(kyBridgeHandle camera, int x, int y, unsigned int width, unsigned int height,
                             double* position, float* direction)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        // Both outputs are required: with one of them null nothing is computed and the other stays
        // as it was.
        if (!c || !position || !direction)
            return;
        kyVec3_<double> p;
        kyVec3_<float> d;
        kyXY<unsigned int> size;
        size.x = width;
        size.y = height;
        c->getScreenVectors(x, y, size, p, d);
        position[0] = p.x;
        position[1] = p.y;
        position[2] = p.z;
        direction[0] = d.x;
        direction[1] = d.y;
        direction[2] = d.z;
    });
}

void Camera_render(kyBridgeHandle camera, kyBridgeHandle context, unsigned int width, unsigned int height,
                   unsigned int screenWidth, kyBridgeHandle action)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = cameraOf(camera, exportName);
        // The context is looked up only for a valid camera, so a call with two bad handles reports
        // just the camera.
        kyContext* ctx = c ? contextOf(context, exportName) : nullptr;
        if (!ctx)
            return;
        kyTraverseAction* traversal = nullptr;
        // A handle that is no traverse action ends the call; it does not fall back to the drawing
        // action meant for null.
        if (action && !(traversal = kyBridgeObject<kyTraverseAction>(action, exportName, "traverse action")))
            return;
        // Without an action of the host's, a render action draws the frame.
        std::optional<kyRenderAction> render;
        // The optional is declared outside this branch so that the action it holds lives until
        // render returns.
        if (!traversal)
            traversal = &render.emplace();
        // Taken after the handle checks, so a refused call never waits for the lock. Being
        // declared last, it is released before the local render action is destroyed.
        NodeLockHold hold(false);
        c->render(ctx, width, height, screenWidth, traversal);
    });
}

void Camera_debug(kyBridgeHandle camera, kyBridgeHandle context, int show)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyCamera* c = nullptr;
        kyContext* ctx = nullptr;
        // With show 0 the test stops at once, so closing works with null handles. With show 1 both
        // handles must be valid, or the present window stays.
        if (show && (!(c = cameraOf(camera, exportName)) || !(ctx = contextOf(context, exportName))))
            return;
        // The edit hold keeps a refresh, which needs the render hold, from running while the
        // window is exchanged.
        NodeLockHold hold(true);
        kyRefPointer<kyWindow>& current = debugWindow();
        if (!show) {
            current = nullptr;
            return;
        }
        // Counted pointers hold the format and the window, so each exit below lets go of them,
        // including the one after a failed construction.
        kyRefPointer<kyGraphicsFormat> format = new kyGraphicsFormat(8, 8, 8, 0, 0, 32, 0, 0, 0, 0);
        format->setOnTop(1);
        kyRefPointer<kyWindow> window;
        try {
            // Only kyBaseError is handled here; an exception of another type passes on to the call
            // wrapper.
            window = new kyWindow(kyString("Camera Debug"), nullptr, format.get(), true);
        } catch (const kyBaseError& error) {
            // No window system (or no window from it): the earlier window
            // goes as a new show would replace it, and nothing is kept.
            current = nullptr;
            kyMessage::message(KY_MESSAGE_WARNING, "%s: no debug window: %s", exportName, error.getErrorString());
            return;
        }
        // The earlier window is held until the new one exists. From here the static pointer keeps
        // the new window beyond this call.
        current = window;
        window->setCamera(kyRefPointer<kyCamera>(c));
        window->setContext(ctx);
    });
}

void Camera_debug_refresh()
{
    kyBridgeCallVoid(__func__, [] {
        NodeLockHold hold(false);
        kyRefPointer<kyWindow>& current = debugWindow();
        // Without a window nothing happens. When refreshWindow answers false the reference is
        // dropped, so later refreshes do nothing until Camera_debug opens a window again.
        if (current.valid() && !current->refreshWindow())
            current = nullptr;
    });
}

kyBridgeHandle Context_create()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyContext()); });
}
