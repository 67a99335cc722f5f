/*
 * Draws a textured box of six faces around the camera and makes up the images of faces that have
 * none. An empty entry in the state array is the signal for this: the colour setters, a null image
 * or a read can leave one, and the next render traversal fills it before it draws. States and
 * mappings are parallel arrays indexed by kySkyBoxLocation, so the two entries of a face belong
 * together. Writing, reading and the size calculation describe one record and have to change
 * together.
 */
#include "kySkyBox.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kyRenderAction.h"
#include "kyTexture.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kySkyFrame.h"

#include <cmath>

KY_DEFINE_TYPE(kySkyBox, kyBaseGeometry);

namespace {

constexpr unsigned int kSkyBoxFan = 0x0006;
constexpr unsigned int kSkyBoxFaces = 6;

} // namespace

// Both arrays get their six entries here and are not resized later, so a face number must stay
// within 0 to 5. The states start out null, which leaves the images to the first draw, when
// colours and exponents set until then are taken into account.
kySkyBox::kySkyBox(const kyString& name)
    : kyBaseGeometry(name), m_groundPoint(0.0f, -1.0f, 0.0f), m_standardHeight(10000.0f), m_horizonAngle(0.5f),
      m_states(kSkyBoxFaces), m_mappings(kSkyBoxFaces), m_skyColor(0.0f, 0.0f, 0.3f, 1.0f),
      m_horizonColor(0.3f, 0.3f, 0.5f, 1.0f), m_groundColor(0.3f, 0.3f, 0.3f, 1.0f), m_skyExponent(0.08f),
      m_wallExponent(2.0f), m_fixedHeight(0)
{
    setForceRecursiveIncludeBoundary(true);
    enableNodeDataUpdate(false);
}

// Since the copies hold the same kyState objects, setImageSide on a face that already has a state
// changes the texture for each box sharing it. Releasing a state only drops a reference and leaves
// the object itself unchanged.
kySkyBox::kySkyBox(const kySkyBox& other)
    : kyBaseGeometry(other), m_orientation(other.m_orientation), m_groundPoint(other.m_groundPoint),
      m_standardHeight(other.m_standardHeight), m_horizonAngle(other.m_horizonAngle), m_states(other.m_states),
      m_mappings(other.m_mappings), m_skyColor(other.m_skyColor), m_horizonColor(other.m_horizonColor),
      m_groundColor(other.m_groundColor), m_skyExponent(other.m_skyExponent), m_wallExponent(other.m_wallExponent),
      m_fixedHeight(other.m_fixedHeight)
{
}

kySkyBox::~kySkyBox() = default;

kyReference* kySkyBox::clone() const
{
    return new kySkyBox(*this);
}

void kySkyBox::setOrientation(float heading, float pitch, float roll)
{
    kyGetRotationMatrix(m_orientation, heading, pitch, roll);
}

void kySkyBox::setSkyColor(const kyVec4& colour)
{
    m_skyColor = colour;
    // Emptying the face makes generateFaces paint a new gradient from the stored colour at the
    // next draw. An image set on this face by hand is dropped as well.
    m_states[KY_SKYBOX_SKY] = nullptr;
}

void kySkyBox::setGroundColor(const kyVec4& colour)
{
    m_groundColor = colour;
    m_states[KY_SKYBOX_GROUND] = nullptr;
}

// Creating a state here also keeps generateFaces away from the face, because it looks only for
// missing states. Use findState to look without that effect.
kyState* kySkyBox::getState(kySkyBoxLocation face)
{
    kyRefPointer<kyState>& state = m_states[face];
    if (!state.valid())
        state = new kyState();
    return state.get();
}

kyState* kySkyBox::findState(kySkyBoxLocation face)
{
    return m_states[face].get();
}

const kyQuadTexMapping& kySkyBox::getMapping(kySkyBoxLocation face)
{
    return m_mappings[face];
}

// With a null image the mapping argument is ignored and the old mapping stays until generateFaces
// fills the face with a default one. With an image, an existing state is reused, so its other
// settings survive.
void kySkyBox::setImageSide(kySkyBoxLocation face, kyImage* image, const kyQuadTexMapping& mapping)
{
    if (!image) {
        m_states[face] = nullptr;
        return;
    }
    // Keeps the image alive to the end of the call, also when the caller passes a bare pointer and
    // holds no reference, as generateFaces does for sky and ground.
    kyRefPointer<kyImage> held(image);
    kyState* state = getState(face);
    m_mappings[face] = mapping;
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    kyTexture* texture = new kyTexture();
    texture->setImage(image);
    texture->useMipMaps(true);
    // Clamping to the edge stops the linear filter from mixing in texels of the opposite border,
    // which would show as seams where faces meet.
    texture->setWrapS(0x812F);
    texture->setWrapT(0x812F);
    texture->setMagFilter(0x2601);
    texture->setMinFilter(0x2703);
    state->setTexture(texture, 0);
    if (image->hasContiniousAlpha(true, 0.05f)) {
        state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
        state->setBlendFunction(0x0302, 0x0303);
    }
}

// Tests each face on its own, so images set by hand stay and later draws cost little more than the
// six checks.
void kySkyBox::generateFaces()
{
    if (!m_states[KY_SKYBOX_SKY].valid()) {
        kyImage* sky = kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("kySkyBox sky"));
        sky->setSize(512, 512, 1);
        sky->createArray(true);
        for (unsigned int y = 0; y < 512; ++y) {
            for (unsigned int x = 0; x < 512; ++x) {
                const float dx = 255.5f - static_cast<float>(x);
                const float dy = 255.5f - static_cast<float>(y);
                // Distance from the image centre, scaled so that 1 is reached at the border. Each
                // border texel has an offset of 255.5 in x or y, so the limit gives it exactly 1
                // and thus the pure horizon colour, the same colour the wall gradient ends in.
                const float d = std::min(std::sqrt(dx * dx + dy * dy) / 255.5f, 1.0f);
                // A small exponent pulls the horizon colour far inward. With 0.08, the texels next
                // to the centre (d about 0.0028) already give e of about 0.62, and d = 0.5 gives
                // about 0.95.
                const float e = std::pow(d, m_skyExponent);
                const kyVec4 c = m_horizonColor * e + m_skyColor * (1.0f - e);
                sky->setPixel(x, y, kyRGBA(c.x, c.y, c.z, c.w));
            }
        }
        setImageSide(KY_SKYBOX_SKY, sky, kyQuadTexMapping());
    }
    bool wallMissing = false;
    for (unsigned int face = KY_SKYBOX_POS_X; face <= KY_SKYBOX_NEG_Z; ++face)
        wallMissing = wallMissing || !m_states[face].valid();
    if (wallMissing) {
        // Held by a reference pointer because the same image goes to several setImageSide calls.
        kyRefPointer<kyImage> wall = kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("kySkyBox wall"));
        wall->setSize(1, 64, 1);
        wall->createArray(true);
        for (unsigned int i = 0; i < 64; ++i) {
            // Runs from 0 at row 0, the ground colour, to 1 at row 63, the horizon colour. With
            // exponent 2, row 32 gives (32/63)^2, about 0.26, so the ground colour dominates the
            // first half.
            const float f = std::pow(static_cast<float>(i) / 63.0f, m_wallExponent);
            const kyVec4 c = m_horizonColor * f + m_groundColor * (1.0f - f);
            wall->setPixel(0, i, kyRGBA(c.x, c.y, c.z, c.w));
        }
        for (unsigned int face = KY_SKYBOX_POS_X; face <= KY_SKYBOX_NEG_Z; ++face) {
            if (!m_states[face].valid())
                setImageSide(static_cast<kySkyBoxLocation>(face), wall.get(), kyQuadTexMapping());
        }
    }
    if (!m_states[KY_SKYBOX_GROUND].valid()) {
        kyImage* ground = kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("kySkyBox ground"));
        ground->setSize(1, 1, 1);
        ground->createArray(true);
        ground->setPixel(0, 0, kyRGBA(m_groundColor.x, m_groundColor.y, m_groundColor.z, m_groundColor.w));
        setImageSide(KY_SKYBOX_GROUND, ground, kyQuadTexMapping());
    }
}

void kySkyBox::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    // Has to come before the drawing loop, which skips a face without a state.
    generateFaces();
    const kyVec3 eye = kySkyFrame::cameraPosition(context);
    const float H = m_standardHeight;
    // h is how far the box's bottom lies below the eye. Half the height puts the eye in the
    // middle; otherwise it is the camera's height relative to the ground point.
    const float h = m_fixedHeight ? H / 2.0f : kySkyFrame::cameraHeight(m_orientation, m_groundPoint, eye);
    // Half the box's width. A height of 10000 and an angle of 0.5 degrees give about 1145887 / 2 =
    // 572943. The angle must not be 0, as the tangent is the divisor.
    const float a = H / std::tan(m_horizonAngle * static_cast<float>(M_PI) / 180.0f) / 2.0f;
    // The result has to reach kySkyFrame::end below, so no return may be added between the two
    // calls.
    const bool clamp = kySkyFrame::begin(context, eye, m_orientation);

    // Heights relative to the eye, which is the origin here. With H = 10000 and h = 200 the bottom
    // is at -200, the top at 9800 and the wall centres at 4800.
    const float top = H - h;
    const float mid = H / 2.0f - h;
    struct Face
    {
        unsigned int index;
        kyVec3 centre;
        kyVec3 corners[4];
    };
    // The index is the kySkyBoxLocation value. Corners run counterclockwise as seen from inside
    // the box, walls starting with their two bottom corners, and pair up with the mapping's
    // m_corner entries by position.
    const Face faces[kSkyBoxFaces] = {
        {4, kyVec3(0, -h, 0), {kyVec3(-a, -h, a), kyVec3(a, -h, a), kyVec3(a, -h, -a), kyVec3(-a, -h, -a)}},
        {5, kyVec3(0, top, 0), {kyVec3(a, top, a), kyVec3(-a, top, a), kyVec3(-a, top, -a), kyVec3(a, top, -a)}},
        {3, kyVec3(0, mid, -a), {kyVec3(-a, -h, -a), kyVec3(a, -h, -a), kyVec3(a, top, -a), kyVec3(-a, top, -a)}},
        {0, kyVec3(a, mid, 0), {kyVec3(a, -h, -a), kyVec3(a, -h, a), kyVec3(a, top, a), kyVec3(a, top, -a)}},
        {2, kyVec3(0, mid, a), {kyVec3(a, -h, a), kyVec3(-a, -h, a), kyVec3(-a, top, a), kyVec3(a, top, a)}},
        {1, kyVec3(-a, mid, 0), {kyVec3(-a, -h, a), kyVec3(-a, -h, -a), kyVec3(-a, top, -a), kyVec3(-a, top, a)}},
    };
    for (const Face& face : faces) {
        kyState* state = m_states[face.index].get();
        if (!state)
            continue;
        state->activate(context);
        const kyQuadTexMapping& mapping = m_mappings[face.index];
        const kyVec2 centre = mapping.center();
        kyGraphicsAbstractionLayer::imp_kyBegin(kSkyBoxFan);
        kyGraphicsAbstractionLayer::imp_kyTexCoord2f(centre.x, centre.y);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(face.centre.x, face.centre.y, face.centre.z);
        // Five steps for four corners: the last wraps round to corner 0 and closes the fan, making
        // four triangles about the centre.
        for (unsigned int corner = 0; corner <= 4; ++corner) {
            const kyVec2& t = mapping.m_corner[corner % 4];
            const kyVec3& v = face.corners[corner % 4];
            kyGraphicsAbstractionLayer::imp_kyTexCoord2f(t.x, t.y);
            kyGraphicsAbstractionLayer::imp_kyVertex3f(v.x, v.y, v.z);
        }
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }
    kySkyFrame::end(context, clamp);
}

kyActionStage kySkyBox::useActionStage(kyTraverseAction* /*action*/, kyContext* /*context*/)
{
    return KY_ACTION_STAGE_SKY_BOX;
}

// The order of the calls is the stored format, and read has to follow it exactly. A box that has
// been drawn stores its generated states too, so after reading they count as set and are not
// painted anew.
void kySkyBox::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kySkyFrame::putOrientation(adapter, m_orientation);
    kyGraphStream::put(adapter, m_groundPoint.x);
    kyGraphStream::put(adapter, m_groundPoint.y);
    kyGraphStream::put(adapter, m_groundPoint.z);
    kyGraphStream::put(adapter, m_standardHeight);
    kyGraphStream::put(adapter, m_horizonAngle);
    for (const kyVec4* c : {&m_skyColor, &m_horizonColor, &m_groundColor}) {
        kyGraphStream::put(adapter, c->x);
        kyGraphStream::put(adapter, c->y);
        kyGraphStream::put(adapter, c->z);
        kyGraphStream::put(adapter, c->w);
    }
    kyGraphStream::put(adapter, m_skyExponent);
    kyGraphStream::put(adapter, m_wallExponent);
    kyGraphStream::put(adapter, m_fixedHeight);
    for (unsigned int face = 0; face < kSkyBoxFaces; ++face)
        m_mappings[face].write(adapter);
    for (unsigned int face = 0; face < kSkyBoxFaces; ++face)
        kyObject::writeObject(m_states[face].get(), adapter, 0, kyString(), true);
}

void kySkyBox::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    // Such a record ends after the node part, so the box's own members keep their present values.
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kySkyFrame::takeOrientation(adapter, m_orientation);
    kyGraphStream::take(adapter, m_groundPoint.x);
    kyGraphStream::take(adapter, m_groundPoint.y);
    kyGraphStream::take(adapter, m_groundPoint.z);
    kyGraphStream::take(adapter, m_standardHeight);
    kyGraphStream::take(adapter, m_horizonAngle);
    for (kyVec4* c : {&m_skyColor, &m_horizonColor, &m_groundColor}) {
        kyGraphStream::take(adapter, c->x);
        kyGraphStream::take(adapter, c->y);
        kyGraphStream::take(adapter, c->z);
        kyGraphStream::take(adapter, c->w);
    }
    kyGraphStream::take(adapter, m_skyExponent);
    kyGraphStream::take(adapter, m_wallExponent);
    kyGraphStream::take(adapter, m_fixedHeight);
    for (unsigned int face = 0; face < kSkyBoxFaces; ++face)
        m_mappings[face].read(adapter);
    for (unsigned int face = 0; face < kSkyBoxFaces; ++face) {
        // A record may end early; the remaining faces then keep the states they had.
        if (adapter->length() == 0)
            break;
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        // Only a state can draw a face; anything else leaves the face empty.
        m_states[face] = dynamic_cast<kyState*>(object);
    }
}

unsigned int kySkyBox::getDataSize(kySerializeAdapter* adapter) const
{
    // 333 is the fixed part of write: orientation 64, ground point 12, height and angle 8, colours
    // 48, exponents 8 and the flag 1 make 141, and six mappings of four corners (32 bytes each)
    // add 192. A new field has to be added here too.
    unsigned int size = kyNode::getDataSize(adapter) + 333u + kySkyFrame::legacySize(adapter);
    for (unsigned int face = 0; face < kSkyBoxFaces; ++face)
        size += kyGraphStream::frameSize(m_states.get(face).get(), adapter);
    return size;
}

namespace {
// The comma expression turns the registration into an initialiser, so it runs during static
// initialisation. The constructor therefore must not need a graphics context.
const bool s_kySkyBoxFactoryRegistered = (kyObject::registerFactoryObject(new kySkyBox), true);
}
