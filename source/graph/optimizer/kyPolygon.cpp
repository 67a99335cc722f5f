#include "kyPolygon.h"

#include "implementation/kyPolygonPlane.h"

#include <cfloat>
#include <cmath>
#include <vector>

static_assert(sizeof(kyPolygon) <= kyMemBaseAlloc_kyPolygon::BLOCK_SIZE, "a polygon fits a block of its pool");

namespace {

typedef kyVertexRefList::Node kyPolygonNode;

/// The next node of a loop, wrapping from the last to the first.
kyPolygonNode* polygonNext(const kyVertexRefList& loop, kyPolygonNode* node)
{
    return node->m_next ? node->m_next : loop.getFirstNode();
}

/// Unlinks the node after previous in the loop (the first when previous is
/// the last).
void polygonRemoveNext(kyVertexRefList& loop, kyPolygonNode* previous)
{
    loop.removeAfter(previous->m_next ? previous : nullptr);
}

/// The positions of a polygon's loop, in loop order.
void polygonPositions(kyPolygon& polygon, std::vector<kyVec3>& out)
{
    out.clear();
    out.reserve(polygon.getVertexCount());
    for (kyPolygonNode* node = polygon.getVertices().getFirstNode(); node; node = node->m_next)
        out.push_back(node->m_item->m_position);
}

/// The smallest squared distance below limit between a position of mine and
/// one of theirs (both not empty), the first such pair in order (mine outer)
/// in bestI and bestJ; limit, indices untouched, when no pair comes below it.
/// A position of mine whose distance from the box around theirs already
/// reaches the best so far cannot give a smaller one and skips the inner
/// loop: the box distance is a lower bound of every pair's distance as
/// computed below (float differences grow with the coordinates' spread,
/// squares and sums are monotonic), kept below it by a relative and an
/// absolute margin for rounding and underflow.
double polygonNearest(const std::vector<kyVec3>& mine, const std::vector<kyVec3>& theirs, unsigned int& bestI,
                      unsigned int& bestJ, double limit = DBL_MAX)
{
    kyVec3 low(FLT_MAX, FLT_MAX, FLT_MAX), high(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const kyVec3& q : theirs) {
        // Positions that are not finite never give a distance below a limit.
        low = kyVec3(std::fmin(low.x, q.x), std::fmin(low.y, q.y), std::fmin(low.z, q.z));
        high = kyVec3(std::fmax(high.x, q.x), std::fmax(high.y, q.y), std::fmax(high.z, q.z));
    }
    const auto gap = [](float p, float lo, float hi) {
        return p < lo ? static_cast<double>(lo - p) : (p > hi ? static_cast<double>(p - hi) : 0.0);
    };
    double best = limit;
    const unsigned int count = static_cast<unsigned int>(theirs.size());
    for (unsigned int i = 0; i < mine.size(); ++i) {
        const kyVec3 p = mine[i];
        const double gx = gap(p.x, low.x, high.x), gy = gap(p.y, low.y, high.y), gz = gap(p.z, low.z, high.z);
        if ((gx * gx + gy * gy + gz * gz) * (1.0 - 1e-6) - 1e-40 >= best)
            continue;
        for (unsigned int j = 0; j < count; ++j) {
            const kyVec3& q = theirs[j];
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            const double d = static_cast<double>(dx * dx + dy * dy + dz * dz);
            if (d < best) {
                best = d;
                bestI = i;
                bestJ = j;
            }
        }
    }
    return best;
}

} // namespace

kyPolygon::kyPolygon() : m_normal(0, 0, 0), m_winding(0)
{
    for (unsigned int i = 0; i < 16; ++i)
        m_planeTransform[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

kyPolygon::~kyPolygon() = default;

void kyPolygon::calcNormal(unsigned char withPlane)
{
    kyVertexRefList& loop = *m_vertices;
    kyPolygonNode* cursor = loop.getFirstNode();
    const kyVec3 n = kyPolygonPlane::fanNormal(loop.getSize(), [&cursor](unsigned int) {
        const kyVec3 p = cursor->m_item->m_position;
        cursor = cursor->m_next;
        return p;
    });
    m_normal = n;
    if (!withPlane)
        return;
    const kyPolygonPlane::Axes axes(n);
    const kyVec3& u = axes.u;
    const kyVec3& w = axes.w;
    const kyVec3 f = loop.getSize() ? loop.getFirst()->m_position : kyVec3(0, 0, 0);
    // Rows n, u, w; the translation takes the first vertex to the origin.
    const kyVec3 rows[3] = {n, u, w};
    for (unsigned int r = 0; r < 3; ++r) {
        m_planeTransform(r, 0) = rows[r].x;
        m_planeTransform(r, 1) = rows[r].y;
        m_planeTransform(r, 2) = rows[r].z;
        m_planeTransform(r, 3) = -(rows[r].x * f.x + rows[r].y * f.y + rows[r].z * f.z);
    }
    m_planeTransform(3, 0) = m_planeTransform(3, 1) = m_planeTransform(3, 2) = 0.0f;
    m_planeTransform(3, 3) = 1.0f;
    for (kyPolygonNode* node = loop.getFirstNode(); node; node = node->m_next)
        node->m_item->m_planePosition = axes.position(f, node->m_item->m_position);
}

kyVec3 kyPolygon::toPlane(const kyVec3& p) const
{
    const kyMatrix4& m = m_planeTransform;
    return kyVec3(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3),
                  m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3),
                  m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3));
}

void kyPolygon::clean(const kyGeoOptimizeLevel& level)
{
    if (level == KY_GEO_OPTIMIZE_KEEP_BINDINGS)
        return;
    kyVertexRefList& loop = *m_vertices;
    if (loop.getSize() < 3)
        return;
    const bool keepEdges = (level & KY_GEO_OPTIMIZE_KEEP_EDGES) != 0;
    kyPolygonNode* p = loop.getFirstNode();
    kyPolygonNode* q = polygonNext(loop, p);
    kyPolygonNode* r = polygonNext(loop, q);
    for (unsigned int step = 0; step < loop.getSize() && loop.getSize() >= 3; ++step) {
        const kyVertex& a = *p->m_item;
        const kyVertex& b = *q->m_item;
        const kyVertex& c = *r->m_item;
        if (keepEdges && a.m_edgeFlag != b.m_edgeFlag) {
            p = q;
        } else {
            if (kyPolygonPlane::collinear(a.m_position, b.m_position, c.m_position))
                polygonRemoveNext(loop, p);
            else
                p = q;
        }
        q = r;
        r = polygonNext(loop, q);
    }
}

unsigned char kyPolygon::contains(const kyVec3& point, float tolerance)
{
    const kyVec3 local = toPlane(point);
    if (std::fabs(local.x) > tolerance)
        return 0;
    const kyVec2 at(local.y, local.z);
    kyVertexRefList& loop = *m_vertices;
    unsigned int crossings = 0;
    for (kyPolygonNode* node = loop.getFirstNode(); node; node = node->m_next) {
        const kyVec2& a = node->m_item->m_planePosition;
        if (kyPolygonPlane::coincide(a, at))
            return 0;
        const kyVec2& b = polygonNext(loop, node)->m_item->m_planePosition;
        if (kyPolygonPlane::edgeCounts(a, b, at.x, at.y))
            ++crossings;
    }
    return (crossings & 1u) ? 1 : 0;
}

unsigned char kyPolygon::contains(kyPolygon* other, float tolerance)
{
    for (kyPolygonNode* node = other->getVertices().getFirstNode(); node; node = node->m_next) {
        if (contains(node->m_item->m_position, tolerance))
            return 1;
    }
    return 0;
}

unsigned char kyPolygon::intersect(const kyVec3& a, const kyVec3& b)
{
    const kyVec3 pa = toPlane(a), pb = toPlane(b);
    const kyPolygonPlane::Cut cut(kyVec2(pa.y, pa.z), kyVec2(pb.y, pb.z));
    kyVertexRefList& loop = *m_vertices;
    for (kyPolygonNode* node = loop.getFirstNode(); node; node = node->m_next) {
        if (cut.crossedBy(node->m_item->m_planePosition, polygonNext(loop, node)->m_item->m_planePosition))
            return 1;
    }
    return 0;
}

unsigned char kyPolygon::vertexInTriangle(const kyVec2& a, const kyVec2& b, const kyVec2& c, kyPolygon& polygon)
{
    const kyPolygonPlane::Triangle triangle(a, b, c);
    for (kyPolygonNode* node = polygon.getVertices().getFirstNode(); node; node = node->m_next) {
        if (triangle.holds(node->m_item->m_planePosition))
            return 1;
    }
    return 0;
}

unsigned char kyPolygon::addSubPoly(kyPolygon* other, float tolerance)
{
    if (!contains(other, tolerance))
        return 0;
    kyRefPointer<kyPolygon> hold(other);
    // Nested polygons other contains move below it; one that contains other
    // takes it deeper.
    std::vector<kyPolygon*> subs;
    for (auto* node = m_subPolygons.getFirstNode(); node; node = node->m_next)
        subs.push_back(node->m_item);
    for (kyPolygon* sub : subs) {
        if (sub->addSubPoly(other, tolerance))
            return 1;
        if (other->addSubPoly(sub, tolerance))
            m_subPolygons.remove(sub);
    }
    m_subPolygons.append(other);
    return 1;
}

double kyPolygon::minVertexDistanceMag(kyPolygon* other, unsigned int* thisIndex, unsigned int* otherIndex)
{
    if (getVertices().isEmpty() || other->getVertices().isEmpty())
        return DBL_MAX;
    std::vector<kyVec3> mine, theirs;
    polygonPositions(*this, mine);
    polygonPositions(*other, theirs);
    unsigned int bestI = 0, bestJ = 0;
    const double best = polygonNearest(mine, theirs, bestI, bestJ);
    if (thisIndex)
        *thisIndex = bestI;
    if (otherIndex)
        *otherIndex = bestJ;
    return best;
}

void kyPolygon::subtractPolyList(kyRefList<kyPolygon>& holes)
{
    // Each round reads this loop's positions once for every hole.
    std::vector<kyVec3> mine, theirs;
    while (!holes.isEmpty()) {
        polygonPositions(*this, mine);
        kyPolygon* nearest = nullptr;
        double best = DBL_MAX;
        unsigned int bestI = 0, bestJ = 0;
        for (auto* node = holes.getFirstNode(); node; node = node->m_next) {
            unsigned int i = 0, j = 0;
            double d = DBL_MAX;
            if (!mine.empty() && !node->m_item->getVertices().isEmpty()) {
                // Only a pair nearer than the best hole so far can change it.
                polygonPositions(*node->m_item, theirs);
                d = polygonNearest(mine, theirs, i, j, nearest ? best : DBL_MAX);
            }
            if (!nearest || d < best) {
                nearest = node->m_item;
                best = d;
                bestI = i;
                bestJ = j;
            }
        }
        insertPoly(nearest, bestI, bestJ, 1);
        holes.remove(nearest);
    }
}

unsigned char kyPolygon::insertPoly(kyPolygon* other, unsigned int thisIndex, unsigned int otherIndex,
                                    unsigned char opposite)
{
    const unsigned int thisCount = getVertexCount();
    const unsigned int otherCount = other->getVertexCount();
    if (thisIndex >= thisCount || otherIndex >= otherCount)
        return 0;
    // The other loop's vertices in order (other may be this polygon).
    std::vector<kyVertex*> theirs;
    theirs.reserve(otherCount);
    for (kyPolygonNode* node = other->getVertices().getFirstNode(); node; node = node->m_next)
        theirs.push_back(node->m_item);
    const bool sameWinding = m_winding == other->m_winding;
    const bool forward = opposite ? !sameWinding : sameWinding;
    // Linked in after this loop's vertex thisIndex, in place: the other loop
    // from otherIndex round to otherIndex again, then thisIndex again.
    kyVertexRefList& loop = getVertices();
    kyPolygonNode* at = loop.getFirstNode();
    for (unsigned int i = 0; i < thisIndex; ++i)
        at = at->m_next;
    kyVertex* const bridge = at->m_item;
    loop.insertAfter(at, theirs[otherIndex], 0);
    at = at->m_next;
    for (unsigned int k = 1; k <= otherCount; ++k) {
        const unsigned int j = forward ? (otherIndex + k) % otherCount
                                       : (otherIndex + otherCount - k % otherCount) % otherCount;
        loop.insertAfter(at, theirs[j], 0);
        at = at->m_next;
    }
    loop.insertAfter(at, bridge, 0);
    return 1;
}

void kyPolygon::reverse()
{
    kyVertexRefList& loop = getVertices();
    std::vector<kyRefPointer<kyVertex>> order;
    order.reserve(loop.getSize());
    for (kyPolygonNode* node = loop.getFirstNode(); node; node = node->m_next)
        order.emplace_back(node->m_item);
    loop.clear();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        loop.append(it->get());
    if (m_winding == 1)
        m_winding = 2;
    else if (m_winding == 2)
        m_winding = 1;
    m_normal = kyVec3(-m_normal.x, -m_normal.y, -m_normal.z);
}
