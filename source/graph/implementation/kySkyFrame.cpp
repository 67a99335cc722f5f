/*
 * Centres the sky's drawing frame on the camera and streams its orientation. A draw takes the eye
 * from cameraPosition, gives it to begin, and later hands begin's result to end, which undoes the
 * matrix push and the optional enable. putOrientation and takeOrientation handle the same fields
 * in the same order, and one version test decides the extra ones for them and for legacySize.
 */
#include "kySkyFrame.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyState.h"

#include "implementation/kyGraphStream.h"

namespace {

constexpr unsigned int kSkyFrameDepthClamp = 0x864F;
constexpr unsigned int kSkyFrameLegacyVersion = 13;

bool skyFrameLegacy(kySerializeAdapter* adapter)
{
    // A null adapter counts as the current layout, so legacySize then gives 0.
    return adapter && adapter->getAdapterVersion() < kSkyFrameLegacyVersion;
}

} // namespace

namespace kySkyFrame {

kyVec3 cameraPosition(kyContext* context)
{
    const kyMatrix4& v = context->getInverseSceneTransform();
    kyVec3 eye(v[12], v[13], v[14]);
    // A w of 0 leaves the position undivided; (4, 6, 8) with w 2 becomes (2, 3, 4).
    if (v[15] != 1.0f && v[15] != 0.0f)
        eye *= 1.0f / v[15];
    return eye;
}

float cameraHeight(const kyMatrix4& orientation, const kyVec3& groundPoint, const kyVec3& eye)
{
    kyMatrix4 inverse;
    if (!orientation.inverse(inverse))
        inverse.makeIdentity();
    // With an identity orientation, eye y 10 and ground y 0, p.y is -10 and the height 10; an eye
    // below the ground gives a negative height.
    const kyVec3 p = inverse * (groundPoint - eye);
    return -p.y;
}

bool begin(kyContext* context, const kyVec3& eye, const kyMatrix4& orientation)
{
    kyMatrix4 translation;
    kyGetTranslationMatrix(translation, eye);
    // Applied right to left: a vertex is oriented, then moved to the eye, so the view's own
    // translation cancels out.
    const kyMatrix4 m = context->getSceneTransform() * translation * orientation;
    kyGraphicsAbstractionLayer::imp_kyPushMatrix();
    kyLoadMatrix(m);
    const bool clamp = !context->getInfiniteFarPlane() && kyGraphicsEngine::s_depth_clamp;
    if (clamp)
        kyGraphicsAbstractionLayer::imp_kyEnable(kSkyFrameDepthClamp);
    return clamp;
}

void end(kyContext* context, bool clamped)
{
    kyGraphicsAbstractionLayer::imp_kyPopMatrix();
    if (clamped)
        kyGraphicsAbstractionLayer::imp_kyDisable(kSkyFrameDepthClamp);
    kyState::invalidateActiveState(context);
}

void putOrientation(kySerializeAdapter* adapter, const kyMatrix4& orientation)
{
    for (unsigned int i = 0; i < 16; ++i)
        kyGraphStream::put(adapter, orientation[i]);
    if (skyFrameLegacy(adapter)) {
        kyGraphStream::put(adapter, static_cast<unsigned char>(1));
        kyGraphStream::put(adapter, static_cast<unsigned int>(orientation.determinant() >= 0.0f ? 0x901 : 0x900));
    }
}

void takeOrientation(kySerializeAdapter* adapter, kyMatrix4& orientation)
{
    // Shorter input leaves the caller's orientation unchanged.
    if (adapter->length() >= 64) {
        for (unsigned int i = 0; i < 16; ++i)
            kyGraphStream::take(adapter, orientation[i]);
    }
    // Read only to move past them, so that the next field starts at the right byte.
    if (skyFrameLegacy(adapter)) {
        unsigned char flag = 0;
        unsigned int frontFace = 0;
        kyGraphStream::take(adapter, flag);
        kyGraphStream::take(adapter, frontFace);
    }
}

unsigned int legacySize(kySerializeAdapter* adapter)
{
    return skyFrameLegacy(adapter) ? 5u : 0u;
}

} // namespace kySkyFrame
