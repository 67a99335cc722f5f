// Dynamic level of detail of the parametric surface: the patch's records of
// the shared bisection tree, the selection for an eye, the index output and
// the agreement of neighbouring patches along their borders.

#include "kyLODContainer.h"
#include "kyLODContainerItem.h"
#include "kyParametricGeometry.h"

#include <cmath>

namespace {

// Both eyes serve as a position no real eye is expected near, which makes the next update look
// like a large move. An eye at (0, 0, 10) is about 8644614 in squared distance from the first one;
// divided by 100 that gives about 86446.
const kyVec3 kParametricLODMarkEye(0.9123569f, 2938.0f, 123.0f);
const kyVec3 kParametricLODOutputEye(-0.9123569f, -2938.0f, -123.0f);
/// The marking passes cycle 1..32000; 0 stays free for border nodes.
constexpr unsigned short kParametricLODPasses = 32000;
/// A stamp no pass ever has: what older stamps become when the passes wrap.
constexpr unsigned short kParametricLODStale = 0xFFFF;

float kyParametricLODDistance2(const kyVec3& a, const kyVec3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// The tolerance is absolute and applies per component, so it does not widen for patches with large
// coordinates.
bool kyParametricLODEqual(const kyVec3& a, const kyVec3& b)
{
    constexpr float e = 2.3841858e-6f;
    return std::fabs(a.x - b.x) <= e && std::fabs(a.y - b.y) <= e && std::fabs(a.z - b.z) <= e;
}

} // namespace

bool kyParametricGeometry::hasDynamicLOD() const
{
    return m_container.get() != nullptr;
}

kyLODContainer* kyParametricGeometry::getLODContainer() const
{
    return m_container.get();
}

// The tree is fetched by grid size, while the per-patch state lives in m_items, one record per
// tree node, found by the node's m_id. The tree's vertex indices go straight into the coordinates,
// so a coordinate count that doesn't match the grid leaves the surface without level of detail.
void kyParametricGeometry::createDynamicLOD()
{
    kyLODContainer* container = kyLODContainer::getContainer(m_countU, m_countV);
    m_container = container;
    if (!container || m_coordinates.getSize() != (m_countU + 1u) * (m_countV + 1u)) {
        m_container = nullptr;
        m_items.setSize(0);
        return;
    }
    m_items.setSize(container->getNodeCount());
    container->getRoot(0)->calculateError(this);
    container->getRoot(1)->calculateError(this);
}

void kyParametricGeometry::deleteDynamicLOD()
{
    m_items.setSize(0);
    m_container = nullptr;
}

// Resetting both remembered eyes makes the new factor take effect at the next update, without
// waiting for the viewer to move.
void kyParametricGeometry::setLODFactor(float f)
{
    m_lodFactor = f * 50000.0f;
    m_markEye = kParametricLODMarkEye;
    m_outputEye = kParametricLODOutputEye;
}

// The thresholds are compared with the squared eye movement divided by the squared distance of the
// eye from the local origin. An eye 10 units away that moved by 1 gives 1 / 100, so a threshold of
// 0.01 reacts to a move of a tenth of the distance.
void kyParametricGeometry::setViewParams(float markThreshold, float outputThreshold)
{
    m_markThreshold = markThreshold;
    m_outputThreshold = outputThreshold;
    m_markEye = kParametricLODMarkEye;
    m_outputEye = kParametricLODOutputEye;
}

void kyParametricGeometry::outputIndex(unsigned int index)
{
    // The list holds 6 indices per vertex, which every selection fits; a
    // fuller list is never written past.
    if (m_indexCount < m_indices.getSize())
        m_indices[m_indexCount++] = index;
}

void kyParametricGeometry::outputIndex(kyLODContainerItem* item)
{
    outputIndex(item->m_first.m_index);
    outputIndex(item->m_second.m_index);
    outputIndex(item->m_apex.m_index);
}

// Emits the triangle between the item's first-second edge and its midpoint, in the reverse
// direction along that edge.
void kyParametricGeometry::outputIndexSplit(kyLODContainerItem* item)
{
    outputIndex(item->m_second.m_index);
    outputIndex(item->m_midpoint.m_index);
    outputIndex(item->m_first.m_index);
}

// Rebuilds the index list from the start. A root that is not split, or has no children, is emitted
// as one triangle; otherwise its two subtrees write their own.
void kyParametricGeometry::outputSelection()
{
    m_indexCount = 0;
    for (unsigned int r = 0; r < 2; ++r) {
        kyLODContainerItem* root = m_container->getRoot(r);
        kyLODItem& item = m_items[root->m_id];
        if (!item.m_split || !root->hasChildren()) {
            outputIndex(root);
            continue;
        }
        // Stamp 0 is the border marker. Such a root adds its split triangle, and the marker is
        // then replaced by the number of the previous pass.
        if (item.m_stamp == 0) {
            outputIndexSplit(root);
            item.m_stamp = m_previousMarkCounter;
        }
        root->m_left->outputTree(this, true);
        root->m_right->outputTree(this, true);
    }
}

// Works in two steps with separate thresholds: marking decides which nodes are split, output turns
// the marks into indices. Either is skipped while the eye has moved too little since that step
// last ran, so the list may stay unchanged between frames.
void kyParametricGeometry::updateSelection(const kyVec3& eye)
{
    if (!m_container || m_items.getSize() != m_container->getNodeCount())
        return;
    const float s = eye.x * eye.x + eye.y * eye.y + eye.z * eye.z;
    kyVec3 remembered;
    const float marked = kyParametricLODDistance2(eye, m_markEye) / s;
    if (static_cast<double>(marked) >= static_cast<double>(m_markThreshold)) {
        m_markEye = eye;
        m_previousMarkCounter = m_markCounter;
        // Counts 1, 2, up to 32000 and then back to 1, since 32000 % 32000 + 1 = 1. The result is
        // never 0.
        m_markCounter = static_cast<unsigned short>(m_markCounter % kParametricLODPasses + 1);
        if (m_markCounter == 1) {
            // A stamp left from 32000 passes ago would pass for this one:
            // every stamp but the border marker and the last pass's goes stale.
            for (unsigned int k = 0; k < m_items.getSize(); ++k) {
                kyLODItem& item = m_items[k];
                if (item.m_stamp != 0 && item.m_stamp != m_previousMarkCounter)
                    item.m_stamp = kParametricLODStale;
            }
        }
        // Both roots are marked before neighbours are enforced on either, so that step finds
        // complete marks on both halves of the patch.
        for (unsigned int r = 0; r < 2; ++r)
            m_container->getRoot(r)->markSplit(this);
        for (unsigned int r = 0; r < 2; ++r)
            m_container->getRoot(r)->enforceNeighbours(this);
        remembered = m_markEye;
    } else {
        // For the border and output steps m_markEye holds the current eye even though no marking
        // took place. The old value is put back at the end; otherwise many small moves would each
        // be measured from the last frame and never add up to the threshold.
        remembered = m_markEye;
        m_markEye = eye;
    }
    const float output = kyParametricLODDistance2(eye, m_outputEye) / s;
    if (static_cast<double>(output) >= static_cast<double>(m_outputThreshold)) {
        // The border is updated ahead of the output because outputSelection() looks at the stamps
        // to find border nodes.
        m_container->updateBorder(this);
        outputSelection();
        m_outputEye = eye;
    }
    m_markEye = remembered;
}

// Compares each border item of this patch with each one of the other and treats two as the same
// edge when their end points coincide. Returns true if an error record was copied, false also when
// either patch has no usable level of detail.
bool kyParametricGeometry::unifyDynamicLOD(kyParametricGeometry* other)
{
    if (!other || !m_container || !other->m_container)
        return false;
    if (m_items.getSize() != m_container->getNodeCount() ||
        other->m_items.getSize() != other->m_container->getNodeCount())
        return false;
    bool changed = false;
    kyListIterator<kyLODContainerItem> mine(m_container->getBorderList());
    while (kyLODContainerItem* a = mine.iterate()) {
        const kyVec3& p0 = m_coordinates.get(a->m_first.m_index);
        const kyVec3& p1 = m_coordinates.get(a->m_second.m_index);
        kyListIterator<kyLODContainerItem> theirs(other->m_container->getBorderList());
        while (kyLODContainerItem* b = theirs.iterate()) {
            const kyVec3& q0 = other->m_coordinates.get(b->m_first.m_index);
            const kyVec3& q1 = other->m_coordinates.get(b->m_second.m_index);
            // Neighbouring patches may run along the shared edge in opposite directions, so both
            // pairings of the end points count as a match.
            if (!((kyParametricLODEqual(p0, q1) && kyParametricLODEqual(p1, q0)) ||
                  (kyParametricLODEqual(p0, q0) && kyParametricLODEqual(p1, q1))))
                continue;
            kyLODItem& ia = m_items[a->m_id];
            kyLODItem& ib = other->m_items[b->m_id];
            const float wa = m_lodFactor * ia.m_error;
            const float wb = other->m_lodFactor * ib.m_error;
            if (wa > wb) {
                ib.m_error = ia.m_error;
                for (int k = 0; k < 3; ++k)
                    ib.m_direction[k] = ia.m_direction[k];
                changed = true;
            } else if (wb > wa) {
                ia.m_error = ib.m_error;
                for (int k = 0; k < 3; ++k)
                    ia.m_direction[k] = ib.m_direction[k];
                changed = true;
            }
        }
    }
    // The border records were changed underneath their parents, so the errors are propagated again
    // from both roots of both patches. The values handed back in error and direction are not used
    // here.
    if (changed) {
        float error;
        signed char direction[3];
        for (kyParametricGeometry* patch : {this, other})
            for (unsigned int r = 0; r < 2; ++r)
                patch->m_container->getRoot(r)->propagateError(patch, error, direction);
    }
    return changed;
}

// Sweeps over the patch grid, comparing each patch with its right and lower neighbours, and
// repeats until a sweep changes nothing, since a change on one border can reach another through
// the propagated errors.
void kyUnifyDynamicLOD(kyArray2D<kyParametricGeometry*>& patches)
{
    const unsigned int width = patches.getXSize(), height = patches.getYSize();
    kyArray2D<unsigned char> marks(width, height);
    // Any non-zero mark means the patch still needs comparing, so starting at 2 gets each
    // neighbouring pair looked at in the first sweep. Later 1 stands for changed and 0 for
    // settled.
    for (unsigned int k = 0; k < marks.getSize(); ++k)
        marks[k] = 2;
    bool changed = true;
    while (changed) {
        changed = false;
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int y = 0; y < height; ++y) {
                kyParametricGeometry* patch = patches(x, y);
                bool here = false;
                if (x + 1 < width && (marks(x, y) || marks(x + 1, y)) && patch &&
                    patch->unifyDynamicLOD(patches(x + 1, y))) {
                    marks(x, y) = 1;
                    here = changed = true;
                }
                if (y + 1 < height && (marks(x, y) || marks(x, y + 1))) {
                    if (patch && patch->unifyDynamicLOD(patches(x, y + 1))) {
                        marks(x, y) = 1;
                        changed = true;
                    } else if (!here) {
                        // The mark is cleared just when neither comparison of this visit changed
                        // anything; here remembers a change found with the right neighbour.
                        marks(x, y) = 0;
                    }
                }
            }
    }
}
