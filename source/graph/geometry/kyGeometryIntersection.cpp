// Ray tests of the geometry node: the walk over its primitives, the test of
// one triangle with the parts of a hit, and the triangle index that later
// queries walk instead.

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyIntersect.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyIntersectorResult.h"
#include "kyMutex.h"
#include "kySpatialData.h"

#include "implementation/kyIntersectTriangle.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>

namespace {
typedef kySpatialData<kyGeometry::kySpatialIndex> kyGeometryTriangleIndex;

/// Locks that guard the building of triangle indices, shared by all
/// geometries by address (one query builds a given geometry's index).
constexpr unsigned int kyGeometryIndexLocks = 64;
kyMutex& kyGeometryIndexLock(const void* geometry)
{
    static kyMutex* locks = new kyMutex[kyGeometryIndexLocks];
    const std::uintptr_t key = reinterpret_cast<std::uintptr_t>(geometry);
    return locks[(key >> 4) % kyGeometryIndexLocks];
}

/// The index the current call of this thread builds (null: none).
thread_local kyGeometryTriangleIndex** t_kyGeometryBuilding = nullptr;

kyVec3 kyGeometryToWorld(const kyMatrix4& m, const kyVec3& p)
{
    return m * p;
}

kyVec3 kyGeometryNormalised(const kyVec3& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length != 0.0f ? kyVec3(v.x / length, v.y / length, v.z / length) : v;
}

/// The box test of the grouped index walk: whether the line comes within a
/// small margin of the box (slabs), so that it takes every box holding an
/// item kyGeometryLineMeetsBox takes.
bool kyGeometryLineNearBox(const double o[3], const double d[3], const double min[3], const double max[3])
{
    double t0 = -INFINITY;
    double t1 = INFINITY;
    for (int i = 0; i < 3; ++i) {
        const double margin = 1e-7 * (std::fabs(min[i]) + std::fabs(max[i]) + 1.0);
        const double lo = min[i] - margin;
        const double hi = max[i] + margin;
        if (d[i] == 0.0) {
            if (o[i] < lo || o[i] > hi)
                return false;
            continue;
        }
        double a = (lo - o[i]) / d[i];
        double b = (hi - o[i]) / d[i];
        if (a > b)
            std::swap(a, b);
        t0 = a > t0 ? a : t0;
        t1 = b < t1 ? b : t1;
        if (t0 > t1)
            return false;
    }
    return true;
}

/// The line test of the index walk for a box with centre c and half-size h:
/// the box's sphere reaches the line, and the line crosses one of its faces.
bool kyGeometryLineMeetsBox(const double o[3], const double d[3], const double c[3], const double h[3])
{
    // Most boxes are clearly apart from the line: the cheaper slab test
    // with its margin turns them away first.
    const double lo[3] = {c[0] - h[0], c[1] - h[1], c[2] - h[2]};
    const double hi[3] = {c[0] + h[0], c[1] + h[1], c[2] + h[2]};
    if (!kyGeometryLineNearBox(o, d, lo, hi))
        return false;
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd == 0.0)
        return false;
    const double t = ((c[0] - o[0]) * d[0] + (c[1] - o[1]) * d[1] + (c[2] - o[2]) * d[2]) / dd;
    double distance = 0.0;
    double radius = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double w = o[i] + t * d[i] - c[i];
        distance += w * w;
        radius += h[i] * h[i];
    }
    if (distance > radius)
        return false;
    for (int axis = 0; axis < 3; ++axis) {
        if (d[axis] == 0.0)
            continue;
        const int a = (axis + 1) % 3;
        const int b = (axis + 2) % 3;
        for (int side = -1; side <= 1; side += 2) {
            const double plane = c[axis] + side * h[axis];
            const double s = (plane - o[axis]) / d[axis];
            const double pa = o[a] + s * d[a];
            const double pb = o[b] + s * d[b];
            if (pa >= c[a] - h[a] && pa <= c[a] + h[a] && pb >= c[b] - h[b] && pb <= c[b] + h[b])
                return true;
        }
    }
    return false;
}

} // namespace

kySpatialData<kyGeometry::kySpatialIndex>* kyGeometry::getSpatialIndex() const
{
    return std::atomic_ref<kyGeometryTriangleIndex*>(const_cast<kyGeometryTriangleIndex*&>(m_spatialIndex))
        .load(std::memory_order_acquire);
}

void kyGeometry::calculateIntersections(kyIntersectorAction* action, kyContext* context)
{
    kyIntersector* intersector = action->getIntersector();
    if (!intersector)
        return;
    const kyIntersectQuery query = intersector->getQueryType();
    kyIntersectorResult result;
    if (query & KY_INTERSECT_NODE) {
        result.setNode(this);
        result.m_flags = KY_INTERSECT_NODE;
    }

    // A published index is complete: the candidates along the line, and
    // nothing else.
    if (kyGeometryTriangleIndex* index = getSpatialIndex()) {
        const kyVec3& s = action->getStartPos();
        const kyVec3& dir = action->getDirection();
        const double o[3] = {s.x, s.y, s.z};
        const double d[3] = {dir.x, dir.y, dir.z};
        const bool nearestOnly = (query & KY_INTERSECT_NEAREST) && !(query & KY_INTERSECT_FIRST_HIT);
        if (nearestOnly && d[0] * d[0] + d[1] * d[1] + d[2] * d[2] != 0.0) {
            nearestThroughIndex(*index, action, context, result, o, d);
            return;
        }
        index->walk(
            [&](const double* min, const double* max) {
                const double c[3] = {(min[0] + max[0]) * 0.5, (min[1] + max[1]) * 0.5, (min[2] + max[2]) * 0.5};
                const double h[3] = {(max[0] - min[0]) * 0.5, (max[1] - min[1]) * 0.5, (max[2] - min[2]) * 0.5};
                return kyGeometryLineMeetsBox(o, d, c, h);
            },
            [&](const double* min, const double* max) { return kyGeometryLineNearBox(o, d, min, max); },
            [&](const kyGeometryTriangleIndex::Item& item) {
                return kyGeometryLineMeetsBox(o, d, item.m_position, item.m_halfExtent);
            },
            [&](const kyGeometryTriangleIndex::Item& item) {
                checkIntersection(action, context, item.m_payload, result, 0);
                return !intersector->terminate();
            });
        return;
    }

    const kyGeoPrimType type = getGeoPrimType();
    const unsigned int coordinates = m_coordinates.getSize();
    const bool indexed = m_indices.getSize() != 0;
    const unsigned int count = indexed ? m_indices.getSize() : coordinates;
    const unsigned int* indices = indexed ? &m_indices.get(0) : nullptr;

    if (type == KY_PRIM_POINTS) {
        const kyVec3& s = action->getStartPos();
        const kyVec3& d = action->getDirection();
        const kyMatrix4& m = context->getModelView();
        for (unsigned int k = 0; k < count; ++k) {
            const unsigned int at = indexed ? indices[k] : k;
            if (at >= coordinates)
                return;
            const kyVec3& p = m_coordinates.get(at);
            const double w[3] = {static_cast<double>(p.x) - s.x, static_cast<double>(p.y) - s.y,
                                 static_cast<double>(p.z) - s.z};
            const double t = w[0] * d.x + w[1] * d.y + w[2] * d.z;
            const double e[3] = {w[0] - t * d.x, w[1] - t * d.y, w[2] - t * d.z};
            if (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] < 0.01) {
                result.m_flags &= KY_INTERSECT_NODE;
                result.m_position = kyGeometryToWorld(m, p);
                if (query & KY_INTERSECT_NODE_PATH) {
                    result.setNodePath(action->getHistory());
                    result.m_flags |= KY_INTERSECT_NODE_PATH;
                }
                if (query & KY_INTERSECT_TRIANGLE) {
                    result.m_corner[0] = result.m_corner[1] = result.m_corner[2] = p;
                    result.m_flags |= KY_INTERSECT_TRIANGLE;
                }
                intersector->addResult(result);
            }
            if (intersector->terminate())
                return;
        }
        return;
    }

    // Building: one query per geometry at a time, under the geometry's
    // lock; a query that finds it taken tests without building.
    kyGeometryTriangleIndex* building = nullptr;
    kyMutex* buildLock = nullptr;
    if (query & KY_INTERSECT_BUILD_INDEX) {
        kyMutex& lock = kyGeometryIndexLock(this);
        if (lock.tryLock()) {
            if (getSpatialIndex())
                lock.unLock();
            else
                buildLock = &lock;
        }
    }
    kyGeometryTriangleIndex** outer = t_kyGeometryBuilding;
    t_kyGeometryBuilding = buildLock ? &building : nullptr;
    const unsigned char build = buildLock ? 1 : 0;
    bool cut = false;

    // One triangle by its positions in the index (or vertex) sequence;
    // false ends the walk (an index past the coordinates, or terminate).
    // Without building, a triangle the ray misses is refused here, before
    // the hit's parts are gathered (checkIntersection repeats the test on
    // the few that hit). Positions in the vertex sequence are below the
    // count, which is the number of coordinates, so only indices are
    // checked. Results are added only in checkIntersection, so terminate
    // is asked after each triangle that reached it, before one that reaches
    // it after misses, and otherwise once per block of misses (an
    // intersector of the application's may answer from the time): not the
    // virtual call per missed triangle that cost as much as its test.
    const kyVec3* corners = coordinates ? &m_coordinates.get(0) : nullptr;
    const kyVec3 start = action->getStartPos();
    const kyVec3 direction = action->getDirection();
    constexpr unsigned int askEvery = 64;
    unsigned int unasked = 0;
    // The triangle of corners i0, i1, i2 when it may hit (or is built
    // into the index), and of a missed one the count towards terminate.
    auto tested = [&](unsigned int i0, unsigned int i1, unsigned int i2, unsigned int primitive, bool candidate) {
        if (candidate) {
            // The answer owed for the misses before, asked before a result
            // can be added: misses add none, so it is the one they had.
            if (unasked != 0 && intersector->terminate()) {
                cut = true;
                return false;
            }
            const kySpatialIndex record = {{i0, i1, i2}, primitive};
            checkIntersection(action, context, record, result, build);
            unasked = 0;
        } else if (++unasked < askEvery)
            return true;
        else
            unasked = 0;
        if (intersector->terminate()) {
            cut = true;
            return false;
        }
        return true;
    };
    auto test = [&](unsigned int a, unsigned int b, unsigned int c, unsigned int primitive) {
        const unsigned int i0 = indexed ? indices[a] : a;
        const unsigned int i1 = indexed ? indices[b] : b;
        const unsigned int i2 = indexed ? indices[c] : c;
        if (indexed && (i0 >= coordinates || i1 >= coordinates || i2 >= coordinates))
            return false;
        kyVec3 hit;
        return tested(i0, i1, i2, primitive,
                      build || kyIntersectTriangle(start, direction, corners[i0], corners[i1], corners[i2], hit));
    };

    const unsigned int strips = m_primLengths.getSize();
    const unsigned int* lengths = strips ? &m_primLengths.get(0) : nullptr;
    // Each strip (or fan) with its offset, length and number, until one runs
    // past the array or perStrip answers false.
    auto forEachStrip = [&](auto&& perStrip) {
        unsigned int s = 0;
        for (unsigned int strip = 0; strip < strips; ++strip) {
            const unsigned int n = lengths[strip];
            if (n > count - s || !perStrip(s, n, strip))
                return;
            s += n;
        }
    };
    switch (type) {
    case KY_PRIM_TRIS:
        for (unsigned int k = 0; k + 2 < count; k += 3)
            if (!test(k, k + 1, k + 2, k / 3))
                break;
        break;
    case KY_PRIM_QUADS:
        for (unsigned int k = 0; k + 3 < count; k += 4)
            if (!test(k, k + 1, k + 2, k / 4) || !test(k, k + 2, k + 3, k / 4))
                break;
        break;
    case KY_PRIM_TRI_STRIPS:
    case KY_PRIM_FLAT_TRI_STRIPS:
        // Every other triangle turned, so that all keep the strip's winding.
        forEachStrip([&](unsigned int s, unsigned int n, unsigned int strip) {
            for (unsigned int i = 0; n >= 3 && i + 2 < n; ++i)
                if (!((i % 2 == 0) ? test(s + i, s + i + 1, s + i + 2, strip) : test(s + i, s + i + 2, s + i + 1, strip)))
                    return false;
            return true;
        });
        break;
    case KY_PRIM_TRI_FANS:
    case KY_PRIM_FLAT_TRI_FANS:
        forEachStrip([&](unsigned int s, unsigned int n, unsigned int fan) {
            for (unsigned int i = 1; n >= 3 && i + 1 < n; ++i)
                if (!test(s, s + i, s + i + 1, fan))
                    return false;
            return true;
        });
        break;
    case KY_PRIM_QUAD_STRIPS:
        forEachStrip([&](unsigned int s, unsigned int n, unsigned int strip) {
            for (unsigned int i = 0; i + 3 < n; i += 2)
                if (!test(s + i, s + i + 1, s + i + 2, strip) || !test(s + i + 2, s + i + 1, s + i + 3, strip))
                    return false;
            return true;
        });
        break;
    default:
        // Lines, line strips and loops, polygons, none and hidden: never hit.
        break;
    }

    t_kyGeometryBuilding = outer;
    if (buildLock) {
        // Only a complete index is published; one cut short is dropped.
        if (building && !cut && !getSpatialIndex()) {
            building->groupItems();
            std::atomic_ref<kyGeometryTriangleIndex*>(m_spatialIndex).store(building, std::memory_order_release);
        } else
            delete building;
        buildLock->unLock();
    }
}

void kyGeometry::nearestThroughIndex(const kySpatialData<kySpatialIndex>& index, kyIntersectorAction* action,
                                     kyContext* context, kyIntersectorResult& result, const double o[3],
                                     const double d[3])
{
    // Only the nearest hit is kept, so this adds just the one that the
    // walk in index order would have made the nearest: the least distance
    // from the base-space start as the intersector measures it, among equal
    // ones the earliest in walk order. The walk goes front to back and
    // stops at boxes entered beyond the best hit (plus a slack for
    // rounding); a projective transform measures distances that need not
    // grow along the line, so it walks everything.
    const kyMatrix4& m = context->getModelView();
    const kyVec3& start = action->getStartPos();
    const kyVec3& direction = action->getDirection();
    const kyVec3& baseStart = action->getIntersector()->getBaseStartPosition();
    const bool affine = m.m[3] == 0.0f && m.m[7] == 0.0f && m.m[11] == 0.0f && m.m[15] == 1.0f;
    // Base-space length of a unit step along the local line.
    const kyVec3 step = m.transformVector(direction);
    const double scale = std::sqrt(double(step.x) * step.x + double(step.y) * step.y + double(step.z) * step.z);
    const double reach = std::fmax(std::fabs(o[0]), std::fmax(std::fabs(o[1]), std::fabs(o[2])));
    const double baseReach =
        std::fmax(std::fabs(baseStart.x), std::fmax(std::fabs(baseStart.y), std::fabs(baseStart.z)));
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];

    const kySpatialIndex* best = nullptr;
    unsigned int bestRank = 0;
    double bestDistance = INFINITY;
    double limit = INFINITY;
    const unsigned int coordinates = m_coordinates.getSize();
    index.walkAlong(o, d, [&](const kyGeometryTriangleIndex::Item& item, unsigned int rank) {
        const kySpatialIndex& record = item.m_payload;
        if (!kyGeometryLineMeetsBox(o, d, item.m_position, item.m_halfExtent))
            return limit;
        const unsigned int i0 = record.m_corner[0];
        const unsigned int i1 = record.m_corner[1];
        const unsigned int i2 = record.m_corner[2];
        if (i0 == i1 || i2 == i0 || i2 == i1 || i0 >= coordinates || i1 >= coordinates || i2 >= coordinates)
            return limit;
        kyVec3 hit;
        if (!kyIntersect(start, direction, m_coordinates.get(i0), m_coordinates.get(i1), m_coordinates.get(i2), hit))
            return limit;
        const kyVec3 p = kyGeometryToWorld(m, hit);
        const double dx = static_cast<double>(p.x) - baseStart.x;
        const double dy = static_cast<double>(p.y) - baseStart.y;
        const double dz = static_cast<double>(p.z) - baseStart.z;
        const double distance = dx * dx + dy * dy + dz * dz;
        if (distance > bestDistance || (distance == bestDistance && rank > bestRank))
            return limit;
        best = &record;
        bestRank = rank;
        bestDistance = distance;
        if (affine && scale > 0.0) {
            // The local parameter of the hit, and how far a later box may
            // start and still hold a hit that rounding could make nearer.
            const double t = ((hit.x - o[0]) * d[0] + (hit.y - o[1]) * d[1] + (hit.z - o[2]) * d[2]) / dd;
            const double baseSlack =
                1e-5 * (baseReach + std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))) + 1.0);
            limit = t + 1e-5 * (reach + std::fabs(t) + 1.0) + baseSlack / scale;
        }
        return limit;
    });
    if (best)
        checkIntersection(action, context, *best, result, 0);
}

void kyGeometry::checkIntersection(kyIntersectorAction* action, kyContext* context, const kySpatialIndex& record,
                                   kyIntersectorResult& result, unsigned char build)
{
    const unsigned int i0 = record.m_corner[0];
    const unsigned int i1 = record.m_corner[1];
    const unsigned int i2 = record.m_corner[2];
    if (i0 == i1 || i2 == i0 || i2 == i1)
        return;
    const unsigned int coordinates = m_coordinates.getSize();
    if (i0 >= coordinates || i1 >= coordinates || i2 >= coordinates)
        return;
    // Read through the const accessors only: queries on several threads
    // share the arrays (the writing operator[] marks the array).
    const kyVec3& a = m_coordinates.get(i0);
    const kyVec3& b = m_coordinates.get(i1);
    const kyVec3& c = m_coordinates.get(i2);

    if (build && t_kyGeometryBuilding) {
        double lo[3];
        double hi[3];
        double centre[3];
        double half[3];
        const float* pa = &a.x;
        const float* pb = &b.x;
        const float* pc = &c.x;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(std::fmin(pa[k], pb[k]), pc[k]);
            hi[k] = std::fmax(std::fmax(pa[k], pb[k]), pc[k]);
            centre[k] = (lo[k] + hi[k]) * 0.5;
            half[k] = (hi[k] - lo[k]) * 0.5;
        }
        kyGeometryTriangleIndex*& index = *t_kyGeometryBuilding;
        if (!index) {
            const double origin[3] = {lo[0] - half[0], lo[1] - half[1], lo[2] - half[2]};
            const double child[3] = {(hi[0] + half[0] - origin[0]) / 3.0, (hi[1] + half[1] - origin[1]) / 3.0,
                                     (hi[2] + half[2] - origin[2]) / 3.0};
            index = new kyGeometryTriangleIndex(origin, child, 3, 0);
        }
        index->insert(record, centre, half);
    }

    kyVec3 hit;
    if (!kyIntersectTriangle(action->getStartPos(), action->getDirection(), a, b, c, hit))
        return;

    const kyIntersectQuery query = action->getIntersector()->getQueryType();
    const kyMatrix4& m = context->getModelView();
    result.m_flags &= KY_INTERSECT_NODE;
    result.m_position = kyGeometryToWorld(m, hit);
    if (query & KY_INTERSECT_TRIANGLE) {
        result.m_corner[0] = kyGeometryToWorld(m, a);
        result.m_corner[1] = kyGeometryToWorld(m, b);
        result.m_corner[2] = kyGeometryToWorld(m, c);
        result.m_flags |= KY_INTERSECT_TRIANGLE;
    }
    if (query & KY_INTERSECT_MATRIX) {
        result.m_matrix = m;
        result.m_flags |= KY_INTERSECT_MATRIX;
    }
    float u = 0.0f;
    float v = 0.0f;
    const bool weights = (query & (KY_INTERSECT_NORMAL | KY_INTERSECT_TEXCOORD)) != 0;
    if (weights)
        kyUVMap(a, b, c, hit, u, v);
    if (query & KY_INTERSECT_NORMAL) {
        const kyArray<kyVec3>& normals = m_normals;
        const unsigned int n = normals.getSize();
        kyVec3 normal;
        bool found = false;
        switch (getNormalBind()) {
        case KY_BIND_PER_VERTEX:
            if (i0 < n && i1 < n && i2 < n) {
                const float w0 = 1.0f - u - v;
                normal = kyVec3(normals.get(i0).x * w0 + normals.get(i1).x * u + normals.get(i2).x * v,
                                normals.get(i0).y * w0 + normals.get(i1).y * u + normals.get(i2).y * v,
                                normals.get(i0).z * w0 + normals.get(i1).z * u + normals.get(i2).z * v);
                found = true;
            }
            break;
        case KY_BIND_PER_PRIM:
            if (record.m_primitive < n) {
                normal = normals.get(record.m_primitive);
                found = true;
            }
            break;
        case KY_BIND_OVERALL:
            if (n) {
                normal = normals.get(0);
                found = true;
            }
            break;
        default:
            break;
        }
        if (!found) {
            const kyVec3 e1(b.x - a.x, b.y - a.y, b.z - a.z);
            const kyVec3 e2(c.x - a.x, c.y - a.y, c.z - a.z);
            normal = kyVec3(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        }
        normal = kyGeometryNormalised(normal);
        const kyVec3 tip = kyGeometryToWorld(
            m, kyVec3(hit.x + 1000.0f * normal.x, hit.y + 1000.0f * normal.y, hit.z + 1000.0f * normal.z));
        result.m_normal = kyGeometryNormalised(
            kyVec3(tip.x - result.m_position.x, tip.y - result.m_position.y, tip.z - result.m_position.z));
        result.m_flags |= KY_INTERSECT_NORMAL;
    }
    if (query & KY_INTERSECT_TEXCOORD) {
        result.m_texCoord = kyVec2(0.0f, 0.0f);
        if (m_texCoordinates.getSize() != 0 && m_texBindings.getSize() != 0) {
            const kyArray<kyVec2>& t = m_texCoordinates.get(0);
            const unsigned int n = t.getSize();
            bool found = false;
            switch (m_texBindings.get(0)) {
            case KY_BIND_PER_VERTEX:
                if (i0 < n && i1 < n && i2 < n) {
                    const float w0 = 1.0f - u - v;
                    result.m_texCoord = kyVec2(t.get(i0).x * w0 + t.get(i1).x * u + t.get(i2).x * v,
                                               t.get(i0).y * w0 + t.get(i1).y * u + t.get(i2).y * v);
                    found = true;
                }
                break;
            case KY_BIND_PER_PRIM:
                if (record.m_primitive < n) {
                    result.m_texCoord = t.get(record.m_primitive);
                    found = true;
                }
                break;
            case KY_BIND_OVERALL:
                if (n) {
                    result.m_texCoord = t.get(0);
                    found = true;
                }
                break;
            default:
                break;
            }
            if (found)
                result.m_flags |= KY_INTERSECT_TEXCOORD;
        }
    }
    if (query & KY_INTERSECT_NODE_PATH) {
        result.setNodePath(action->getHistory());
        result.m_flags |= KY_INTERSECT_NODE_PATH;
    }
    action->getIntersector()->addResult(result);
}
