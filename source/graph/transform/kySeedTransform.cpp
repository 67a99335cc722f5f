/*
 * Gives a repeated subtree its orientation while the scene is being traversed. preTraverseAction
 * turns the context's path, recursion and seed values into a table index, drawHPR maps it into the
 * range, strive may bend the result, and kyTransform then pushes the recomposed matrix. Drawing,
 * storing and pushing share one lock, because HPR and matrix are members of the node while the
 * drawn value belongs to a single visit. postTraverseAction undoes both the push and the recursion
 * step, so the two calls must come in pairs.
 */
#include "kySeedTransform.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyRandom.h"
#include "kyTraverseAction.h"

#include <atomic>
#include <cmath>

KY_DEFINE_TYPE(kySeedTransform, kyTransform);

namespace {
// Shared by all seed transforms of the process. Relaxed order is enough, as no other data is
// published along with it.
std::atomic<float> s_kySeedTransformStrength{1.0f};
/// Radians to degrees, as the angles of the strive step use it.
constexpr float kySeedTransformDegrees = 57.29578f;
} // namespace

kySeedTransform::kySeedTransform(const kyString& name)
    : kyTransform(name),
      m_striveDirection(0.0f, 0.0f, 0.0f),
      m_striveBase(0.5f),
      m_strivePerDepth(0.0f),
      m_striveLimit(1.0f),
      m_recursiveDepthScaleFactor(1.0f)
{
}

// The copy has a lock of its own, as m_lock is not in the list.
kySeedTransform::kySeedTransform(const kySeedTransform& other)
    : kyTransform(other),
      m_hprSeed(other.m_hprSeed ? new HPRSeed(*other.m_hprSeed) : nullptr),
      m_striveDirection(other.m_striveDirection),
      m_striveBase(other.m_striveBase),
      m_strivePerDepth(other.m_strivePerDepth),
      m_striveLimit(other.m_striveLimit),
      m_recursiveDepthScaleFactor(other.m_recursiveDepthScaleFactor)
{
}

kySeedTransform::~kySeedTransform() = default;

kyReference* kySeedTransform::clone() const
{
    return new kySeedTransform(*this);
}

void kySeedTransform::setHPRSeedValue(bool enable, const kyVec3& minimum, const kyVec3& maximum, double spread)
{
    if (enable)
        m_hprSeed.reset(new HPRSeed{minimum, maximum, spread});
    else
        m_hprSeed.reset();
    // The drawn HPR leaves the update ID alone, so a changed range has to be announced here. Node
    // data updates are switched on again because preTraverseAction ends by switching them off.
    updateID();
    enableNodeDataUpdate(true);
    setDirtyNodeData(true);
}

// With 0.2, 0.1 and 0.5 the cap used by strive is 0.3 at recursion value 1 and stays at 0.5 from
// value 3 on.
void kySeedTransform::setStriveFactors(float base, float perDepth, float limit)
{
    m_striveBase = base;
    m_strivePerDepth = perDepth;
    m_striveLimit = limit;
}

void kySeedTransform::setGlobalStriveStrength(const float& strength)
{
    s_kySeedTransformStrength.store(strength, std::memory_order_relaxed);
}

float kySeedTransform::getGlobalStriveStrength()
{
    return s_kySeedTransformStrength.load(std::memory_order_relaxed);
}

// Needs m_hprSeed to be set. With a range of -30 to 30 and spread 1, a random value of 0.75 gives
// -30 + 60 × 0.75 = 15; spread 4 would give 150, which is cut to 30.
kyVec3 kySeedTransform::drawHPR(int seed) const
{
    const HPRSeed& s = *m_hprSeed;
    const unsigned int at = static_cast<unsigned int>(seed);
    float h = static_cast<float>(s.m_minimum.x + (s.m_maximum.x - s.m_minimum.x) * (kyRandom(at + 1) * s.m_spread));
    float p = static_cast<float>(s.m_minimum.y + (s.m_maximum.y - s.m_minimum.y) * (kyRandom(at + 2) * s.m_spread));
    float r = static_cast<float>(s.m_minimum.z + (s.m_maximum.z - s.m_minimum.z) * (kyRandom(at + 3) * s.m_spread));
    // Upper limits only.
    if (!(h < s.m_maximum.x))
        h = s.m_maximum.x;
    if (!(p < s.m_maximum.y))
        p = s.m_maximum.y;
    if (!(r < s.m_maximum.z))
        r = s.m_maximum.z;
    // The heading range, in steps of 180 degrees.
    while (h > 180.0f)
        h -= 180.0f;
    while (h < -180.0f)
        h += 180.0f;
    return kyVec3(h, p, r);
}

kyVec3 kySeedTransform::strive(const kyVec3& hpr, const kyVec3& d, float depth) const
{
    float h = hpr.x;
    float p = hpr.y;
    float r = hpr.z;
    // Runs from 0 for a direction straight up through 90 for a level one to 180 for straight down.
    const float a = std::asin(-d.y) * kySeedTransformDegrees + 90.0f;
    // A nearly vertical direction has no usable heading, so t stays at h and the blend leaves the
    // heading as it is.
    float t = h;
    if (!(std::fabs(d.x) < 0.001f && std::fabs(d.z) < 0.001f))
        t = std::atan2(d.x, d.z) * kySeedTransformDegrees;
    // Whole turns toward h.
    while (std::fabs(t + 360.0f - h) < std::fabs(t - h))
        t += 360.0f;
    // Leaves t within half a turn of h, so the blend goes the short way: h = 170 and t = -170 end
    // as t = 190 and e = 20.
    while (std::fabs(t - 360.0f - h) < std::fabs(t - h))
        t -= 360.0f;
    const float e = std::fabs(t - h);
    const float limit = std::min(m_striveBase + m_strivePerDepth * depth, m_striveLimit);
    // The pull fades to nothing at a heading 90 degrees off. With e = 0, a = 90, strength 1 and
    // limit 0.5, w is 0.25, and a pitch of 0 becomes 22.5.
    const float w = std::max(0.0f, 1.0f - e / 90.0f) * getGlobalStriveStrength() * (180.0f - std::fabs(a)) / 180.0f *
                    std::max(0.0f, limit);
    r = r * (1.0f - w);
    p = p * (1.0f - w) + w * a;
    h = w * t + (1.0f - w) * h;
    return kyVec3(h, p, r);
}

void kySeedTransform::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    // 1. Where in the scene the traversal is.
    const float a = static_cast<float>(context->getSeedPathValue() + context->getTransforms().m_pathValue);
    const float depth = context->getRecursionValue();
    // Path values of 12 together, recursion value 2 and seed 5 give 12 + 666 + 5 = 683.
    const float sum = a + depth * 333.0f + static_cast<float>(context->getSeedValue());
    const int seed = static_cast<int>(sum);
    // 2. The recursion step of the subtree.
    context->getRecursionStepStack().push(context->getRecursionStep());
    // The old step is pushed rather than divided out later, which a factor of 0 would make
    // impossible.
    context->setRecursionStep(context->getRecursionStep() * m_recursiveDepthScaleFactor);

    kyBodyGuard guard(m_lock);
    // 3. The HPR of this place.
    if (m_hprSeed) {
        kyVec3 hpr = drawHPR(seed);
        if (m_striveDirection.x != 0.0f || m_striveDirection.y != 0.0f || m_striveDirection.z != 0.0f) {
            // Takes world coordinates to parent space. It must be computed before the push below,
            // while the model view is still the parent's.
            const kyMatrix4 toParent =
                kyTransform::getCurrentInvertedTransform(context) * context->getStateOwner()->getSceneTransform();
            const kyVec3 o = toParent * kyVec3(0.0f, 0.0f, 0.0f);
            const kyVec3 s = toParent * m_striveDirection;
            // Subtracting the image of the origin drops the translation and leaves a pure
            // direction.
            kyVec3 d = s - o;
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (length != 0.0f)
                d = kyVec3(d.x / length, d.y / length, d.z / length);
            hpr = strive(hpr, d, depth);
        }
        kyVec3 current;
        // An absent component counts as zero, and an unchanged value skips recomposing the matrix.
        const bool present = getHPR(current);
        if (!present ? (hpr.x != 0.0f || hpr.y != 0.0f || hpr.z != 0.0f)
                     : (current.x != hpr.x || current.y != hpr.y || current.z != hpr.z))
            storeTraversalHPR(hpr.x, hpr.y, hpr.z);
    }
    // 4. The ordinary transform step.
    kyTransform::preTraverseAction(action, context);
    // 5.
    enableNodeDataUpdate(false);
}

void kySeedTransform::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // The same test as in preTraverseAction, so the recursion step stack stays balanced.
    if (!action->isTransformTraverser())
        return;
    kyTransform::postTraverseAction(action, context);
    context->setRecursionStep(context->getRecursionStepStack().pop());
}

// Turning about the local origin keeps a point's distance from it, so the sphere is centred there.
// A child centred at (3, 4, 0) with radius 2, no scale and translation (0, 0, 6) gives 5 + 2 + 6 =
// 13.
void kySeedTransform::updateNode()
{
    resetBoundary();
    kyVec3 scale;
    float k = 1.0f;
    if (getScale(scale))
        k = std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
    kyVec3 translation;
    float m = 1.0f;
    if (getTranslation(translation))
        m = std::sqrt(translation.x * translation.x + translation.y * translation.y + translation.z * translation.z);
    const kyVec3 origin(0.0f, 0.0f, 0.0f);
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
        const kyNode* child = getNode(i);
        const kyVec3& c = child->getBoundaryCenter();
        const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        includeMaxBoundary(origin, length + k * child->getBoundaryRadius() + m, origin);
    }
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kySeedTransformFactoryRegistered = (kyObject::registerFactoryObject(new kySeedTransform), true);
} // namespace
