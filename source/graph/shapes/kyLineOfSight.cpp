/*
 * Draws a line between two points during the render traversal and, given a node tree, shows where
 * the scene blocks it. preTraverseAction advances the animation, draws the end points and then
 * either shows the untested line or has intersectScene refresh the hit, at most every 0.3 seconds
 * unless an end point moves. m_hitPosition carries the result: equal to m_stop it means a free
 * line, otherwise it splits the line into a solid and a stippled part. GL is called directly, so
 * depth settings are restored and the active state is invalidated afterwards.
 */
#include "kyLineOfSight.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyIntersector.h"
#include "kyMessage.h"
#include "kyRenderAction.h"
#include "kyState.h"
#include "kyText.h"
#include "kyTraverseAction.h"

#include "implementation/kyRenderConstants.h"

#include <cmath>
#include <string>

KY_DEFINE_TYPE(kyLineOfSight, kyBaseGeometry);

namespace {

using kyLineOfSightGAL = kyGraphicsAbstractionLayer;

constexpr unsigned int kLineOfSightPoints = 0x0000;
constexpr unsigned int kLineOfSightLines = 0x0001;
constexpr double kLineOfSightStippleStep = 0.04;
constexpr double kLineOfSightIntersectStep = 0.3;
/// Labels sit 15 pixels right of their point and at least 15 pixels apart
/// (30 in units of half a pixel, as normalised device coordinates count).
constexpr float kLineOfSightLabelGap = 30.0f;
/// The y that stands for a total distance label not drawn: never near.
constexpr float kLineOfSightNoLabel = 1000.0f;

/// The conversion specifiers of a printf format, each whole ("%0.2f"), in order.
std::string lineOfSightSpecifiers(const char* format)
{
    // Each specifier is closed with a bar, so "%0.2f m" gives "%0.2f|" and "100%% %d" gives "%d|".
    std::string found;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* start = p++;
        while (*p && std::string("-+ #0123456789.*hlLqjzt").find(*p) != std::string::npos)
            ++p;
        // The format ended inside a specifier. Returning at once keeps the outer loop from
        // stepping past the terminator, and the fragment still counts in a comparison.
        if (!*p)
            return found + std::string(start) + "|";
        found.append(start, static_cast<std::size_t>(p - start + 1));
        found += '|';
    }
    return found;
}

/// Whether step seconds have passed from last to t. A frame exactly one
/// step later counts (within a nanosecond), so that frames 40 ms apart move
/// the stipple every frame whatever the rounding of their times.
bool lineOfSightDue(double t, double last, double step)
{
    return t - last > step - 1e-9;
}

void lineOfSightLineWidth(kyContext* context, float width)
{
    // The width goes to GL and to the context's cache together, so that the two agree; the depth
    // switches leave the cache alone on purpose.
    kyLineOfSightGAL::imp_kyLineWidth(width);
    context->setLineWidth(width);
}

void lineOfSightStipple(kyContext* context, bool on, unsigned short pattern)
{
    if (on) {
        kyLineOfSightGAL::imp_kyEnable(KY_GL_LINE_STIPPLE);
        kyLineOfSightGAL::imp_kyLineStipple(1, pattern);
    } else {
        kyLineOfSightGAL::imp_kyDisable(KY_GL_LINE_STIPPLE);
    }
    context->setLineStippleEnabled(on ? 1 : 0);
}

/// Depth test and depth writing off for the overlay (the caches keep what
/// the state wants, to be restored from).
void lineOfSightDepthOff()
{
    kyLineOfSightGAL::imp_kyDisable(KY_GL_DEPTH_TEST);
    kyLineOfSightGAL::imp_kyDepthMask(0);
}

void lineOfSightDepthRestore(kyContext* context)
{
    kyLineOfSightGAL::imp_kyDepthMask(context->getDepthMaskEnabled());
    if (context->getDepthTestEnabled())
        kyLineOfSightGAL::imp_kyEnable(KY_GL_DEPTH_TEST);
    else
        kyLineOfSightGAL::imp_kyDisable(KY_GL_DEPTH_TEST);
}

float lineOfSightDistance(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return kyVec3_<float>(b.x - a.x, b.y - a.y, b.z - a.z).length();
}

/// Moves y away from other when they lie closer than the label gap (in
/// pixels of a viewport height pixels high), up when y is not below it.
float lineOfSightSeparate(float y, float other, float height)
{
    // Device coordinates span 2 over the viewport, so the product counts half pixels. At height
    // 600, y = 0.02 against 0 gives 12; the missing 18 become 0.03 and y moves to 0.05, exactly 30
    // half pixels away.
    const float dy = std::fabs(y - other) * height;
    if (dy >= kLineOfSightLabelGap)
        return y;
    const float move = (kLineOfSightLabelGap - dy) / height;
    return y >= other ? y + move : y - move;
}

} // namespace

kyLineOfSight::kyLineOfSight(const kyVec3& start, const kyVec3& stop, const kyVec4& colour, const kyString& name)
    : kyBaseGeometry(name), m_north(0.0f, 1.0f, 0.0f), m_east(1.0f, 0.0f, 0.0f), m_showBearing(0),
      m_bearingUnits(KY_ANGLE_UNITS_DEGREES), m_showTotalDistance(1), m_showLineOfSightDistance(1), m_colour(colour),
      m_start(start), m_stop(stop), m_lastStippleTime(0.0), m_lastIntersectTime(0.0), m_stipplePattern(0xFF00),
      m_intersectNow(1), m_hitPosition(stop)
{
    // The hit starts out equal to the stop, meaning unblocked, and the first traversal with a node
    // tree runs an intersection.
    updateNode();
}

kyLineOfSight::kyLineOfSight(const kyLineOfSight& other)
    : kyBaseGeometry(other), m_north(other.m_north), m_east(other.m_east), m_showBearing(other.m_showBearing),
      m_bearingUnits(other.m_bearingUnits), m_showTotalDistance(other.m_showTotalDistance),
      m_showLineOfSightDistance(other.m_showLineOfSightDistance), m_colour(other.m_colour), m_start(other.m_start),
      m_stop(other.m_stop), m_lastStippleTime(other.m_lastStippleTime),
      m_lastIntersectTime(other.m_lastIntersectTime), m_stipplePattern(other.m_stipplePattern),
      m_intersectNow(other.m_intersectNow), m_hitPosition(other.m_hitPosition)
{
    // The tree and the intersector are cloned or shared as their own copy mode says. The label is
    // always a new object, because drawLabel rewrites its text.
    if (kyNode* tree = other.m_nodeTree.get())
        m_nodeTree = tree->useDeepCopy() ? static_cast<kyNode*>(tree->clone()) : tree;
    if (kyIntersector* intersector = other.m_intersector.get())
        m_intersector = intersector->useDeepCopy() ? static_cast<kyIntersector*>(intersector->clone()) : intersector;
    if (other.m_label.valid())
        m_label = new kyText(*other.m_label);
}

kyLineOfSight::~kyLineOfSight() = default;

kyReference* kyLineOfSight::clone() const
{
    return new kyLineOfSight(*this);
}

kyActionStage kyLineOfSight::useActionStage(kyTraverseAction* /*action*/, kyContext* /*context*/)
{
    return KY_ACTION_STAGE_OVERLAY;
}

void kyLineOfSight::updateNode()
{
    // The bounding sphere is centred on the middle of the line with half its length as radius, so
    // it just reaches both ends.
    resetBoundary();
    setBoundaryCenter(kyVec3((m_start.x + m_stop.x) * 0.5f, (m_start.y + m_stop.y) * 0.5f,
                             (m_start.z + m_stop.z) * 0.5f));
    setBoundaryRadius(lineOfSightDistance(m_start, m_stop) * 0.5f);
    unResetBoundary();
    adjustBoundary();
}

void kyLineOfSight::setStartPosition(const kyVec3_<float>& start)
{
    m_start = start;
    updateID();
    setDirtyNodeData(true);
    // A moved end point makes the last hit stale, so the next traversal tests again without
    // waiting for the interval.
    m_intersectNow = 1;
}

void kyLineOfSight::setStopPosition(const kyVec3_<float>& stop)
{
    m_stop = stop;
    updateID();
    setDirtyNodeData(true);
    m_intersectNow = 1;
    // Without this the old hit would differ from the new stop and read as a blockage, even with no
    // node tree to test against.
    m_hitPosition = stop;
}

void kyLineOfSight::setNodeTree(kyNode* tree)
{
    m_nodeTree = tree;
}

float kyLineOfSight::getBearing() const
{
    const kyVec3_<float> d(m_stop.x - m_start.x, m_stop.y - m_start.y, m_stop.z - m_start.z);
    // The angle runs from north towards east. With the default axes a line due east gives pi / 2;
    // due west gives -pi / 2, which the wrap below turns into 3 pi / 2. Height does not count, as
    // neither default axis has a z part.
    float bearing = std::atan2(d.x * m_east.x + d.y * m_east.y + d.z * m_east.z,
                               d.x * m_north.x + d.y * m_north.y + d.z * m_north.z);
    if (bearing < 0.0f)
        bearing += 6.2831855f;
    return bearing;
}

kyString kyLineOfSight::labelFormat(const char* original)
{
    const kyString translated = kyMessage::translate(kyString("TolvaneSDK"), kyString(original));
    // The translated text becomes a printf format, so its specifiers must match the original in
    // kind and order; otherwise the original is used.
    if (lineOfSightSpecifiers(translated.getString()) != lineOfSightSpecifiers(original))
        return kyString(original);
    return translated;
}

void kyLineOfSight::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // Coinciding end points leave here, which also keeps intersectScene from dividing by a zero
    // length.
    if (!action || !context || !action->isRenderTraverser() || m_start == m_stop)
        return;
    const double t = context->getFrameTime();
    if (lineOfSightDue(t, m_lastStippleTime, kLineOfSightStippleStep)) {
        m_lastStippleTime = t;
        // This rotates the 16-bit pattern left by one, the top bit returning at the bottom: 0xFF00
        // becomes 0xFE01. The dashes thus move without changing their length.
        m_stipplePattern = static_cast<unsigned short>((m_stipplePattern << 1) | (m_stipplePattern >> 15));
    }
    if (lineOfSightDue(t, m_lastIntersectTime, kLineOfSightIntersectStep)) {
        m_lastIntersectTime = t;
        m_intersectNow = 1;
    }

    // The end points, pulsing grey once a second.
    kyLineOfSightGAL::imp_kyPointSize(7.0f);
    context->setPointSize(7.0f);
    // The triangle wave is 1 at a whole second, 0.5 after a quarter and 0 at the half second, then
    // rises again.
    const float g = static_cast<float>(std::fabs(2.0 * (t - std::floor(t)) - 1.0));
    kyLineOfSightGAL::imp_kyColor4f(g, g, g, 1.0f);
    kyLineOfSightGAL::imp_kyBegin(kLineOfSightPoints);
    kyLineOfSightGAL::imp_kyVertex3f(m_start.x, m_start.y, m_start.z);
    kyLineOfSightGAL::imp_kyVertex3f(m_stop.x, m_stop.y, m_stop.z);
    // The hit gets its own point only while the line is blocked; otherwise it would fall on the
    // stop.
    if (!(m_hitPosition == m_stop))
        kyLineOfSightGAL::imp_kyVertex3f(m_hitPosition.x, m_hitPosition.y, m_hitPosition.z);
    kyLineOfSightGAL::imp_kyEnd();

    if (!m_nodeTree.valid()) {
        // Untested: the whole line, stippled on top, then solid.
        lineOfSightDepthOff();
        lineOfSightStipple(context, true, m_stipplePattern);
        lineOfSightLineWidth(context, 3.0f);
        kyLineOfSightGAL::imp_kyColor4f(1.0f, 1.0f, 0.0f, 1.0f);
        drawLine(m_start, m_stop);
        // Depth settings return before the solid line is drawn, so with depth testing on it covers
        // the stipple only where the line is visible.
        lineOfSightDepthRestore(context);
        lineOfSightStipple(context, false, m_stipplePattern);
        drawSolid(context, m_stop);
    } else {
        // The test has to come before drawSolid and drawLabels, as both use the hit position.
        if (m_intersectNow)
            intersectScene(context);
        lineOfSightDepthOff();
        drawSolid(context, m_hitPosition);
        drawLabels(context);
        lineOfSightDepthRestore(context);
    }
    m_intersectNow = 0;
    // Colour, point size and line widths were set past the state system, so the active state can
    // no longer be assumed to match GL.
    kyState::invalidateActiveState(context);
}

void kyLineOfSight::intersectScene(kyContext* context)
{
    // The intersector is made on the first test and kept for later ones.
    if (!m_intersector.valid())
        m_intersector = new kyIntersector(kyString());
    m_intersector->setCamera(context->getCamera());
    const kyVec3_<float> d(m_stop.x - m_start.x, m_stop.y - m_start.y, m_stop.z - m_start.z);
    const float length = d.length();
    m_intersector->setStartPosition(m_start);
    m_intersector->setDirection(kyVec3_<float>(d.x / length, d.y / length, d.z / length));
    // Assuming a free line first means that each early return below leaves the line unblocked.
    m_hitPosition = m_stop;
    if (!m_intersector->intersect(m_nodeTree.get(), KY_INTERSECT_NEAREST, 1.0f, 0, kyVec3_<double>(0.0, 0.0, 0.0)))
        return;
    kyDynamicArray<kyIntersectorResult> results = m_intersector->getResult();
    if (results.getSize() == 0)
        return;
    // The search asks for the nearest hit, so the first result is the one to compare. On a line of
    // length 10, a hit at 12 is ignored and one at 7 becomes the end of the solid part.
    const kyVec3_<float> hit = results[0].m_position;
    // A hit beyond the stop does not block the line.
    if (lineOfSightDistance(m_start, hit) <= length)
        m_hitPosition = hit;
}

void kyLineOfSight::drawLine(const kyVec3_<float>& from, const kyVec3_<float>& to) const
{
    kyLineOfSightGAL::imp_kyBegin(kLineOfSightLines);
    kyLineOfSightGAL::imp_kyVertex3f(from.x, from.y, from.z);
    kyLineOfSightGAL::imp_kyVertex3f(to.x, to.y, to.z);
    kyLineOfSightGAL::imp_kyEnd();
}

void kyLineOfSight::drawSolid(kyContext* context, const kyVec3_<float>& end) const
{
    kyLineOfSightGAL::imp_kyColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    lineOfSightLineWidth(context, 5.0f);
    drawLine(m_start, end);
    // The four colour components are read as an array starting at x, so they must lie next to each
    // other in memory.
    kyLineOfSightGAL::imp_kyColor4fv(&m_colour.x);
    lineOfSightLineWidth(context, 1.0f);
    drawLine(m_start, end);
}

void kyLineOfSight::drawLabel(kyContext* context, const kyString& text, const kyVec3_<float>& ndc)
{
    // One text object serves all labels, so each must be rendered before the next replaces its
    // text.
    if (!m_label.valid()) {
        m_label = new kyText(kyString());
        m_label->useMaskColor(true);
    }
    m_label->setText(text);
    m_label->renderText(context, ndc);
}

void kyLineOfSight::drawLabels(kyContext* context)
{
    const float width = static_cast<float>(context->getViewportWidth());
    const float height = static_cast<float>(context->getViewportHeight());
    const kyMatrix4 toDevice = context->getProjection() * context->getModelView();
    // A viewport without area would divide by zero here and in the label spacing. Labels are then
    // left out, but the blocked part of the line is still drawn.
    const bool placeable = width > 0.0f && height > 0.0f;
    // The gap of 30 half pixels over the width is a shift of 15 pixels: at width 1200 it is 0.025
    // in device coordinates.
    const float right = placeable ? kLineOfSightLabelGap / width : 0.0f;

    float totalY = kLineOfSightNoLabel;
    float lastY = kLineOfSightNoLabel;
    bool placed = false;
    if (m_showTotalDistance && placeable) {
        kyVec3_<float> p = toDevice * m_stop;
        p.x += right;
        drawLabel(context, kyString(static_cast<double>(lineOfSightDistance(m_start, m_stop)),
                                    labelFormat("%0.2f m")),
                  p);
        totalY = lastY = p.y;
        placed = true;
    }
    if (m_showBearing && placeable) {
        kyVec3_<float> p = toDevice * m_start;
        p.x += right;
        const float bearing = getBearing();
        kyString text;
        switch (m_bearingUnits) {
        case KY_ANGLE_UNITS_RADIANS:
            text = kyString(static_cast<double>(bearing), labelFormat("%0.3f rad"));
            break;
        case KY_ANGLE_UNITS_MILS:
            // The factor is 6400 / (2 pi), so a quarter turn gives 1600 mils; the default case
            // turns it into 90 degrees.
            text = kyString(static_cast<double>(bearing) * 1018.5916357881301, labelFormat("%d mils"));
            break;
        default:
            text = kyString(static_cast<double>(bearing) * 57.29577951308232, labelFormat("%0.1f\xC2\xB0"));
            break;
        }
        drawLabel(context, text, p);
        lastY = p.y;
        placed = true;
    }

    // Exact comparison works because intersectScene copies m_stop itself when nothing blocks the
    // line.
    if (m_hitPosition == m_stop)
        return;
    lineOfSightStipple(context, true, m_stipplePattern);
    lineOfSightLineWidth(context, 3.0f);
    kyLineOfSightGAL::imp_kyColor4f(1.0f, 1.0f, 0.0f, 1.0f);
    drawLine(m_hitPosition, m_stop);
    // Width and stipple go back to plain values before the label is drawn, and also when the
    // function returns without one.
    lineOfSightLineWidth(context, 1.0f);
    lineOfSightStipple(context, false, m_stipplePattern);
    if (!m_showLineOfSightDistance || !placeable)
        return;
    kyVec3_<float> p = toDevice * m_hitPosition;
    p.x += right;
    if (placed)
        p.y = lineOfSightSeparate(p.y, lastY, height);
    p.y = lineOfSightSeparate(p.y, totalY, height);
    drawLabel(context, kyString(static_cast<double>(lineOfSightDistance(m_start, m_hitPosition)), "LOS %0.2f m"), p);
}
