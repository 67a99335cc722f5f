// The native side of the C# host's loading and camera cases: scene files
// written by the database library's kyd writer, and a pbuffer on Mesa's
// surfaceless EGL made current with a context the host created through the
// bridge, on the thread that opens it, prepared for a camera's frame as the
// host's own renderer would (viewport, projection stack, cleared frame).
#include "kyContext.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyGroup.h"
#include "kyMesaFrameSurface.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyScene.h"

#include <memory>
#include <string>

namespace {

std::unique_ptr<kyTestSupport::MesaFrameSurface> g_surface;
std::vector<unsigned char> g_frame;
std::string g_surfaceFailure;
int g_size = 0;

bool save(kyGroup* group, const char* path)
{
    kyRefPointer<kyGroup> held(group);
    return kyDbManager::saveDB(group, path, kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString());
}

} // namespace

extern "C" {

/// A red square of half size 2 at (0, 0, -10) and a green one of half size 1
/// at (7, 0, -10), in a group named "squares".
__attribute__((visibility("default"))) int HostScenes_writeSquares(const char* path)
{
    kyGroup* group = new kyGroup("squares");
    group->addNode(kyTestSupport::frameSquare(kyVec3(0.0f, 0.0f, -10.0f), 2.0f, kyVec4(1, 0, 0, 1), false));
    group->addNode(kyTestSupport::frameSquare(kyVec3(7.0f, 0.0f, -10.0f), 1.0f, kyVec4(0, 1, 0, 1), false));
    return save(group, path) ? 1 : 0;
}

/// A group named name with one child named name + "-leaf".
__attribute__((visibility("default"))) int HostScenes_writeTile(const char* path, const char* name)
{
    kyGroup* group = new kyGroup(name);
    group->addNode(new kyNode((std::string(name) + "-leaf").c_str()));
    return save(group, path) ? 1 : 0;
}

/// A group named "paging" holding one dynamic loader named "pager" that
/// loads tileURL when a traversal reaches it (load on access).
__attribute__((visibility("default"))) int HostScenes_writePager(const char* path, const char* tileURL)
{
    kyGroup* group = new kyGroup("paging");
    kyDynamicLoader* loader = new kyDynamicLoader("pager");
    loader->setNodeURL(tileURL);
    loader->setLoadOnAccess(true);
    group->addNode(loader);
    return save(group, path) ? 1 : 0;
}

/// A scene holding a region of interest with three regions along x (at 0,
/// 100 and 200; load distance 30, purge distance 60, no purge delay), each
/// paging tileURL.
__attribute__((visibility("default"))) int HostScenes_writeRegions(const char* path, const char* tileURL)
{
    kyGroup* group = new kyGroup("regions");
    kyRoi* roi = new kyRoi("roi");
    roi->setPurgeDelayTime(0.0);
    for (int i = 0; i < 3; ++i)
        roi->addRoiNode(kyVec3_<double>(100.0 * i, 0.0, 0.0), 30.0, 60.0, tileURL, 1);
    group->addNode(roi);
    return save(group, path) ? 1 : 0;
}

/// A size x size pbuffer current with context on the calling thread; 0
/// with HostSurface_failure telling why.
__attribute__((visibility("default"))) int HostSurface_open(kyReference* context, int size)
{
    auto* c = dynamic_cast<kyContext*>(context);
    g_surface = std::make_unique<kyTestSupport::MesaFrameSurface>();
    g_size = size;
    if (c && g_surface->open(c, size))
        return 1;
    g_surfaceFailure = c ? g_surface->failure() : "not a context";
    g_surface.reset();
    return 0;
}

__attribute__((visibility("default"))) const char* HostSurface_failure()
{
    return g_surfaceFailure.c_str();
}

/// Before a frame: the viewport, the projection stack and a black frame.
__attribute__((visibility("default"))) void HostSurface_prepare(kyReference* context)
{
    if (auto* c = dynamic_cast<kyContext*>(context))
        c->setViewport(0, 0, static_cast<unsigned int>(g_size), static_cast<unsigned int>(g_size));
    kyGraphicsAbstractionLayer::imp_kyViewport(0, 0, g_size, g_size);
    kyGraphicsAbstractionLayer::imp_kyMatrixMode(0x1701); // GL_PROJECTION
    kyGraphicsAbstractionLayer::imp_kyLoadIdentity();
    kyGraphicsAbstractionLayer::imp_kyClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    kyGraphicsAbstractionLayer::imp_kyClear(0x4000 | 0x100);
}

/// Reads the frame back; HostSurface_pixel answers from it.
__attribute__((visibility("default"))) void HostSurface_read()
{
    if (g_surface)
        g_frame = g_surface->read();
}

/// Pixel (x, y), y up, as 0xRRGGBB; -1 outside the frame.
__attribute__((visibility("default"))) int HostSurface_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= g_size || y >= g_size || g_frame.empty())
        return -1;
    const std::size_t at = (static_cast<std::size_t>(y) * g_size + x) * 4;
    return (g_frame[at] << 16) | (g_frame[at + 1] << 8) | g_frame[at + 2];
}

__attribute__((visibility("default"))) void HostSurface_close()
{
    g_surface.reset();
    g_frame.clear();
}

}
