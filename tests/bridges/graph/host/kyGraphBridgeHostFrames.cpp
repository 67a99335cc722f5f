// The native side of the C# host's node-action cases: frames of the render
// path (kyCamera::render on the library's EGL context on Mesa) that the
// host asks for through plain C functions, from whichever thread it wants
// the traversal on.
#include "kyGraphBridgeFrames.h"

#include <memory>

namespace {

std::unique_ptr<kyBridgeTestSupport::GraphFrames> g_frames;
std::string g_failure;

} // namespace

extern "C" {

__attribute__((visibility("default"))) int HostFrames_open()
{
    g_frames = std::make_unique<kyBridgeTestSupport::GraphFrames>();
    if (g_frames->open())
        return 1;
    g_failure = g_frames->failure();
    g_frames.reset();
    return 0;
}

__attribute__((visibility("default"))) const char* HostFrames_failure()
{
    return g_failure.c_str();
}

__attribute__((visibility("default"))) kyReference* HostFrames_switch()
{
    return g_frames ? static_cast<kyReference*>(g_frames->selector()) : nullptr;
}

__attribute__((visibility("default"))) void HostFrames_placeInView(kyReference* node)
{
    if (kyNode* n = dynamic_cast<kyNode*>(node)) {
        n->includeBoundary(kyVec3(0.0f, 0.0f, -10.0f), 1.0f);
    }
}

__attribute__((visibility("default"))) void HostFrames_frame(int show, kyReference* traverseAction)
{
    if (g_frames)
        g_frames->frame(show != 0, traverseAction ? dynamic_cast<kyTraverseAction*>(traverseAction) : nullptr);
}

__attribute__((visibility("default"))) void HostFrames_close()
{
    g_frames.reset();
}

}
