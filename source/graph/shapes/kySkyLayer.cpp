/*
 * Draws a horizontal, textured disc that stays centred over the camera, fades out toward its rim
 * and drifts with time. Setting an image builds the render state; each render traversal then works
 * out the disc's height and size relative to the eye, moves the bounding sphere along and emits
 * one triangle fan, its texture shifted according to frame time. Without a state the traversal
 * still updates the boundary but draws nothing. Writing, reading and the size calculation share
 * one record layout and have to change together.
 */
#include "kySkyLayer.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kyRenderAction.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kySkyFrame.h"

#include <cmath>

KY_DEFINE_TYPE(kySkyLayer, kyBaseGeometry);

namespace {

constexpr unsigned int kSkyLayerFan = 0x0006;
constexpr float kSkyLayerRadius = 1e10f;
constexpr kyPolygonModeType kSkyLayerFill = 0;
constexpr kyPolygonModeType kSkyLayerCulled = 3;

} // namespace

// Tile sizes start at 0 although they are divisors later; this does no harm to drawing as long as
// there is no state, and setLayerImage supplies both together.
kySkyLayer::kySkyLayer(const kyString& name)
    : kyBaseGeometry(name), m_horizonAngle(0.5f), m_standardHeight(10000.0f), m_groundPoint(0.0f, 0.0f, 0.0f),
      m_visibleFromAbove(0), m_fixedHeight(0), m_northSpeed(0.0f), m_eastSpeed(0.0f), m_layerHeight(0.0f),
      m_tileSizeU(0.0f), m_tileSizeV(0.0f)
{
    setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    // The disc travels with the camera, so the node gets a huge sphere instead of one fitted to
    // its geometry. Only the centre is moved later, by preTraverseAction.
    setBoundaryRadius(kSkyLayerRadius);
    unResetBoundary();
    setForceRecursiveIncludeBoundary(true);
    enableNodeDataUpdate(false);
}

kySkyLayer::kySkyLayer(const kySkyLayer& other)
    : kyBaseGeometry(other), m_horizonAngle(other.m_horizonAngle), m_standardHeight(other.m_standardHeight),
      m_groundPoint(other.m_groundPoint), m_visibleFromAbove(other.m_visibleFromAbove),
      m_fixedHeight(other.m_fixedHeight), m_northSpeed(other.m_northSpeed), m_eastSpeed(other.m_eastSpeed),
      m_orientation(other.m_orientation), m_layerHeight(other.m_layerHeight), m_tileSizeU(other.m_tileSizeU),
      m_tileSizeV(other.m_tileSizeV)
{
    // When the state is shared rather than cloned, setVisibleFromAbove on one layer changes the
    // back faces of the other too, while each keeps its own flag.
    if (other.m_state.valid())
        m_state = other.m_state->useDeepCopy() ? static_cast<kyState*>(other.m_state->clone()) : other.m_state.get();
}

kySkyLayer::~kySkyLayer() = default;

kyReference* kySkyLayer::clone() const
{
    return new kySkyLayer(*this);
}

void kySkyLayer::setOrientation(float heading, float pitch, float roll)
{
    kyGetRotationMatrix(m_orientation, heading, pitch, roll);
}

// Sizes, height and speeds are stored even for a null image, which only removes the state and so
// hides the layer. With an image, both tile sizes must be non-zero.
void kySkyLayer::setLayerImage(kyImage* image, float tileSizeU, float tileSizeV, float layerHeight, float northSpeed,
                               float eastSpeed)
{
    m_tileSizeU = tileSizeU;
    m_tileSizeV = tileSizeV;
    m_layerHeight = layerHeight;
    m_northSpeed = northSpeed;
    m_eastSpeed = eastSpeed;
    if (!image) {
        m_state = nullptr;
        return;
    }
    kyRefPointer<kyImage> held(image);
    // A new state is built and put in place at the end, so a copy that shares the old one keeps
    // its image.
    kyRefPointer<kyState> state = new kyState();
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    kyTexture* texture = new kyTexture();
    texture->setImage(image);
    texture->useMipMaps(true);
    texture->setWrapS(0x2901);
    texture->setWrapT(0x2901);
    texture->setMagFilter(0x2601);
    texture->setMinFilter(0x2703);
    state->setTexture(texture, 0);
    if (image->hasSignificantAlpha(true)) {
        state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
        state->setBlendFunction(0x0302, 0x0303);
    }
    state->setFrontPolygonMode(kSkyLayerFill);
    // The back is the side seen from above, because the fan is wound to face downward. The flag is
    // read here so that a call to setVisibleFromAbove made before the image was set still counts.
    state->setBackPolygonMode(m_visibleFromAbove ? kSkyLayerFill : kSkyLayerCulled);
    state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
    // Comes after the setMode calls so that texture, polygon mode and any blending already count
    // as enabled.
    state->disableAllNonEnabledModes();
    m_state = state;
}

void kySkyLayer::setVisibleFromAbove(const unsigned char& on)
{
    m_visibleFromAbove = on;
    if (m_state.valid())
        m_state->setBackPolygonMode(on ? kSkyLayerFill : kSkyLayerCulled);
}

// Shift of the pattern in tiles, reduced to its fraction because a whole tile of shift looks like
// none on a repeating texture. An east speed of 10, a tile of 4000 and t = 1000 give 2.5, so du is
// 0.5. The sign follows the speed. The sum is done in double, as a float would lose the fraction
// at large times.
void kySkyLayer::getTextureOffset(double t, float& du, float& dv) const
{
    du = static_cast<float>(std::fmod(static_cast<double>(m_eastSpeed) * t / static_cast<double>(m_tileSizeU), 1.0));
    dv = static_cast<float>(std::fmod(static_cast<double>(m_northSpeed) * t / static_cast<double>(m_tileSizeV), 1.0));
}

void kySkyLayer::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    const kyVec3 eye = kySkyFrame::cameraPosition(context);
    // With fixed height the eye counts as 100 above the ground wherever the camera is, so a layer
    // at 5000 is drawn 4900 above it.
    const float h = m_fixedHeight ? 100.0f : kySkyFrame::cameraHeight(m_orientation, m_groundPoint, eye);
    // Diameter of the disc, the same formula as the sky box's full width: about 1145887 for a
    // height of 10000 and 0.5 degrees.
    const float S = m_standardHeight / std::tan(m_horizonAngle * static_cast<float>(M_PI) / 180.0f);
    const float y = m_layerHeight - h;
    const bool clamp = kySkyFrame::begin(context, eye, m_orientation);

    // The disc's centre in the node's own frame.
    kyMatrix4 translation;
    kyGetTranslationMatrix(translation, eye);
    // Read from right to left: turn by the orientation, move to the eye, then apply the scene
    // transform. The inverse of the current transform on the next line takes the result back into
    // the node's frame, where the boundary is kept.
    const kyMatrix4 m = context->getSceneTransform() * translation * m_orientation;
    const kyMatrix4 local = kyTransform::getCurrentInvertedTransform(context) * m;
    setBoundaryCenter(local * kyVec3(0.0f, y, 0.0f));

    if (m_state.valid()) {
        m_state->activate(context);
        float du = 0.0f;
        float dv = 0.0f;
        getTextureOffset(context->getFrameTime(), du, dv);
        // Number of tiles across the diameter; a tile of 4000 on the default disc gives about 286.
        // The rim uses half of it, as its points lie one radius from the centre.
        const float su = S / m_tileSizeU;
        const float sv = S / m_tileSizeV;
        kyGraphicsAbstractionLayer::imp_kyBegin(kSkyLayerFan);
        kyGraphicsAbstractionLayer::imp_kyColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        kyGraphicsAbstractionLayer::imp_kyTexCoord2f(du, -dv);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(0.0f, y, 0.0f);
        // Applies to the rim vertices that follow. Alpha falls from 1 at the centre to 0 here, so
        // with blending on the disc has no visible edge.
        kyGraphicsAbstractionLayer::imp_kyColor4f(1.0f, 1.0f, 1.0f, 0.0f);
        // Gives 63 rim points, from 0 to 6.2 radians. The vertex after the loop repeats angle 0
        // exactly and closes the last, narrower wedge.
        for (float angle = 0.0f; angle < 6.2831855f; angle += 0.1f) {
            const float c = std::cos(angle);
            const float s = std::sin(angle);
            kyGraphicsAbstractionLayer::imp_kyTexCoord2f(su * c * 0.5f + du, sv * s * 0.5f - dv);
            kyGraphicsAbstractionLayer::imp_kyVertex3f(0.5f * S * c, y, 0.5f * S * s);
        }
        kyGraphicsAbstractionLayer::imp_kyTexCoord2f(su * 0.5f + du, -dv);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(0.5f * S, y, 0.0f);
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }
    kySkyFrame::end(context, clamp);
}

kyActionStage kySkyLayer::useActionStage(kyTraverseAction* /*action*/, kyContext* /*context*/)
{
    return KY_ACTION_STAGE_SKY_LAYER;
}

// The seven floats go out in the order of the list, which differs from the order of the
// constructor's initialisers; read uses the same list.
void kySkyLayer::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kySkyFrame::putOrientation(adapter, m_orientation);
    kyGraphStream::put(adapter, m_groundPoint.x);
    kyGraphStream::put(adapter, m_groundPoint.y);
    kyGraphStream::put(adapter, m_groundPoint.z);
    for (const float value :
         {m_standardHeight, m_horizonAngle, m_layerHeight, m_tileSizeU, m_tileSizeV, m_northSpeed, m_eastSpeed})
        kyGraphStream::put(adapter, value);
    kyGraphStream::put(adapter, m_fixedHeight);
    kyGraphStream::put(adapter, m_visibleFromAbove);
    kyObject::writeObject(m_state.get(), adapter, 0, kyString(), true);
}

void kySkyLayer::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kySkyFrame::takeOrientation(adapter, m_orientation);
    kyGraphStream::take(adapter, m_groundPoint.x);
    kyGraphStream::take(adapter, m_groundPoint.y);
    kyGraphStream::take(adapter, m_groundPoint.z);
    for (float* value :
         {&m_standardHeight, &m_horizonAngle, &m_layerHeight, &m_tileSizeU, &m_tileSizeV, &m_northSpeed, &m_eastSpeed})
        kyGraphStream::take(adapter, *value);
    kyGraphStream::take(adapter, m_fixedHeight);
    kyGraphStream::take(adapter, m_visibleFromAbove);
    // If the record ends here, the present state stays. An object of another type makes it null
    // instead, and the layer is then not drawn.
    if (adapter->length() == 0)
        return;
    kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
    m_state = dynamic_cast<kyState*>(object);
}

unsigned int kySkyLayer::getDataSize(kySerializeAdapter* adapter) const
{
    // 106 is the fixed part of write: orientation 64, ground point 12, seven floats 28 and two
    // flag bytes.
    return kyNode::getDataSize(adapter) + kyGraphStream::frameSize(m_state.get(), adapter) + 106u +
           kySkyFrame::legacySize(adapter);
}

namespace {
// Registers a prototype during static initialisation, so the constructor has to work without a
// graphics context.
const bool s_kySkyLayerFactoryRegistered = (kyObject::registerFactoryObject(new kySkyLayer), true);
}
