/*
 * Draws a rectangle in device coordinates with both GL matrices set to identity, and optionally
 * answers intersector queries against the same rectangle. preTraverseAction is the entry point and
 * sends the traversal to draw or intersect. Both take their corners from getDeviceRectangle, so
 * what is shown and what is hit agree for a given viewport size. The stored corners are read as
 * device units or as pixels depending on m_usePixelPosition. write, read and getDataSize share one
 * field order and one fixed length, so a change to one must be made in all three.
 */
#include "kyViewPlane.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyIntersectorResult.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyRenderConstants.h"

KY_DEFINE_TYPE(kyViewPlane, kyBaseGeometry);

namespace {

using kyViewPlaneGAL = kyGraphicsAbstractionLayer;

constexpr unsigned int kViewPlaneTriangles = 0x0004;
constexpr kyIntersectMaskValue kViewPlaneIntersectMask = 0x100;
/// The record's own bytes after the node's.
constexpr unsigned int kViewPlaneRecordSize = 58;

void viewPlaneCorner(float x, float y, float z, float s, float t)
{
    // The texture coordinate goes first because GL attaches the current one to a vertex at the
    // moment the vertex is issued.
    kyViewPlaneGAL::imp_kyTexCoord2f(s, t);
    kyViewPlaneGAL::imp_kyVertex3f(x, y, z);
}

} // namespace

kyViewPlane::kyViewPlane(const float& distance, const kyVec4& colour, const kyString& name)
    : kyBaseGeometry(name), m_useIntersection(0), m_colour(colour), m_distance(distance), m_lowerLeft(-1.0f, -1.0f),
      m_upperRight(1.0f, 1.0f), m_lowerLeftTexCoord(0.0f, 0.0f), m_upperRightTexCoord(1.0f, 1.0f),
      m_alignment(KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM), m_usePixelPosition(0)
{
    setIntersectMask(kViewPlaneIntersectMask);
    setForceRecursiveIncludeBoundary(true);
}

kyReference* kyViewPlane::clone() const
{
    return new kyViewPlane(*this);
}

// The adjustment assumes device units: corners at x -0.5 and 0.5 give texture 0.25 and 0.75. Pixel
// corners would give values far outside 0..1 (200 becomes 100.5), so for those leave adjustTexture
// at 0 and use setTexCoordinates.
void kyViewPlane::setCoordinates(const kyVec2_<float>& lowerLeft, const kyVec2_<float>& upperRight,
                                 unsigned char adjustTexture)
{
    m_lowerLeft = lowerLeft;
    m_upperRight = upperRight;
    if (adjustTexture) {
        m_lowerLeftTexCoord = kyVec2_<float>((lowerLeft.x + 1.0f) * 0.5f, (lowerLeft.y + 1.0f) * 0.5f);
        m_upperRightTexCoord = kyVec2_<float>((upperRight.x + 1.0f) * 0.5f, (upperRight.y + 1.0f) * 0.5f);
    }
}

void kyViewPlane::setTexCoordinates(const kyVec2_<float>& lowerLeft, const kyVec2_<float>& upperRight)
{
    m_lowerLeftTexCoord = lowerLeft;
    m_upperRightTexCoord = upperRight;
}

// On false the rectangle is left unwritten, so callers must test the result before using it.
bool kyViewPlane::getDeviceRectangle(unsigned int width, unsigned int height, kyVec4_<float>& rectangle) const
{
    if (!m_usePixelPosition) {
        rectangle = kyVec4_<float>(m_lowerLeft.x, m_lowerLeft.y, m_upperRight.x, m_upperRight.y);
        return true;
    }
    // Pixels divide by the viewport: a zero dimension has no placement.
    if (width == 0 || height == 0)
        return false;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float spanX = m_upperRight.x - m_lowerLeft.x;
    const float spanY = m_upperRight.y - m_lowerLeft.y;
    // A pixel is 2 / w device units wide, and these are the lower-left corners that put the span
    // against each side or on the centre line. For a span of 200 in a viewport of 800, left is -1,
    // right is 0.5 and centreX is -0.25.
    const float left = -1.0f, right = 1.0f - 2.0f * spanX / w, centreX = -spanX / w;
    const float bottom = -1.0f, top = 1.0f - 2.0f * spanY / h, centreY = -spanY / h;
    // Starting at left and bottom lets each case change only the axis that differs.
    // KY_VIEW_PLANE_ALIGN_LEFT_BOTTOM needs no case, and an unknown number taken from a record
    // lands there too.
    float a = left, b = bottom;
    switch (m_alignment) {
    case KY_VIEW_PLANE_ALIGN_LEFT_TOP: b = top; break;
    case KY_VIEW_PLANE_ALIGN_RIGHT_TOP: a = right; b = top; break;
    case KY_VIEW_PLANE_ALIGN_RIGHT_BOTTOM: a = right; break;
    case KY_VIEW_PLANE_ALIGN_CENTER_TOP: a = centreX; b = top; break;
    case KY_VIEW_PLANE_ALIGN_CENTER_BOTTOM: a = centreX; break;
    case KY_VIEW_PLANE_ALIGN_LEFT_CENTER: b = centreY; break;
    case KY_VIEW_PLANE_ALIGN_RIGHT_CENTER: a = right; b = centreY; break;
    default: break;
    }
    // The lower-left corner acts as an offset from the anchor. With w = 800, right alignment and x
    // from -10 to 190, the result is -0.025 + 0.5 = 0.475 to 0.475 + 0.5 = 0.975, a margin of 10
    // pixels; a positive lower-left x would push the plane past the right edge.
    rectangle = kyVec4_<float>(2.0f * m_lowerLeft.x / w + a, 2.0f * m_lowerLeft.y / h + b,
                               2.0f * m_upperRight.x / w + a, 2.0f * m_upperRight.y / h + b);
    return true;
}

void kyViewPlane::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context)
        return;
    if (action->isRenderTraverser())
        draw(context);
    else if (action->isIntersectorTraverser() && m_useIntersection)
        intersect(action, context);
}

void kyViewPlane::draw(kyContext* context)
{
    kyVec4_<float> r;
    if (!getDeviceRectangle(context->getViewportWidth(), context->getViewportHeight(), r))
        return;
    // Both matrices are saved and replaced by identity, so the vertices below are already device
    // coordinates and neither camera nor parent transforms move them.
    kyViewPlaneGAL::imp_kyMatrixMode(KY_GL_MODELVIEW);
    kyViewPlaneGAL::imp_kyPushMatrix();
    kyViewPlaneGAL::imp_kyLoadIdentity();
    kyViewPlaneGAL::imp_kyMatrixMode(KY_GL_PROJECTION);
    kyViewPlaneGAL::imp_kyPushMatrix();
    kyViewPlaneGAL::imp_kyLoadIdentity();

    // Context transparency scales only the alpha: a colour alpha of 0.8 at a factor of 0.5 is
    // drawn with 0.4.
    if (context->getStateTransparent())
        kyViewPlaneGAL::imp_kyColor4f(m_colour.x, m_colour.y, m_colour.z, m_colour.w * context->getStateTransparency());
    else
        kyViewPlaneGAL::imp_kyColor4fv(&m_colour.x);

    // Under identity matrices the distance is the device depth itself: -1 lies on the near plane,
    // 1 on the far plane, and anything beyond is clipped.
    const float z = m_distance;
    const float s0 = m_lowerLeftTexCoord.x, t0 = m_lowerLeftTexCoord.y;
    const float s1 = m_upperRightTexCoord.x, t1 = m_upperRightTexCoord.y;
    kyViewPlaneGAL::imp_kyBegin(kViewPlaneTriangles);
    // Two triangles share the diagonal from lower left to upper right, both counter-clockwise.
    // Swapping the corners along one axis would reverse the winding, which matters once faces are
    // culled.
    viewPlaneCorner(r.x, r.y, z, s0, t0);
    viewPlaneCorner(r.z, r.y, z, s1, t0);
    viewPlaneCorner(r.z, r.w, z, s1, t1);
    viewPlaneCorner(r.x, r.y, z, s0, t0);
    viewPlaneCorner(r.z, r.w, z, s1, t1);
    viewPlaneCorner(r.x, r.w, z, s0, t1);
    kyViewPlaneGAL::imp_kyEnd();

    // Each stack is popped under its own mode, and modelview comes last so that it is the current
    // mode again on return.
    kyViewPlaneGAL::imp_kyMatrixMode(KY_GL_PROJECTION);
    kyViewPlaneGAL::imp_kyPopMatrix();
    kyViewPlaneGAL::imp_kyMatrixMode(KY_GL_MODELVIEW);
    kyViewPlaneGAL::imp_kyPopMatrix();
}

void kyViewPlane::intersect(kyTraverseAction* action, kyContext* context)
{
    auto* query = dynamic_cast<kyIntersectorAction*>(action);
    kyIntersector* intersector = query ? query->getIntersector() : nullptr;
    if (!intersector || !intersector->getHasProjectionTransform())
        return;
    // A non-null intersector implies a non-null query, so query needs no test of its own. Only the
    // start point is projected; the ray's direction plays no part.
    const kyVec3_<float> p = (context->getProjection() * context->getModelView()) * query->getStartPos();
    kyVec4_<float> r;
    if (!getDeviceRectangle(context->getViewportWidth(), context->getViewportHeight(), r))
        return;
    if (p.x < r.x || p.y < r.y || p.x > r.z || p.y > r.w)
        return;
    // The intersection depth is the negated distance (drawing uses +distance).
    kyIntersectorResult result;
    // Only the projection is undone, so the position is in eye coordinates.
    result.m_position = context->getInverseProjection() * kyVec3_<float>(p.x, p.y, -m_distance);
    result.m_flags = 0;
    // The flags tell the receiver which parts are filled in. A query asking for neither part still
    // gets a result with the position.
    const kyIntersectQuery type = intersector->getQueryType();
    if (type & KY_INTERSECT_NODE) {
        result.setNode(this);
        result.m_flags |= KY_INTERSECT_NODE;
    }
    if (type & KY_INTERSECT_NODE_PATH) {
        result.setNodePath(query->getHistory());
        result.m_flags |= KY_INTERSECT_NODE_PATH;
    }
    intersector->addResult(result);
}

void kyViewPlane::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kyGraphStream::put(adapter, m_distance);
    kyGraphStream::put(adapter, m_colour);
    kyGraphStream::put(adapter, m_lowerLeft);
    kyGraphStream::put(adapter, m_upperRight);
    kyGraphStream::put(adapter, m_lowerLeftTexCoord);
    kyGraphStream::put(adapter, m_upperRightTexCoord);
    kyGraphStream::put(adapter, static_cast<unsigned int>(m_alignment));
    kyGraphStream::put(adapter, m_usePixelPosition);
    kyGraphStream::put(adapter, m_useIntersection);
}

void kyViewPlane::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // Fields in order up to the first that the record no longer holds
    // whole: the bytes of a cut value are not taken for the flags after it.
    unsigned int alignment = m_alignment;
    // The chain stops at the first failed take, so a record ending inside the colour changes the
    // distance and leaves the later members as they were. The alignment goes through a local
    // because the stream holds a plain 32-bit number.
    const bool whole = kyGraphStream::take(adapter, m_distance) && kyGraphStream::take(adapter, m_colour) &&
                       kyGraphStream::take(adapter, m_lowerLeft) && kyGraphStream::take(adapter, m_upperRight) &&
                       kyGraphStream::take(adapter, m_lowerLeftTexCoord) &&
                       kyGraphStream::take(adapter, m_upperRightTexCoord) && kyGraphStream::take(adapter, alignment);
    if (!whole)
        return;
    m_alignment = static_cast<kyViewPlaneAlign>(alignment);
    if (kyGraphStream::take(adapter, m_usePixelPosition))
        kyGraphStream::take(adapter, m_useIntersection);
}

unsigned int kyViewPlane::getDataSize(kySerializeAdapter* adapter) const
{
    // 58 = 4 (distance) + 16 (colour) + 4 x 8 (corners and texture corners) + 4 (alignment) + 2
    // (flags); a field added to write must raise it.
    return kyNode::getDataSize(adapter) + kViewPlaneRecordSize;
}
