/*
 * Lets a host set up a ray or camera intersector, run it against a node tree and read the hits one
 * by one. The order of calls matters: set the start position and direction or the camera, call
 * Intersector_intersect, then take a result handle with Intersector_getResult. That handle owns a
 * snapshot, which the IntersectorResult exports read by index without going back to the
 * intersector. After a further intersection a new handle is needed to see the new hits.
 */
#include "kyBridgeIntersector.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHandles.h"
#include "implementation/kyBridgeText.h"
#include "kyCamera.h"
#include "kyIntersector.h"
#include "kyNode.h"
#include "kyRefData.h"

#include <cstring>

namespace {

/// The holder behind a result-array handle.
typedef kyRefData<kyDynamicArray<kyIntersectorResult>, kyReference> IntersectorResultHolder;

// Null when the handle is not an intersector; the setters then do nothing and the getters answer
// null or 0.
kyIntersector* bridgeIntersector(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyIntersector>(handle, exportName, "intersector");
}

// Copies n components into the caller's memory, and skips an output passed as null. The room must
// hold n floats, as its size cannot be checked here.
template <class V>
void putVector(float* room, const V& v, unsigned int n)
{
    if (room)
        for (unsigned int i = 0; i < n; ++i)
            room[i] = v[i];
}

} // namespace

kyBridgeHandle Intersector_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        return kyBridgeHandleOf(new kyIntersector(kyBridgeFromHost(name)));
    });
}

void Intersector_setName(kyBridgeHandle intersector, kyBridgeText name)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyIntersector* i = bridgeIntersector(intersector, exportName))
            static_cast<kyNameInterface*>(i)->setName(kyBridgeFromHost(name));
    });
}

kyBridgeText Intersector_getName(kyBridgeHandle intersector)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyIntersector* i = bridgeIntersector(intersector, exportName);
        return i ? kyBridgeToHost(static_cast<kyNameInterface*>(i)->getName()) : nullptr;
    });
}

void Intersector_setStartPosition(kyBridgeHandle intersector, float x, float y, float z)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyIntersector* i = bridgeIntersector(intersector, exportName))
            i->setStartPosition(kyVec3_<float>(x, y, z));
    });
}

void Intersector_setDirection(kyBridgeHandle intersector, float x, float y, float z)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyIntersector* i = bridgeIntersector(intersector, exportName))
            i->setDirection(kyVec3_<float>(x, y, z));
    });
}

void Intersector_setCamera(kyBridgeHandle intersector, kyBridgeHandle camera)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyIntersector* i = bridgeIntersector(intersector, exportName);
        if (!i)
            return;
        // c remains null only when the host passed null, which clears the camera. A handle that is
        // not a camera returns before setCamera, so a wrong handle leaves the current camera in
        // place.
        kyCamera* c = nullptr;
        if (camera && !(c = kyBridgeObject<kyCamera>(camera, exportName, "camera")))
            return;
        i->setCamera(c);
    });
}

kyBridgeHandle Intersector_getCamera(kyBridgeHandle intersector)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyIntersector* i = bridgeIntersector(intersector, exportName);
        // The pointer is borrowed from the intersector's own reference, so a host that wants to
        // keep the camera after it is replaced has to take a reference itself.
        kyCamera* camera = i ? i->getCamera().get() : nullptr;
        return camera ? kyBridgeHandleOf(camera) : nullptr;
    });
}

int Intersector_intersect(kyBridgeHandle intersector, kyBridgeHandle node, int query, float lodFactor,
                          int useRoiPosition, double x, double y, double z)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyIntersector* i = bridgeIntersector(intersector, exportName);
        // The node is looked up only once the intersector is valid, so a call with two bad handles
        // reports the intersector alone.
        kyNode* root = i ? kyBridgeObject<kyNode>(node, exportName, "node") : nullptr;
        if (!root)
            return 0;
        // query has to be the number of a kyIntersectQuery value, as it is cast without
        // conversion. The flag is reduced to 0 or 1, so a host's -1 counts as set.
        return i->intersect(root, static_cast<kyIntersectQuery>(query), lodFactor, useRoiPosition != 0 ? 1 : 0,
                            kyVec3_<double>(x, y, z))
                   ? 1
                   : 0;
    });
}

kyBridgeHandle Intersector_getResult(kyBridgeHandle intersector)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyIntersector* i = bridgeIntersector(intersector, exportName);
        // Two calls give two separate holders, even when no intersection ran between them.
        return i ? kyBridgeHandleOf(new IntersectorResultHolder(i->getResult())) : nullptr;
    });
}

unsigned int IntersectorResult_getSize(kyBridgeHandle results)
{
    return kyBridgeCall(__func__, 0u, [&, exportName = __func__] {
        // Result arrays are holders rather than scene objects, so they are resolved with
        // kyBridgeHolder and not with kyBridgeObject.
        IntersectorResultHolder* r = kyBridgeHolder<IntersectorResultHolder>(results, exportName, "intersector result");
        return r ? r->getSize() : 0u;
    });
}

int IntersectorResult_getData(kyBridgeHandle results, unsigned int index, int* flags, float* position,
                              float* corner0, float* corner1, float* corner2, float* normal,
                              unsigned long long* texCoord, float* matrix)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        IntersectorResultHolder* r = kyBridgeHolder<IntersectorResultHolder>(results, exportName, "intersector result");
        // With three results, indices 0 to 2 are accepted and 3 answers 0. The index is unsigned,
        // so a host's -1 arrives as 4294967295 and falls under the same test.
        if (!r || index >= r->getSize())
            return 0;
        // The reference points into the holder, which the host must keep alive during the call;
        // the values below are copied out, so they outlast it.
        const kyIntersectorResult& hit = r->get(index);
        if (flags)
            *flags = static_cast<int>(hit.m_flags);
        putVector(position, hit.m_position, 3);
        putVector(corner0, hit.m_corner[0], 3);
        putVector(corner1, hit.m_corner[1], 3);
        putVector(corner2, hit.m_corner[2], 3);
        putVector(normal, hit.m_normal, 3);
        if (texCoord) {
            // The two floats are laid side by side and copied as bytes, which avoids reading
            // floats through an integer type. The first coordinate lies at the lower address: on a
            // little-endian machine (0.5, 0.25) gives 0x3E8000003F000000.
            const float pair[2] = {hit.m_texCoord[0], hit.m_texCoord[1]};
            std::memcpy(texCoord, pair, sizeof pair);
        }
        // Sixteen consecutive elements in the matrix's own index order; nothing is transposed.
        putVector(matrix, hit.m_matrix, 16);
        return 1;
    });
}
