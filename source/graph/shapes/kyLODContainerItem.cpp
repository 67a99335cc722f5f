/*
 * Chooses which triangles of a patch to draw by measuring error, marking splits and walking the
 * result. calculateError must fill the records before propagateError raises them, and both come
 * before marking. markSplit then selects nodes from the root down, forceSplit and
 * enforceNeighbours extend the selection across shared hypotenuses, and outputTree emits it. All
 * results live in the patch's records, where a stamp tells whether a split flag belongs to the
 * current pass.
 */
#include "kyLODContainerItem.h"

#include "kyLODItem.h"
#include "kyParametricGeometry.h"

#include <cmath>

namespace {

float kyLODDot(const kyVec3& a, const kyVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

kyVec3 kyLODCross(const kyVec3& a, const kyVec3& b)
{
    return kyVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float kyLODLength(const kyVec3& a)
{
    return std::sqrt(kyLODDot(a, a));
}

kyVec3 kyLODUnit(const kyVec3& a)
{
    // A zero vector stays zero instead of being divided by its length, so coinciding points give
    // no direction.
    const float length = kyLODLength(a);
    return length != 0.0f ? kyVec3(a.x / length, a.y / length, a.z / length) : kyVec3(0, 0, 0);
}

} // namespace

bool kyLODItem::needsSplit(const kyParametricGeometry* patch, const kyLODContainerItem* node) const
{
    const kyVec3& m = patch->m_coordinates.get(node->m_midpoint.m_index);
    const kyVec3 v(m.x - patch->m_markEye.x, m.y - patch->m_markEye.y, m.z - patch->m_markEye.z);
    const float d2 = kyLODDot(v, v);
    // The squared sine is at most 1, so a squared distance of t or more can never pass and the
    // cross product is skipped.
    const float t = patch->m_lodFactor * m_error;
    if (d2 >= t)
        return false;
    const kyVec3 q(m_direction[0], m_direction[1], m_direction[2]);
    const kyVec3 c = kyLODCross(q, v);
    // The constant is 1 / 127^2 and undoes the scaling of the stored direction. With t = 100,
    // direction (0, 0, 127) and v = (5, 0, 0), the left side is about 2500 against 625, so the
    // node splits; seen along the error direction, the left side is 0.
    return kyLODDot(c, c) * 6.2000123e-5f * t > d2 * d2;
}

kyVec3 kyLODContainerItem::calculateError(kyParametricGeometry* patch) const
{
    kyLODItem& item = patch->m_items[m_id];
    item.m_stamp = patch->m_markCounter;
    item.m_split = 0;
    if (!hasChildren()) {
        item.m_direction[0] = item.m_direction[1] = item.m_direction[2] = 0;
        item.m_error = 0.0f;
        return kyVec3(0, 0, 0);
    }
    const kyVec3& p0 = patch->m_coordinates.get(m_first.m_index);
    const kyVec3& p1 = patch->m_coordinates.get(m_second.m_index);
    const kyVec3& mid = patch->m_coordinates.get(m_midpoint.m_index);
    const kyVec3 h = kyLODUnit(kyVec3(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z));
    const kyVec3 d(mid.x - p0.x, mid.y - p0.y, mid.z - p0.z);
    const float along = kyLODDot(d, h);
    // Removing the part along the hypotenuse leaves how far the surface midpoint lies off the
    // straight edge. Ends (0,0,0) and (4,0,0) with midpoint (2,0,3) give the offset (0,0,3).
    const kyVec3 offset(d.x - h.x * along, d.y - h.y * along, d.z - h.z * along);
    const float g = kyLODLength(offset);
    const kyVec3 n = g != 0.0f ? kyVec3(offset.x / g, offset.y / g, offset.z / g) : offset;

    const kyVec3 l = m_left->calculateError(patch);
    const kyVec3 r = m_right->calculateError(patch);

    // For n along z the perpendicular (n.y, -n.x, 0) would vanish, so the x axis takes its place.
    const kyVec3 t = (n.x == 0.0f && n.y == 0.0f) ? kyVec3(1, 0, 0) : kyLODUnit(kyVec3(n.y, -n.x, 0));
    const kyVec3 b = kyLODCross(n, t);
    // Along each axis the component of largest magnitude wins and keeps its sign. With g = 3 and a
    // left child error of (0,0,-5) on n = (0,0,1), cn becomes -5, the stored error 25 and the z
    // direction -127.
    float cn = g;
    if (std::fabs(kyLODDot(l, n)) > std::fabs(cn))
        cn = kyLODDot(l, n);
    if (std::fabs(kyLODDot(r, n)) > std::fabs(cn))
        cn = kyLODDot(r, n);
    const float ct = std::fabs(kyLODDot(r, t)) > std::fabs(kyLODDot(l, t)) ? kyLODDot(r, t) : kyLODDot(l, t);
    const float cb = std::fabs(kyLODDot(r, b)) > std::fabs(kyLODDot(l, b)) ? kyLODDot(r, b) : kyLODDot(l, b);
    const kyVec3 e(cn * n.x + ct * t.x + cb * b.x, cn * n.y + ct * t.y + cb * b.y, cn * n.z + ct * t.z + cb * b.z);
    const float m = kyLODLength(e);
    const kyVec3 direction = m != 0.0f ? kyVec3(e.x / m, e.y / m, e.z / m) : kyVec3(0, 0, 0);
    item.m_direction[0] = static_cast<signed char>(std::trunc(127.0f * direction.x));
    item.m_direction[1] = static_cast<signed char>(std::trunc(127.0f * direction.y));
    item.m_direction[2] = static_cast<signed char>(std::trunc(127.0f * direction.z));
    item.m_error = m * m;
    return e;
}

void kyLODContainerItem::propagateError(kyParametricGeometry* patch, float& error, signed char direction[3]) const
{
    float leftError = 0.0f, rightError = 0.0f;
    signed char leftDirection[3] = {0, 0, 0}, rightDirection[3] = {0, 0, 0};
    if (m_left)
        m_left->propagateError(patch, leftError, leftDirection);
    if (m_right)
        m_right->propagateError(patch, rightError, rightDirection);
    // A tie takes the right child's direction. Child errors 9 and 1 under a node with error 4
    // raise that node to 9, so a parent's error is never below a child's when markSplit tests from
    // the top.
    const bool left = leftError > rightError;
    error = left ? leftError : rightError;
    for (int a = 0; a < 3; ++a)
        direction[a] = left ? leftDirection[a] : rightDirection[a];
    kyLODItem& item = patch->m_items[m_id];
    if (error > item.m_error) {
        item.m_error = error;
        for (int a = 0; a < 3; ++a)
            item.m_direction[a] = direction[a];
    } else {
        error = item.m_error;
        for (int a = 0; a < 3; ++a)
            direction[a] = item.m_direction[a];
    }
}

bool kyLODContainerItem::markSplit(kyParametricGeometry* patch)
{
    kyLODItem& item = patch->m_items[m_id];
    bool passed = false;
    // A node active in the previous pass asks its children first and needs its own test only if
    // neither is active; any other node must pass the test before its children are visited.
    if (item.m_stamp != patch->m_previousMarkCounter) {
        if (!item.needsSplit(patch, this)) {
            item.m_split = 0;
            return false;
        }
        passed = true;
    }
    if (hasChildren()) {
        const bool left = m_left->markSplit(patch);
        if (left || m_right->markSplit(patch)) {
            // The right child was skipped by the short circuit, yet its record must still be
            // refreshed for this pass.
            if (left)
                m_right->markSplit(patch);
            item.m_split = 1;
            item.m_stamp = patch->m_markCounter;
            return true;
        }
    }
    item.m_split = 0;
    if (!passed && !item.needsSplit(patch, this))
        return false;
    item.m_stamp = patch->m_markCounter;
    // Both children have returned false here and so cleared their split flags; the node is drawn
    // as exactly those two.
    item.m_split = hasChildren() ? 1 : 0;
    return true;
}

void kyLODContainerItem::forceSplit(kyParametricGeometry* patch)
{
    const unsigned short current = patch->m_markCounter;
    kyLODItem* items = &patch->m_items[0];
    kyLODItem& item = items[m_id];
    if (item.m_split && item.m_stamp == current)
        return;
    // A node whose children are not active this pass draws them as leaves.
    const auto settle = [&](const kyLODContainerItem* node) {
        kyLODItem& record = items[node->m_id];
        // A stamp of 0 is kept, because outputTree uses it to recognise a border node that was
        // split without passing its own test.
        record.m_split = 1;
        if (record.m_stamp != 0)
            record.m_stamp = current;
        for (const kyLODContainerItem* child : {node->m_left, node->m_right}) {
            if (!child)
                continue;
            // outputTree looks at the split flag without comparing stamps, so a flag left from an
            // earlier pass would draw a stale subtree.
            kyLODItem& c = items[child->m_id];
            if (c.m_stamp != 0 && c.m_stamp != current)
                c.m_split = 0;
        }
    };
    settle(this);
    // Climbing from child to parent keeps the child just settled split, since its stamp is current
    // or 0. The climb ends at the first ancestor already split in this pass, whose subtree then
    // has its neighbours checked.
    for (kyLODContainerItem* p = m_parent; p; p = p->m_parent) {
        kyLODItem& record = items[p->m_id];
        if (record.m_split && record.m_stamp == current) {
            p->enforceNeighbours(patch);
            return;
        }
        settle(p);
        if (p->m_neighbour)
            p->m_neighbour->forceSplit(patch);
    }
}

void kyLODContainerItem::enforceNeighbours(kyParametricGeometry* patch)
{
    const kyLODItem& item = patch->m_items[m_id];
    if (!item.m_split)
        return;
    if (m_left)
        m_left->enforceNeighbours(patch);
    if (m_right)
        m_right->enforceNeighbours(patch);
    if (m_neighbour) {
        const kyLODItem& other = patch->m_items[m_neighbour->m_id];
        // The stamp matters as well as the flag: a neighbour split only in an earlier pass must be
        // forced again.
        if (!other.m_split || other.m_stamp != patch->m_markCounter)
            m_neighbour->forceSplit(patch);
    }
}

void kyLODContainerItem::outputTree(kyParametricGeometry* patch, bool rightFirst)
{
    kyLODContainerItem* node = this;
    while (node) {
        kyLODItem& item = patch->m_items[node->m_id];
        if (!item.m_split || !node->hasChildren()) {
            patch->outputIndex(node);
            return;
        }
        if (item.m_stamp == 0) {
            patch->outputIndexSplit(node);
            item.m_stamp = patch->m_previousMarkCounter;
        }
        // The order flips at each level so that consecutive triangles share an edge. Recursion
        // handles one child and the loop the other.
        if (rightFirst) {
            node->m_right->outputTree(patch, false);
            node = node->m_left;
            rightFirst = false;
        } else {
            node->m_left->outputTree(patch, true);
            node = node->m_right;
            rightFirst = true;
        }
    }
}
