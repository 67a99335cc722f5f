/*
 * Draws a group's children again at each level of a cyclic scene graph and keeps every walk
 * through that cycle finite. preTraverseAction saves the context's seed path, depth, recursion
 * value and LOD distance, goes one level deeper, then either applies the recursion transform for
 * an ordinary traversal or draws the level through renderPass on a secondary context. In the
 * ordinary case isTraversable compares the depth with the limit for each child, and
 * postTraverseAction undoes the entry in step with it. Depth lives in the context's record under
 * the group's unique ID, while walks without a context use a counter kept per thread.
 */
#include "kyRecursive.h"

#include "kyBodyGuard.h"
#include "kyClipState.h"
#include "kyContext.h"
#include "kyEnvironment.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyLightState.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyRenderAction.h"
#include "kyState.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <cmath>
#include <unordered_map>
#include <vector>

KY_DEFINE_TYPE(kyRecursive, kyGroup);

namespace {

/// The process-wide unique IDs of recursive groups: freed IDs are given out
/// again, so the context records stay as many as groups ever alive at once.
struct kyRecursiveIDs
{
    kyMutex m_lock;
    std::vector<unsigned int> m_free;
    // The lowest ID not yet given out; it grows only when m_free is empty. Both are read and
    // written under m_lock.
    unsigned int m_next = 0;
};

kyRecursiveIDs& kyRecursiveIDTable()
{
    // The table is allocated once and not deleted, so groups constructed during static
    // initialization or destroyed during static destruction can still use it.
    static kyRecursiveIDs* table = new kyRecursiveIDs;
    return *table;
}

unsigned int kyRecursiveAllocateID()
{
    kyRecursiveIDs& ids = kyRecursiveIDTable();
    kyBodyGuard guard(ids.m_lock);
    if (!ids.m_free.empty()) {
        // The ID freed last goes out first: after 3 and then 7 are freed, the next group gets 7.
        const unsigned int id = ids.m_free.back();
        ids.m_free.pop_back();
        return id;
    }
    return ids.m_next++;
}

void kyRecursiveFreeID(unsigned int id)
{
    kyRecursiveIDs& ids = kyRecursiveIDTable();
    kyBodyGuard guard(ids.m_lock);
    ids.m_free.push_back(id);
}

/// The visit counters of the tree walks of this thread, by unique ID.
thread_local std::unordered_map<unsigned int, float> t_kyRecursiveWalkCounters;

/// Adds one to a visit counter for the lifetime of the object.
class kyRecursiveVisit
{
public:
    // The counter is a float so that updateNodeData can compare it directly with the max depth.
    // The destructor takes the visit back on every return path.
    explicit kyRecursiveVisit(float& counter) : m_counter(counter) { m_counter += 1.0f; }
    ~kyRecursiveVisit() { m_counter -= 1.0f; }
    kyRecursiveVisit(const kyRecursiveVisit&) = delete;
    kyRecursiveVisit& operator=(const kyRecursiveVisit&) = delete;
    float value() const { return m_counter; }

private:
    float& m_counter;
};

} // namespace

kyRecursive::kyRecursive(const kyString& name)
    : kyGroup(name),
      m_relativeSceneTransform(0),
      m_maxDepth(1.0f),
      m_maxScale(1.0f),
      m_flags(0),
      m_uniqueID(kyRecursiveAllocateID())
{
}

kyRecursive::kyRecursive(const kyRecursive& other)
    : kyGroup(other),
      m_relativeSceneTransform(other.m_relativeSceneTransform),
      m_maxDepth(other.m_maxDepth),
      m_transform(other.m_transform ? new kyMatrix4(*other.m_transform) : nullptr),
      m_maxScale(other.m_maxScale),
      m_equation(other.m_equation ? new Equation(*other.m_equation) : nullptr),
      m_flags(other.m_flags),
      m_uniqueID(kyRecursiveAllocateID())
{
    // The group copy holds the children (the max-depth node among them, as
    // the last child when it was one of other's).
    if (other.m_maxDepthNode) {
        // When the copied group's last child was its max-depth node, this group's own last child
        // takes the role, whether the group copy cloned or shared it. Otherwise the node itself is
        // shared, so the pointer may name a node outside the children.
        const unsigned int count = getNumberOfNodes();
        kyNode* last = count ? getNode(count - 1) : nullptr;
        m_maxDepthNode = (last && other.getNode(count - 1) == other.m_maxDepthNode.get()) ? last
                                                                                         : other.m_maxDepthNode.get();
    }
}

kyRecursive::~kyRecursive()
{
    // Only this thread's entry is erased. Entries on other threads stand at zero between walks,
    // since each visit takes back what it added, so a later group with the same ID starts clean
    // there.
    t_kyRecursiveWalkCounters.erase(m_uniqueID);
    kyRecursiveFreeID(m_uniqueID);
}

kyReference* kyRecursive::clone() const
{
    return new kyRecursive(*this);
}

// A missing entry is created as zero. The reference stays valid while other groups add entries
// during a nested walk, because an unordered_map keeps its elements in place when it rehashes. All
// tree walks share this one counter, so a find started inside an update pass of the same group on
// the same thread counts as a repeat visit.
float& kyRecursive::walkCounter() const
{
    return t_kyRecursiveWalkCounters[m_uniqueID];
}

void kyRecursive::setFlag(unsigned char bit, bool on)
{
    if (on)
        m_flags |= bit;
    else
        m_flags &= static_cast<unsigned char>(~bit);
}

// --- Settings -------------------------------------------------------------------

void kyRecursive::setMaxDepthNode(kyNode* node)
{
    // Held across the removal: the group may hold the last reference.
    kyRefPointer<kyNode> keep(node);
    // The old node must leave before the new one is added, so that passing the current node again
    // moves it to the end instead of listing it twice.
    if (m_maxDepthNode)
        removeNode(m_maxDepthNode.get());
    m_maxDepthNode = node;
    if (node)
        addNode(node);
}

void kyRecursive::setTransform(const kyMatrix4& matrix)
{
    m_transform.reset(new kyMatrix4(matrix));
    const kyVec3 origin = matrix * kyVec3(0.0f, 0.0f, 0.0f);
    const kyVec3 units[3] = {kyVec3(1.0f, 0.0f, 0.0f), kyVec3(0.0f, 1.0f, 0.0f), kyVec3(0.0f, 0.0f, 1.0f)};
    float largest = 0.0f;
    for (const kyVec3& unit : units) {
        // Subtracting the transformed origin removes the translation and leaves a column of the
        // linear part. No unit vector can be stretched by more than √3 times the longest column,
        // so the result is an upper bound: a uniform scale of 2 gives about 3.46.
        const kyVec3 d = matrix * unit - origin;
        largest = std::max(largest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
    m_maxScale = std::sqrt(3.0f) * largest;
}

void kyRecursive::setRecursionTransform(const kyMatrix4& matrix)
{
    // An existing matrix is overwritten in place, so a pointer from getTransform stays valid here,
    // whereas setTransform replaces the object. A caller that changes the scale must also set the
    // max scale.
    if (m_transform)
        *m_transform = matrix;
    else
        m_transform.reset(new kyMatrix4(matrix));
}

void kyRecursive::setDistanceDepthEquation(float a, float b)
{
    if (!m_equation)
        m_equation.reset(new Equation);
    m_equation->m_aSquared = a * a;
    m_equation->m_b = b;
}

void kyRecursive::useDistanceDepth(bool on)
{
    if (!on)
        m_equation.reset();
    else if (!m_equation)
        m_equation.reset(new Equation{0.0f, 0.0f});
}

float kyRecursive::evaluateMaxDepth(kyContext* context) const
{
    if (!m_equation)
        return m_maxDepth;
    // With a = 10 and b = 0.1, an LOD distance of 80 gives (100 - 80) * 0.1 = 2, so a max depth of
    // 5 drops to 2. From a distance of 100 on the limit is 0.
    const float e = (m_equation->m_aSquared - context->getLodDistance()) * m_equation->m_b;
    const float limit = std::min(m_maxDepth, e);
    return limit > 0.0f ? limit : 0.0f;
}

// --- Traversal --------------------------------------------------------------------

bool kyRecursive::rendersPasses(kyTraverseAction* action) const
{
    return renderOnRecursion() && dynamic_cast<kyRenderAction*>(action) != nullptr;
}

bool kyRecursive::isTraversable(kyTraverseAction* action, kyNode* child, unsigned int, kyContext* context)
{
    // The seed path advances for every child asked about, even a refused one, so a child's value
    // depends on its position and not on which siblings were drawn.
    context->setSeedPathValue(context->getSeedPathValue() + 1);
    if (rendersPasses(action))
        return false;
    const float limit = evaluateMaxDepth(context);
    const float depth = context->getRecursionRecord(m_uniqueID).m_depth;
    // The two tests are complementary, so a level enters either the max-depth node or the other
    // children. With a limit of 2, depths 1 and 2 enter the children and depth 3 enters only the
    // max-depth node.
    if (child == m_maxDepthNode.get())
        return depth > limit;
    return limit >= depth;
}

kyActionStage kyRecursive::useActionStage(kyTraverseAction*, kyContext* context)
{
    if (renderOnRecursion())
        return kyState::useActionStage(context);
    return KY_ACTION_STAGE_IMMEDIATE;
}

void kyRecursive::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    // 1. The seed path of this level.
    context->getSeedPathStack().push(context->getSeedPathValue());
    // The shift leaves six low bits for the children of this level: a seed of 3 becomes 192, and
    // its children get 193, 194 and so on. More than 63 children would run into the next value's
    // range.
    context->setSeedPathValue(context->getSeedPathValue() << 6);
    // 2. One level deeper.
    kyRecursiveData& record = context->getRecursionRecord(m_uniqueID);
    record.m_depthStack.push(record.m_depth);
    record.m_depth += context->getRecursionStep();
    context->getRecursionValueStack().push(context->getRecursionValue());
    context->setRecursionValue(record.m_depth);
    // 3. The eye distance the equation lowers the limit with.
    if (m_equation) {
        context->getLodDistanceStack().push(context->getLodDistance());
        context->setLodDistance(context->getLodScaledDistance2(kyVec3(0.0f, 0.0f, 0.0f)));
    }
    // 4.
    const float limit = evaluateMaxDepth(context);
    if (!rendersPasses(action)) {
        // 5. The recursion transform, as an accumulating transform applies it.
        if (m_transform) {
            const unsigned int index = kyTransform::pushTransformStack(context);
            // The transform multiplies on the right, so nested levels accumulate as M · T, then M
            // · T · T.
            context->getModelView() = context->getModelView() * *m_transform;
            context->setCurrentMaxScale(context->getCurrentMaxScale() * m_maxScale);
            kyTransform::recordTransformStack(context, index, getUpdateID());
            context->setInverseMaxScaleStale(true);
        }
        return;
    }
    // 6. This level as a render pass of its own.
    renderPass(context, limit);
}

void kyRecursive::renderPass(kyContext* context, float limit)
{
    kyRenderAction pass;
    // A level nested inside this pass arrives with the secondary context as its own context and
    // asks that one for a secondary in turn, so nested passes form a chain of contexts. Each is
    // created on first need and reused by later passes.
    kyContext* secondary = context->getSecondaryContext();
    if (!secondary) {
        context->setSecondaryContext(new kyContext);
        secondary = context->getSecondaryContext();
    }
    // The scene transform the pass starts from.
    kyMatrix4 scene = m_relativeSceneTransform ? context->getSceneTransform() : context->getModelView();
    float sceneScale = m_relativeSceneTransform ? context->getTransforms().m_sceneScale : context->getCurrentMaxScale();
    if (m_transform) {
        // Matrix and scale must change together, since the pass takes both as its starting point.
        scene = scene * *m_transform;
        sceneScale *= m_maxScale;
    }
    context->transferStateTo(secondary);
    // These values are set after the state transfer so that the pass's own scene transform stands
    // last.
    secondary->getSceneTransform() = scene;
    scene.inverse(secondary->getInverseSceneTransform());
    secondary->getTransforms().m_sceneScale = sceneScale;
    secondary->getTransforms().m_baseTransformIndex = 0;
    // The pass's transform state starts from its scene transform.
    kyTransform::resetIndex(secondary);
    // Fog, clip planes and (on request) lights of this place go on.
    kyEnvironment::activateFogStateIndex(context, static_cast<unsigned int>(context->getFogStateIndex()));
    kyEnvironment::activateClipStateIndex(context, static_cast<unsigned int>(context->getClipStateIndex()));
    kyClipState::transferActiveClipStates(context, secondary);
    if (transferLightStates()) {
        kyEnvironment::activateLightStateIndex(context, static_cast<unsigned int>(context->getLightStateIndex()));
        kyLightState::transferActiveLightStates(context, secondary);
    }
    secondary->getCullers() = context->getCullers();
    kyGraphicsAbstractionLayer::imp_kyPushAttrib(0x100);
    const float depth = context->getRecursionRecord(m_uniqueID).m_depth;
    if (limit < depth) {
        if (m_maxDepthNode)
            pass.render(m_maxDepthNode.get(), secondary, false);
    } else {
        // The group's children, each a traversal of its own, then the
        // pass's render stages. The max-depth node stands in for the levels
        // cut off only: it is left out here, as isTraversable leaves it out
        // of the other traversals.
        pass.reset(secondary, false);
        // The children are traversed one by one because handing the group itself to the pass would
        // call preTraverseAction again and go another level deeper.
        secondary->setCurrentRenderStage(-1);
        for (unsigned int i = 0; i < getNumberOfNodes(); ++i) {
            kyNode* child = getNode(i);
            if (child && child != m_maxDepthNode.get())
                pass.traverse(child, secondary);
        }
        // Runs once after the loop, so the children share the stages of a single pass.
        pass.executeRenderStages(secondary);
    }
    secondary->transferStateTo(context);
    kyGraphicsAbstractionLayer::imp_kyPopAttrib();
    // The pop restores graphics state without the context's knowledge, so the context reads the
    // same attribute group back to agree with it.
    context->readBackState(0x100);
    // Undo step 2 of the entry: the pass is complete.
    kyRecursiveData& record = context->getRecursionRecord(m_uniqueID);
    // Popped here because postTraverseAction leaves the depth and recursion value alone for levels
    // drawn as passes; popping in both places would unbalance the stacks.
    record.m_depth = record.m_depthStack.pop();
    context->setRecursionValue(context->getRecursionValueStack().pop());
    context->reactivate();
}

// Repeats the tests of preTraverseAction to decide what to pop. The equation, the recursion
// transform and render on recursion must therefore not change between the two calls, or the
// context's stacks go out of step.
void kyRecursive::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    if (!rendersPasses(action)) {
        kyRecursiveData& record = context->getRecursionRecord(m_uniqueID);
        record.m_depth = record.m_depthStack.pop();
        context->setRecursionValue(context->getRecursionValueStack().pop());
        if (m_transform)
            kyTransform::popTransformStack(context);
    }
    if (m_equation)
        context->setLodDistance(context->getLodDistanceStack().pop());
    context->setSeedPathValue(context->getSeedPathStack().pop());
}

// --- Bounding sphere --------------------------------------------------------------

void kyRecursive::updateNode()
{
    // The children's spheres first: this group may be one of its own
    // descendants, and its sphere is reset below.
    std::vector<kyBoundary> spheres;
    spheres.reserve(getNumberOfNodes());
    for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
        spheres.push_back(*static_cast<kyBoundary*>(getNode(i)));
    resetBoundary();
    bool childWithoutRadius = false;
    for (kyBoundary& sphere : spheres) {
        if (m_transform)
            includeBoundary(&sphere, m_transform.get(), m_maxScale);
        else
            includeBoundary(&sphere, nullptr, 1.0f);
        if (!sphere.useRadius())
            childWithoutRadius = true;
    }
    // The radius is switched off only when a child has none and the others add nothing. A child
    // without a radius beside one of radius 5 still leaves the group with a usable sphere.
    useRadius(!(childWithoutRadius && getBoundaryRadius() == 0.0f));
}

// --- Tree walks -----------------------------------------------------------------

void kyRecursive::updateNodeData(bool force)
{
    if (!hasDirtyNodeData() && !force)
        return;
    float& counter = walkCounter();
    {
        // The inner block ends the visit before the dirty flag is set below, so the counter then
        // holds only the enclosing visits.
        const kyRecursiveVisit visit(counter);
        if (visit.value() <= m_maxDepth) {
            for (unsigned int i = 0; i < getNumberOfNodes(); ++i)
                getNode(i)->updateNodeData(force);
            kyNode::updateNodeData(force);
        }
    }
    // The data stays dirty until the outermost visit ends, since clearing it earlier would make
    // other paths to this group return at the first test. With a max depth of 2 in a self-cycle,
    // the third entry is refused, the inner visits leave the flag set, and the outer one clears it
    // at 0.
    setDirtyNodeData(counter > 0.0f);
}

kyNode* kyRecursive::find(const kyString& name, bool recursive)
{
    const kyRecursiveVisit visit(walkCounter());
    // A repeat visit reports nothing found, which lets the outer search go on to its remaining
    // children.
    if (visit.value() > 1.0f)
        return nullptr;
    return kyGroup::find(name, recursive);
}

bool kyRecursive::hasSiblingNode(kyNode* node)
{
    const kyRecursiveVisit visit(walkCounter());
    if (visit.value() > 1.0f)
        return false;
    return kyGroup::hasSiblingNode(node);
}

void kyRecursive::setCopyMode(const kyCopyMode& mode)
{
    // Tested before the visit is counted, so a nonzero counter means that a walk is already inside
    // this group.
    if (walkCounter() != 0.0f)
        return;
    const kyRecursiveVisit visit(walkCounter());
    kyGroup::setCopyMode(mode);
}

void kyRecursive::debugOutputTraverse(kyString base, kyString indent, kyDebugFlags flags)
{
    const kyRecursiveVisit visit(walkCounter());
    if (visit.value() == 1.0f)
        kyGroup::debugOutputTraverse(base, indent, flags);
}

void kyRecursive::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    if (walkCounter() == 1.0f) {
        kyMessage::message(KY_MESSAGE_DEBUG, "%s- Repeat of kyRecursive node ----------------------", base);
        return;
    }
    kyGroup::debugOutput(base, indent, flags);
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyRecursiveFactoryRegistered = (kyObject::registerFactoryObject(new kyRecursive), true);
} // namespace
