/*
 * Picks the children of a group to traverse by comparing a squared distance with near and far
 * limits, and fades them in bands around those limits. The setters store squared distances, so a
 * traversal compares without taking a root of the distance. preTraverseAction opens a depth in the
 * context and measures the distance once, isTraversable then asks decide about each child, and
 * postTraverseAction undoes the context changes. Fading works through a transparency state made
 * current on a pushed state level, so pushes and pops must stay paired. Either each child has its
 * own level, or level 0 decides for all of them.
 */
#include "kyLod.h"

#include "kyContext.h"
#include "kyIntersector.h"
#include "kyIntersectorAction.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTraverseAction.h"

#include "implementation/kyGeometryStream.h"
#include "implementation/kyGraphStream.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

KY_DEFINE_TYPE(kyLod, kyGroup);

namespace {

/// The adapter version from which the record carries the transparency stage.
constexpr unsigned int kyLodStageVersion = 7;
/// Far distances from here on mean no far limit (sqrt of the largest float).
constexpr double kyLodNoFarLimit = 1.8446744073709552e19;

// Stands in for children whose index lies past the last stored level. One constant instance is
// shared, so a lookup during traversal need not add a level to the node.
const kyLodLevel& kyLodDefaultLevel()
{
    static const kyLodLevel level;
    return level;
}

float kyLodSquare(float v)
{
    return v * v;
}

} // namespace

kyLod::kyLod(const kyString& name)
    : kyGroup(name), m_center(0.0f, 0.0f, 0.0f), m_useBoundaryCenter(0), m_transparencyStage(DEFAULT_TRANSPARENCY_STAGE),
      m_levels(1), m_useLevels(1), m_fading(0)
{
}

// The levels are copied with the node, but the transparency state is cloned only when it asks for
// a deep copy. Otherwise both nodes hold the same state object, the one decide writes its fade
// values into.
kyLod::kyLod(const kyLod& other)
    : kyGroup(other), m_center(other.m_center), m_useBoundaryCenter(other.m_useBoundaryCenter),
      m_transparencyStage(other.m_transparencyStage), m_levels(other.m_levels), m_useLevels(other.m_useLevels),
      m_fading(other.m_fading)
{
    if (kyState* state = other.m_transparencyState.get())
        m_transparencyState = state->useDeepCopy() ? static_cast<kyState*>(state->clone()) : state;
}

kyReference* kyLod::clone() const
{
    return new kyLod(*this);
}

// --- Levels ----------------------------------------------------------------------

void kyLod::checkTransparencyState()
{
    if (m_transparencyState.get())
        return;
    // One level with a fade distance is enough to need the state. Once made it is kept, even when
    // all fades are later set back to zero.
    for (unsigned int i = 0; i < m_levels.getSize(); ++i) {
        const kyLodLevel& l = m_levels[i];
        if (l.getNearFadeDistance() != 0.0f || l.getFarFadeDistance() != 0.0f) {
            m_transparencyState = new kyState;
            return;
        }
    }
}

// Keeps m_fading true to the levels after a change. Nonzero arguments settle it at once; with two
// zeros the other levels must be searched, because one of them may still fade. The arguments are
// plain distances, not squares, but only their being zero matters here.
void kyLod::updateFading(float nearFade, float farFade)
{
    if (nearFade != 0.0f || farFade != 0.0f) {
        m_fading = 1;
        checkTransparencyState();
        return;
    }
    m_fading = 0;
    for (unsigned int i = 0; i < m_levels.getSize(); ++i) {
        const kyLodLevel& l = m_levels[i];
        if (l.getNearFadeDistance() != 0.0f || l.getFarFadeDistance() != 0.0f) {
            m_fading = 1;
            break;
        }
    }
    checkTransparencyState();
}

void kyLod::setLOD(unsigned int index, unsigned char enabled, float nearDistance, float farDistance, float nearFade,
                   float farFade)
{
    if (nearFade < 0.0f)
        nearFade = 0.0f;
    // A negative far fade means "same as near", so this must come after the near value is clamped:
    // near -1 and far -1 both end as 0, near 3 and far -1 both as 3.
    if (farFade < 0.0f)
        farFade = nearFade;
    kyLodLevel& l = level(index);
    l.setEnabled(enabled);
    l.setNearDistance(nearDistance * nearDistance);
    // Squaring a distance at or above the bound would overflow a float, so the largest float is
    // stored instead. An ordinary far distance of 20 is stored as 400.
    l.setFarDistance(static_cast<double>(farDistance) < kyLodNoFarLimit ? farDistance * farDistance : FLT_MAX);
    l.setNearFadeDistance(nearFade * nearFade);
    l.setFarFadeDistance(farFade * farFade);
    updateFading(nearFade, farFade);
}

void kyLod::setGenericLOD(unsigned char enabled, float nearDistance, float farDistance, float nearFade, float farFade)
{
    // The surplus levels go before setLOD runs, since updateFading would otherwise still find
    // their fade distances and keep fading on. Clearing m_useLevels makes level 0 decide for all
    // children; setLOD does not set it again.
    if (m_levels.getSize() > 1)
        m_levels.setSize(1);
    m_levels.setCapacity(1);
    m_useLevels = 0;
    setLOD(0, enabled, nearDistance, farDistance, nearFade, farFade);
}

void kyLod::setFadeDistance(unsigned int index, float nearFade, float farFade)
{
    if (nearFade < 0.0f)
        nearFade = 0.0f;
    if (farFade < 0.0f)
        farFade = nearFade;
    kyLodLevel& l = level(index);
    l.setNearFadeDistance(nearFade * nearFade);
    l.setFarFadeDistance(farFade * farFade);
    updateFading(nearFade, farFade);
}

// Gives back plain distances by taking roots of the stored squares; null pointers are skipped.
// Fades come back as adjusted by the setters, and a far distance without limit reads as about
// 1.84e19.
void kyLod::getLOD(unsigned int index, unsigned char* enabled, float* nearDistance, float* farDistance,
                   float* nearFade, float* farFade)
{
    const kyLodLevel& l = level(index);
    if (enabled)
        *enabled = l.getEnabled();
    if (nearDistance)
        *nearDistance = std::sqrt(l.getNearDistance());
    if (farDistance)
        *farDistance = std::sqrt(l.getFarDistance());
    if (nearFade)
        *nearFade = std::sqrt(l.getNearFadeDistance());
    if (farFade)
        *farFade = std::sqrt(l.getFarFadeDistance());
}

void kyLod::setNearOverlapFactor(unsigned int index, float factor)
{
    level(index).setNearOverlapFactor(factor);
}

void kyLod::setFarOverlapFactor(unsigned int index, float factor)
{
    level(index).setFarOverlapFactor(factor);
}

void kyLod::setForceEnableType(unsigned int index, kyLodForceEnableType type)
{
    level(index).setForceEnableType(type);
}

void kyLod::useForceEnableMask(unsigned int index, unsigned int mask)
{
    level(index).setEnableMask(mask);
}

void kyLod::useForceDisableMask(unsigned int index, unsigned int mask)
{
    level(index).setDisableMask(mask);
}

unsigned int kyLod::useForceEnableMask(unsigned int index)
{
    return level(index).getEnableMask();
}

unsigned int kyLod::useForceDisableMask(unsigned int index)
{
    return level(index).getDisableMask();
}

// --- Context-wide values -----------------------------------------------------------

void kyLod::setLodFactor(kyContext* context, float x)
{
    // The test keeps zero, negative and NaN factors away from the division and leaves the context
    // as it was. A factor of 2 hands over 0.25 and 0.5.
    if (x > 0.0f && context)
        context->setLodFactorInverses(1.0f / (x * x), 1.0f / x);
}

void kyLod::setGenericFadeDistance(kyContext* context, float G)
{
    // Zero is accepted and switches the generic fade off; negative values are ignored. Do not
    // change it while a node is being traversed: preTraverseAction and postTraverseAction both
    // test it to decide whether a state level is pushed and popped.
    if (G >= 0.0f && context)
        context->setGenericFadeDistance(G);
}

void kyLod::setForceLodMask(kyContext* context, unsigned int mask)
{
    if (context)
        context->setForceLodMask(mask);
}

void kyLod::resetIndex(kyContext* context)
{
    if (context)
        context->setLodIndex(0);
}

// --- Traversal -------------------------------------------------------------------

kyVec3_<float> kyLod::measuredCenter() const
{
    return m_useBoundaryCenter ? getBoundaryCenter() : m_center;
}

void kyLod::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    kyGroup::preTraverseAction(action, context);
    if (!action->isTransformTraverser())
        return;
    // The raised index is this node's own slot in the context's result array, so a nested node
    // does not overwrite the answer its parent's later children still need.
    context->setLodIndex(context->getLodIndex() + 1);
    if (action->isRenderTraverser() && (m_fading || context->getGenericFadeDistance() != 0.0f))
        kyState::push(context);
    // The outer distance is saved before it is replaced, because an enclosing node goes on to use
    // it for its remaining children. The new one is measured once and serves all children of this
    // node.
    context->getLodDistanceStack().push(context->getLodDistance());
    context->setLodDistance(context->getLodScaledDistance2(measuredCenter()));
}

void kyLod::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (action->isTransformTraverser()) {
        kyQueue<float>& stack = context->getLodDistanceStack();
        if (stack.isEmpty()) {
            // Only an unbalanced traversal gets here: the distance starts over.
            kyMessage::message(KY_MESSAGE_WARNING, "kyQueue:pop out of data");
            context->setLodDistance(0.0f);
        } else {
            context->setLodDistance(stack.pop());
        }
        // This condition must give the same answer as in preTraverseAction, or the state stack
        // loses its balance. After the pop the outer state is activated again, so a fade does not
        // leak to what is drawn next.
        if (action->isRenderTraverser() && (m_fading || context->getGenericFadeDistance() != 0.0f)) {
            kyState::pop(context);
            kyState::activateCurrentState(context);
        }
        const unsigned int index = context->getLodIndex();
        context->setLodIndex(index ? index - 1 : 0);
    }
    kyGroup::postTraverseAction(action, context);
}

// Returns 1 when the level lets its child through at the context's distance, else 0. A disabled
// level refuses before any force mask is looked at. For render traversals a distance inside a fade
// band also makes the transparency state current, so the call can change the context.
unsigned char kyLod::decide(const kyLodLevel& l, bool render, kyContext* context)
{
    if (!l.getEnabled())
        return 0;
    bool skipNear = false;
    bool skipFar = false;
    const unsigned int M = context->getForceLodMask();
    if (M != 0) {
        if (M & l.getEnableMask()) {
            const kyLodForceEnableType type = l.getForceEnableType();
            // Ignoring both limits returns before the disable mask is tested, so it wins when both
            // masks match. With the other types a matching disable mask still refuses the child.
            if (type == KY_LOD_FORCE_IGNORE_BOTH)
                return 1;
            if (type == KY_LOD_FORCE_IGNORE_NEAR)
                skipNear = true;
            else
                skipFar = true;
        }
        if (M & l.getDisableMask())
            return 0;
    }
    const float D = context->getLodDistance();
    const float k = context->getInverseLodFactor();
    const float G = context->getGenericFadeDistance();
    // Overlap widens the range on both sides and is scaled by k before squaring. With k = 1 and
    // overlap 0.1, near 10 gives 100 x 0.81 = 81 and far 20 gives 400 x 1.21 = 484.
    const float nearLimit = l.getNearDistance() * kyLodSquare(1.0f - k * l.getNearOverlapFactor());
    const float farLimit = l.getFarDistance() * kyLodSquare(1.0f + k * l.getFarOverlapFactor());
    float nearBand = l.getNearDistanceFactor() - l.getNearFadeDistance();
    float farBand = l.getFarDistanceFactor() + l.getFarFadeDistance();
    // Without a band of its own the level takes the generic distance G, turned into a width in
    // squared distance. For a near limit of 10 and G = 2 this is 40 - 4 = 36, from 8 squared to 10
    // squared; the far side gives 40 + 4 = 44, from 10 squared to 12 squared.
    if (nearBand == 0.0f && G != 0.0f)
        nearBand = 2.0f * std::sqrt(nearLimit) * G - G * G;
    if (farBand == 0.0f && G != 0.0f)
        farBand = 2.0f * std::sqrt(farLimit) * G + G * G;
    // A near G larger than twice the near distance makes the width negative, which would push the
    // limit outwards instead of inwards.
    if (nearBand < 0.0f)
        nearBand = 0.0f;
    if (farBand < 0.0f)
        farBand = 0.0f;
    // The near end is inclusive and the far end exclusive, so with neither bands nor overlap,
    // levels 0 to 10 and 10 to 20 never both accept a squared distance of 100.
    if (!skipNear && D < nearLimit - nearBand)
        return 0;
    if (!skipFar && D >= farLimit + farBand)
        return 0;
    if ((nearBand == 0.0f && farBand == 0.0f) || !render)
        return 1;
    float u;
    // Opacity falls linearly in squared distance from the limit to the outer edge of the band.
    // With farLimit 100 and farBand 44, D = 122 gives 1 - 22/44 = 0.5. A side whose limit is
    // ignored does not fade either.
    if (!skipFar && farBand != 0.0f && D >= farLimit)
        u = 1.0f - (D - farLimit) / farBand;
    else if (!skipNear && nearBand != 0.0f && D < nearLimit)
        u = 1.0f - (nearLimit - D) / nearBand;
    else
        return 1;

    // The state may not exist yet, because the generic fade applies even when no level has a fade
    // distance and checkTransparencyState made nothing.
    if (!m_transparencyState.get())
        m_transparencyState = new kyState;
    kyState* state = m_transparencyState.get();
    state->setTransparency(std::clamp(u, 0.0f, 1.0f), 1);
    state->setActionStage(m_transparencyStage);
    state->setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
    // Takes effect on the state level pushed by preTraverseAction, and lasts until the next
    // per-child pop in isTraversable or the one in postTraverseAction.
    kyState::setCurrentState(context, state);
    kyState::activateCurrentState(context);
    return 1;
}

bool kyLod::isTraversable(kyTraverseAction* action, kyNode* /*child*/, unsigned int index, kyContext* context)
{
    if (action->getType() == kyIntersectorAction::getClassType()) {
        const kyIntersector* intersector = static_cast<kyIntersectorAction*>(action)->getIntersector();
        // Without an intersector the mask counts as all bits set, so the levels are followed.
        // Otherwise an intersection enters every child unless the node's mask or the query's mask
        // asks for the levels.
        const unsigned int queryMask = intersector ? intersector->getIntersectMask() : 0xFFFFFFFFu;
        if (!(getIntersectMask() & INTERSECT_FOLLOWS_LEVELS) && !(queryMask & INTERSECT_FOLLOWS_LEVELS))
            return true;
    }
    const bool render = action->isRenderTraverser();
    kyDynamicArray<unsigned char>& results = context->getLodResults();
    const unsigned int depth = context->getLodIndex();
    if (index > 0) {
        // With one level for all children the answer given for child 0 is reused, so child 0 must
        // be asked first. A fade made current for it stays on for the following children.
        if (!m_useLevels)
            return results.get(depth) != 0;
        if (render && (m_fading || context->getGenericFadeDistance() != 0.0f)) {
            // A fade of the previous child does not reach this one.
            kyState::pop(context);
            kyState::push(context);
            kyState::activateCurrentState(context);
        }
    }
    const unsigned int at = m_useLevels ? index : 0;
    const kyLodLevel& l = at < m_levels.getSize() ? static_cast<const kyDynamicArray<kyLodLevel>&>(m_levels)[at]
                                                  : kyLodDefaultLevel();
    const unsigned char d = decide(l, render, context);
    // Stored under the depth preTraverseAction opened, where the later children of this node look
    // it up.
    results.get(depth) = d;
    return d != 0;
}

// Encloses the far ranges of the levels in use in one box around the measured center; disabled
// levels count too. A far distance of 10 with overlap 0.5 and no fade or distance factor gives the
// root of 2.25 x 100, a half-width of 15.
bool kyLod::getVisibilityExtent(kyVec3& min, kyVec3& max) const
{
    const kyVec3_<float> c = measuredCenter();
    const unsigned int count = m_useLevels ? m_levels.getSize() : std::min(1u, m_levels.getSize());
    bool first = true;
    for (unsigned int i = 0; i < count; ++i) {
        const kyLodLevel& l = static_cast<const kyDynamicArray<kyLodLevel>&>(m_levels)[i];
        const float r = std::sqrt(l.getFarFadeDistance() + l.getFarDistanceFactor() +
                                  kyLodSquare(1.0f + l.getFarOverlapFactor()) * l.getFarDistance());
        const kyVec3 lo(c.x - r, c.y - r, c.z - r);
        const kyVec3 hi(c.x + r, c.y + r, c.z + r);
        if (first) {
            min = lo;
            max = hi;
            first = false;
        } else {
            min = kyVec3(std::min(min.x, lo.x), std::min(min.y, lo.y), std::min(min.z, lo.z));
            max = kyVec3(std::max(max.x, hi.x), std::max(max.y, hi.y), std::max(max.z, hi.z));
        }
    }
    return true;
}

void kyLod::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    kyString center;
    center.format("(%lf %lf %lf)", static_cast<double>(m_center.x), static_cast<double>(m_center.y),
                  static_cast<double>(m_center.z));
    kyMessage::message(KY_MESSAGE_DEBUG, "%s[kyLod:Center]:%s", lead, center);
    if (m_useLevels) {
        const unsigned int count = getNumberOfNodes();
        for (unsigned int i = 0; i < count; ++i) {
            const kyLodLevel& l = level(i);
            kyMessage::message(KY_MESSAGE_DEBUG, "%s[kyLod:child (%d) distance]: near_dist: %f , far_dist %f", lead,
                               static_cast<int>(i), static_cast<double>(std::sqrt(l.getNearDistance())),
                               static_cast<double>(std::sqrt(l.getFarDistance())));
        }
    } else {
        const kyLodLevel& l = level(0);
        kyMessage::message(KY_MESSAGE_DEBUG, "%s[kyLod:distance]: near_dist: %f , far_dist %f", lead,
                           static_cast<double>(std::sqrt(l.getNearDistance())),
                           static_cast<double>(std::sqrt(l.getFarDistance())));
    }
}

// --- Record ----------------------------------------------------------------------

void kyLod::write(kySerializeAdapter* adapter)
{
    // The order from here on is the record format: group part, level count, levels, center, three
    // flags, then the stage from its version on. read and getDataSize must change along with it.
    kyGroup::write(adapter);
    const unsigned int n = m_levels.getSize();
    kyGeometryStream::putVarUInt(adapter, n);
    for (unsigned int i = 0; i < n; ++i)
        static_cast<const kyDynamicArray<kyLodLevel>&>(m_levels)[i].write(adapter);
    kyGraphStream::put(adapter, m_center.x);
    kyGraphStream::put(adapter, m_center.y);
    kyGraphStream::put(adapter, m_center.z);
    kyGraphStream::put(adapter, m_useLevels);
    kyGraphStream::put(adapter, m_fading);
    kyGraphStream::put(adapter, m_useBoundaryCenter);
    if (adapter->getAdapterVersion() >= kyLodStageVersion)
        kyGraphStream::put(adapter, static_cast<unsigned int>(m_transparencyStage));
}

void kyLod::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    if (adapter->length() > 0) {
        unsigned long long n = 0;
        // The count is checked against the bytes left before anything is made.
        if (!kyGeometryStream::takeVarUInt(adapter, n) || !kyGeometryStream::fits(adapter, n, kyLodLevel::RECORD_SIZE))
            return;
        // Levels are read into a separate array and swapped in afterwards, so a refused count
        // leaves the present levels untouched.
        kyDynamicArray<kyLodLevel> levels(1);
        levels.setSize(static_cast<unsigned int>(n));
        for (unsigned int i = 0; i < levels.getSize(); ++i)
            levels[i].read(adapter);
        m_levels.swap(levels);
        m_levels.setChunk(1);
    }
    // The center is taken whole or not at all, so a short record cannot mix new and old
    // coordinates.
    if (adapter->length() >= 12) {
        kyGraphStream::take(adapter, m_center.x);
        kyGraphStream::take(adapter, m_center.y);
        kyGraphStream::take(adapter, m_center.z);
    }
    kyGraphStream::take(adapter, m_useLevels);
    kyGraphStream::take(adapter, m_fading);
    kyGraphStream::take(adapter, m_useBoundaryCenter);
    // Must follow the levels, whose fade distances decide whether a state is needed. The state
    // itself is not part of the record.
    checkTransparencyState();
    if (adapter->getAdapterVersion() >= kyLodStageVersion) {
        unsigned int stage = 0;
        if (kyGraphStream::take(adapter, stage))
            m_transparencyStage = static_cast<kyActionStage>(stage);
    }
}

unsigned int kyLod::getDataSize(kySerializeAdapter* adapter) const
{
    const unsigned int n = m_levels.getSize();
    unsigned int size = kyGroup::getDataSize(adapter) + kyGeometryStream::varUIntSize(n) + kyLodLevel::RECORD_SIZE * n;
    // The tail is 12 bytes of center and 3 flag bytes, 15 in all, plus 4 for the stage. Without an
    // adapter the stage is counted in.
    size += (!adapter || adapter->getAdapterVersion() >= kyLodStageVersion) ? 19u : 15u;
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyLodFactoryRegistered = (kyObject::registerFactoryObject(new kyLod), true);
} // namespace
